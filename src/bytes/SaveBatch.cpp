#include "bytes/SaveBatch.h"

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local SaveBatch* t_active = nullptr;

} // namespace

SaveBatch::SaveBatch() : m_outer(t_active) { t_active = this; }

SaveBatch::~SaveBatch() {
  Abandon();
  t_active = m_outer;
}

SaveBatch* SaveBatch::Active() { return t_active; }

void SaveBatch::AddReplacement(int fd, const std::filesystem::path& temp, const std::filesystem::path& target) {
  m_entries.push_back({fd, temp, target});
}

void SaveBatch::AddInPlace(int fd, const std::filesystem::path& target) { m_entries.push_back({fd, {}, target}); }

std::vector<SaveBatch::Outcome> SaveBatch::Flush() {
  std::vector<Outcome> outcomes;
  outcomes.reserve(m_entries.size());

  // Every file's data is sent on its way first; the flushes that follow then
  // mostly find it written, and on a journalling file system the first one
  // commits the metadata of all of them together.
  for (const Entry& e : m_entries) (void)::sync_file_range(e.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::set<std::filesystem::path> folders;
  for (Entry& e : m_entries) {
    int error = ::fdatasync(e.Fd) == 0 ? 0 : errno;
    if (!e.Temp.empty()) {
      if (error == 0 && ::rename(e.Temp.c_str(), e.Target.c_str()) != 0) error = errno;
      if (error != 0) {
        ::unlink(e.Temp.c_str()); // the original stays as it was
      } else {
        std::filesystem::path folder = e.Target.parent_path();
        folders.insert(folder.empty() ? std::filesystem::path(".") : folder);
      }
    }
    outcomes.push_back({e.Target, error});
  }
  // The renames last once their folders are on the disk.
  for (const std::filesystem::path& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::fsync(fd);
      ::close(fd);
    }
  }
  for (Entry& e : m_entries) ::close(e.Fd);
  m_entries.clear();
  return outcomes;
}

void SaveBatch::Abandon() {
  for (Entry& e : m_entries) {
    if (!e.Temp.empty()) ::unlink(e.Temp.c_str());
    ::close(e.Fd);
  }
  m_entries.clear();
}
