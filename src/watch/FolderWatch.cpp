#include "watch/FolderWatch.h"

#include "platform/PathText.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// Changes of names, contents and attributes of a folder's entries and of the
// folder itself. IN_ACCESS, IN_OPEN and IN_CLOSE_NOWRITE are left out: the walk
// and the analysis read, and must not wake the next tick. IN_ONLYDIR: a folder
// swapped for a file between opening and watching is refused.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// File systems whose changes can be made where the kernel does not see them
// (another machine, the host of a virtual machine, a user-space server), so that
// inotify never reports them (statfs(2) f_type values, linux/magic.h and the
// file systems' own headers). FUSE counts whole: sshfs and rclone are among it,
// and statfs cannot tell them from a local one.
constexpr std::array<unsigned long, 14> kRemoteFileSystems = {
    0x6969,     // NFS
    0x517B,     // SMB (smbfs)
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2 (ksmbd clients, cifs with SMB2)
    0x65735546, // FUSE (sshfs, rclone, gvfs, virtiofs)
    0x01021997, // 9P (v9fs: QEMU and WSL shares)
    0x00C36400, // Ceph
    0x6B414653, // kAFS
    0x5346414F, // OpenAFS
    0x73757245, // Coda
    0x7461636F, // OCFS2
    0x01161970, // GFS2
    0x0BD00BD0, // Lustre
    0x786F4256, // VirtualBox shared folders
};

} // namespace

FolderWatch::~FolderWatch() { Close(); }

bool FolderWatch::Open() {
  if (m_fd >= 0) return true;
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return m_fd >= 0;
}

void FolderWatch::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_byDescriptor.clear();
  m_byInode.clear();
}

void FolderWatch::BeginWalk(const fs::path& top) {
  if (top != m_top) {
    Close();
    m_localDevices.clear();
    m_top = top;
  }
  ++m_walk;
  m_topWatched = false;
  m_problem.clear();
}

bool FolderWatch::Fail(const fs::path& folder, const QString& reason) {
  if (m_problem.isEmpty())
    m_problem = QStringLiteral("Changes in \"%1\" cannot be watched: %2").arg(PathToText(folder), reason);
  return false;
}

bool FolderWatch::IsLocal(int fd, dev_t device) {
  const auto known = m_localDevices.find(device);
  if (known != m_localDevices.end()) return known->second;
  struct statfs fs {};
  bool local = true;
  if (::fstatfs(fd, &fs) == 0) {
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    for (const unsigned long remote : kRemoteFileSystems)
      if (type == remote) local = false;
  }
  m_localDevices.emplace(device, local);
  return local;
}

bool FolderWatch::Watch(int fd, const fs::path& folder, bool top) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(folder, QString::fromLocal8Bit(std::strerror(errno)));
  if (!Open()) {
    const int err = errno;
    return Fail(folder, err == EMFILE ? QStringLiteral("the user's limit of inotify instances is reached "
                                                       "(fs.inotify.max_user_instances)")
                                      : QString::fromLocal8Bit(std::strerror(err)));
  }
  if (!IsLocal(fd, st.st_dev))
    return Fail(folder, QStringLiteral("it lies on a network file system, whose changes are not all reported"));
  const Inode inode{st.st_dev, st.st_ino};
  if (const auto found = m_byInode.find(inode); found != m_byInode.end()) {
    m_byDescriptor[found->second].walk = m_walk;
    if (top) m_topWatched = true;
    return true;
  }
  int wd = -1;
  if (m_byDescriptor.size() >= Limit) {
    errno = ENOSPC;
  } else {
    // Through the open descriptor: the watch lands on the folder the walk opened,
    // whatever its name has become since, and no link is followed on the way.
    std::array<char, 32> self{};
    std::snprintf(self.data(), self.size(), "/proc/self/fd/%d", fd);
    wd = ::inotify_add_watch(m_fd, self.data(), kEvents);
    // Without /proc, by name; IN_DONT_FOLLOW refuses a link in the last place.
    if (wd < 0 && errno == ENOENT) wd = ::inotify_add_watch(m_fd, folder.c_str(), kEvents | IN_DONT_FOLLOW);
  }
  if (wd < 0) {
    const int err = errno;
    // A folder gone, or replaced by a file, since the walk opened it: nothing to
    // watch, and its parent's event brings the next walk.
    if (err == ENOENT || err == ENOTDIR) return true;
    return Fail(folder, err == ENOSPC ? QStringLiteral("the user's limit of inotify watches is reached "
                                                       "(fs.inotify.max_user_watches)")
                                      : QString::fromLocal8Bit(std::strerror(err)));
  }
  // A descriptor the kernel hands out again belonged to a folder that is gone.
  if (const auto old = m_byDescriptor.find(wd); old != m_byDescriptor.end() && old->second.inode != inode)
    m_byInode.erase(old->second.inode);
  m_byDescriptor[wd] = {inode, m_walk};
  m_byInode[inode] = wd;
  if (top) m_topWatched = true;
  return true;
}

void FolderWatch::EndWalk() {
  for (auto it = m_byDescriptor.begin(); it != m_byDescriptor.end();) {
    if (it->second.walk == m_walk) {
      ++it;
      continue;
    }
    // Its events still queued are ignored, as those of any descriptor not known.
    ::inotify_rm_watch(m_fd, it->first);
    m_byInode.erase(it->second.inode);
    it = m_byDescriptor.erase(it);
  }
}

bool FolderWatch::Drain(bool count) {
  if (m_fd < 0) return false;
  bool changed = false;
  alignas(struct inotify_event) std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; // EAGAIN: the queue is empty
    for (std::size_t at = 0; at + sizeof(struct inotify_event) <= static_cast<std::size_t>(n);) {
      struct inotify_event event {};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      at += sizeof event + event.len;
      if (!count) continue;
      if (event.mask & IN_Q_OVERFLOW) {
        m_overflowed = true;
        continue;
      }
      const auto found = m_byDescriptor.find(event.wd);
      if (found == m_byDescriptor.end()) continue; // a watch dropped by EndWalk
      changed = true;
      if (event.mask & IN_IGNORED) { // the folder is gone, or its file system unmounted
        m_byInode.erase(found->second.inode);
        m_byDescriptor.erase(found);
      }
    }
  }
  return changed;
}

bool FolderWatch::TakeChanges() {
  const bool changed = Drain(true);
  if (!std::exchange(m_overflowed, false)) return changed;
  // Lost events may include the end of a watch (IN_IGNORED), after which the
  // kernel can give its inode to a new folder: every watch is set up afresh by
  // the next walk, which reads each folder after watching it.
  Close();
  return true;
}

void FolderWatch::SimulateOverflow() {
  Drain(false);
  m_overflowed = true;
}
