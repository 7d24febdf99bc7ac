/*
 * Creates, recognises and sweeps hidden temporary files that share one name pattern.
 * CreateTempFileBeside builds the name from the target's folder and its file name cut to 200
 * bytes. It lets mkostemps fill in the random part, then takes an exclusive flock before handing
 * back the descriptor. RemoveStaleTempFiles walks a folder tree and matches names with
 * IsTempFileName. It deletes only the files whose lock it can take at once, so a file still locked
 * by its writer stays.
 */
#include "bytes/TempFile.h"

#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kMarker = ".sorvanto-";
constexpr std::string_view kEnding = ".tmp";
constexpr std::size_t kRandomLength = 6;

// A name component stays well inside NAME_MAX (255 bytes) with the dot, the
// marker, the random part and the ending added.
constexpr std::size_t kMaxStemBytes = 200;

bool IsRandomChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RemoveIn owns dirFd: the stream made by fdopendir closes it in closedir, and the failure branch
// closes it directly.
void RemoveIn(int dirFd, std::size_t& removed, int depth) {
  // Deeper than any real music tree; a guard against loops through bind mounts.
  if (depth > 64) return;
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems report DT_UNKNOWN, so fstatat decides without following links; a symbolic
    // link counts as neither folder nor file and is skipped.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      folders.emplace_back(name);
    } else if (type == DT_REG && IsTempFileName(name)) {
      // O_NOFOLLOW refuses a link that replaced the entry since readdir, and O_NONBLOCK keeps the
      // open from waiting on a special file.
      const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      // Removed while locked, so a save cannot start on it meanwhile.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
      ::close(fd);
    }
  }
  // Subfolders are visited only after this folder's listing is read, each one level deeper.
  for (const std::string& name : folders) {
    const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) RemoveIn(sub, removed, depth + 1);
  }
  ::closedir(dir);
}

} // namespace

TempFile CreateTempFileBeside(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string stem = target.filename().native();
  if (stem.size() > kMaxStemBytes) stem.resize(kMaxStemBytes);
  std::string name = (folder / ("." + stem + std::string(kMarker) + "XXXXXX" + std::string(kEnding))).native();
  TempFile file;
  // mkostemps fills in, in place in name, the six X that sit kEnding.size() bytes before the end.
  const int fd = ::mkostemps(name.data(), static_cast<int>(kEnding.size()), O_CLOEXEC);
  if (fd < 0) return file;
  // Without the lock the file would look stale to a sweep, so it is removed; errno is saved first
  // because close and unlink may change it.
  if (::flock(fd, LOCK_EX) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = err;
    return file;
  }
  file.fd = fd;
  file.path = std::filesystem::path(std::move(name));
  return file;
}

bool IsTempFileName(std::string_view name) {
  // "." + stem + ".sorvanto-" + six random characters + ".tmp"
  const std::size_t tail = kMarker.size() + kRandomLength + kEnding.size();
  // The tail is 10 + 6 + 4 = 20 bytes, so the shortest match is 21 bytes: the dot and the tail,
  // with an empty stem.
  if (name.size() < 1 + tail || name.front() != '.') return false;
  if (!name.ends_with(kEnding)) return false;
  const std::string_view end = name.substr(name.size() - tail);
  if (!end.starts_with(kMarker)) return false;
  for (std::size_t i = 0; i < kRandomLength; ++i)
    if (!IsRandomChar(end[kMarker.size() + i])) return false;
  return true;
}

std::size_t RemoveStaleTempFiles(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  // A folder that cannot be opened yields 0 removed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) RemoveIn(fd, removed, 0);
  return removed;
}
