#include "bytes/SaveBatch.h"

#include "bytes/FileIo.h"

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
  Entry entry;
  entry.Fd = fd;
  entry.Temp = temp;
  entry.Target = target;
  m_entries.push_back(std::move(entry));
}

void SaveBatch::AddInPlace(int fd, const std::filesystem::path& target) {
  Entry entry;
  entry.Fd = fd;
  entry.Target = target;
  m_entries.push_back(std::move(entry));
}

void SaveBatch::AddInPlaceWrite(int fd, const std::filesystem::path& target, std::uint64_t offset,
                                std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> old) {
  Entry entry;
  entry.Fd = fd;
  entry.Target = target;
  entry.Offset = offset;
  entry.Bytes = std::move(bytes);
  entry.Old = std::move(old);
  m_entries.push_back(std::move(entry));
}

std::vector<SaveBatch::Outcome> SaveBatch::Flush() {
  std::vector<Outcome> outcomes;
  outcomes.reserve(m_entries.size());

  // Every file's data is sent on its way first; the flushes that follow then
  // mostly find it written, and on a journalling file system the first one
  // commits the metadata of all of them together.
  for (const Entry& e : m_entries)
    if (!e.Temp.empty()) (void)::sync_file_range(e.Fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!m_entries.empty() && FlushStarting) FlushStarting();
  std::vector<int> errors(m_entries.size(), 0);
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    if (!m_entries[i].Temp.empty() && ::fdatasync(m_entries[i].Fd) != 0) errors[i] = errno;
  // Every new file is on the disk; nothing of an original has changed yet.
  const bool go = m_entries.empty() || !BeforeCommit || BeforeCommit();
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    Entry& e = m_entries[i];
    int error = go ? errors[i] : EIO;
    if (!e.Temp.empty()) {
      if (error == 0 && ::rename(e.Temp.c_str(), e.Target.c_str()) != 0) error = errno;
      if (error != 0) {
        ::unlink(e.Temp.c_str()); // the original stays as it was
      } else {
        std::filesystem::path folder = e.Target.parent_path();
        folders.insert(folder.empty() ? std::filesystem::path(".") : folder);
      }
    } else if (error == 0) {
      if (!e.Bytes.empty()) error = bytes::PwriteAll(e.Fd, e.Bytes, e.Offset).Error;
      if (error != 0) (void)bytes::PwriteAll(e.Fd, e.Old, e.Offset); // put back; nothing more can be done
      if (error == 0 && ::fdatasync(e.Fd) != 0) error = errno;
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
