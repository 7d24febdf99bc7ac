#include "platform/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A linux_dirent64 record as getdents64 writes it (getdents(2)): d_ino (8 bytes),
// d_off (8), d_reclen (2), d_type (1), then the NUL-terminated name. Records are
// 8-byte aligned; the length is copied out rather than read through a cast.
constexpr std::size_t kReclenAt = 16;
constexpr std::size_t kTypeAt = 18;
constexpr std::size_t kNameAt = 19;

// Room given to each getdents64 call. A folder whose listing is larger grows the
// buffer, which the walk keeps for the next folder.
constexpr std::size_t kReadRoom = 32 * 1024;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

unsigned char TypeOf(mode_t mode) {
  switch (mode & S_IFMT) {
  case S_IFREG: return DT_REG;
  case S_IFDIR: return DT_DIR;
  case S_IFLNK: return DT_LNK;
  case S_IFIFO: return DT_FIFO;
  case S_IFSOCK: return DT_SOCK;
  case S_IFCHR: return DT_CHR;
  case S_IFBLK: return DT_BLK;
  default: return DT_UNKNOWN;
  }
}

// Opens the folder at relative (no trailing "/") below the open top folder, with
// no component allowed to be a link.
int OpenBelow(int topFd, const std::string& relative) {
  // Set once openat2 turned out to be missing: ENOSYS before Linux 5.6, EPERM
  // where a sandbox filters the call.
  static std::atomic<bool> withoutOpenat2{false};
  if (!withoutOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, topFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    withoutOpenat2.store(true, std::memory_order_relaxed);
  }
  // One O_NOFOLLOW step per component.
  int fd = topFd;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      const std::string part = relative.substr(start, end - start);
      const int next = ::openat(fd, part.c_str(), kFolderFlags);
      if (fd != topFd) ::close(fd);
      if (next < 0) return -1;
      fd = next;
    }
    start = end + 1;
  }
  return fd == topFd ? -1 : fd;
}

// Closes a descriptor on every way out, an exception from a visitor included.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

private:
  int m_fd;
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads every entry of the folder into buffer; the entries point into it.
bool ReadEntries(int fd, std::vector<char>& buffer, std::vector<FolderEntry>& entries) {
  entries.clear();
  std::size_t used = 0;
  for (;;) {
    if (buffer.size() - used < kReadRoom) buffer.resize(std::max(buffer.size() * 2, used + kReadRoom));
    const ssize_t n = ::getdents64(fd, buffer.data() + used, buffer.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (used == 0) return false;
      break; // what was read stands, as a listing cut short by an error always has
    }
    used += static_cast<std::size_t>(n);
  }
  for (std::size_t at = 0; at + kNameAt < used;) {
    std::uint16_t length = 0;
    std::memcpy(&length, buffer.data() + at + kReclenAt, sizeof length);
    if (length <= kNameAt || at + length > used) break;
    const char* name = buffer.data() + at + kNameAt;
    auto type = static_cast<unsigned char>(buffer[at + kTypeAt]);
    at += length;
    if (IsDotOrDotDot(name)) continue;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = TypeOf(st.st_mode);
    }
    entries.push_back({std::string_view(name), type});
  }
  return true;
}

} // namespace

bool WalkFolders(const fs::path& topIn, const FolderVisitor& visit, const FolderOpened& opened) {
  std::string topText = topIn.native();
  if (topText.empty() || topText.back() != '/') topText += '/';
  const fs::path top(topText);
  // The top folder may be reached through a link: it is the folder the user chose.
  const Descriptor topGuard(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int topFd = topGuard.Get();
  if (topFd < 0) return false;

  // Folders still to visit, the next one last; each as its path below the top
  // ("" for the top, "a/b" without a trailing "/").
  struct Pending {
    std::string relative;
    std::size_t depth;
  };
  std::vector<Pending> pending{{std::string(), 0}};
  std::vector<char> buffer;
  std::vector<FolderEntry> entries;
  bool goOn = true;
  while (goOn && !pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    const fs::path path = next.depth == 0 ? top : fs::path(topText + next.relative + '/');
    Descriptor sub;
    if (next.depth > 0) {
      // A path the system would refuse is not entered, as a walk by full paths never could.
      if (path.native().size() < PATH_MAX) sub.Reset(OpenBelow(topFd, next.relative));
    }
    int fd = next.depth == 0 ? topFd : sub.Get();
    WalkedFolder folder{fd, path, next.depth, {}};
    entries.clear();
    if (fd >= 0) {
      if (opened) opened(folder);
      if (!ReadEntries(fd, buffer, entries)) {
        sub.Reset();
        fd = -1;
      }
    }
    // The sub-folders to enter, taken from the listing before the visitor acts on
    // it, pushed so that the first listed comes out first.
    const std::size_t mark = pending.size();
    for (const FolderEntry& e : entries) {
      if (e.Type != DT_DIR || e.Name.front() == '.') continue;
      std::string relative = next.relative;
      if (!relative.empty()) relative += '/';
      relative += e.Name;
      pending.push_back({std::move(relative), next.depth + 1});
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
    folder.Fd = fd;
    folder.Entries = entries;
    goOn = visit(folder);
  }
  return true;
}
