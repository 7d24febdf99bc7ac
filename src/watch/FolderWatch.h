#pragma once

#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

// What the kernel tells of changes in the incoming tree (inotify), so that a tick
// can know whether anything may have changed since its last walk without looking.
//
// The walk hands every folder it enters to Watch() before it reads it, so a
// change either shows in the listing or arrives as an event. A watch follows its
// folder (the inode, not the name): a renamed folder stays watched, and a folder
// the walk no longer enters (moved out of the tree, renamed hidden) is dropped
// when the walk ends. Only changes of names, contents and attributes are asked
// for, never reads and opens, so the program's own reading wakes nothing.
//
// Events are read when a tick asks, never in between: the program does not wake
// for each write of a file being copied in, and the kernel merges the repeats
// meanwhile. A queue that overflowed counts as a change.
//
// A walk whose folders could not all be watched (the user's inotify limits, a
// network file system, whose changes made elsewhere are never reported) leaves
// the watch incomplete, and Problem() says why: the tick then walks every time.
class FolderWatch {
public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // A walk of the tree below top begins. A top other than the last one's drops
  // every watch.
  void BeginWalk(const std::filesystem::path& top);
  // The walk entered folder, open on fd; top: the walk's top folder. False when
  // it cannot be watched.
  bool Watch(int fd, const std::filesystem::path& folder, bool top);
  // The walk went through the whole tree: the watches of folders it did not
  // enter are dropped.
  void EndWalk();
  // The last walk watched its top folder and every folder it entered.
  bool Complete() const { return m_topWatched && m_problem.isEmpty(); }
  // Why the last walk left a folder unwatched ("Changes in "…" cannot be
  // watched: …"); empty when it did not.
  const QString& Problem() const { return m_problem; }
  // Reads what the kernel queued since the last call: true when anything in a
  // watched folder may have changed, or events were lost.
  bool TakeChanges();

  // Test seams. SimulateOverflow: the kernel's queue overflows, so what is queued
  // now is lost and the next TakeChanges reports the overflow. Limit: watches
  // past this many fail as they do at the user's limit.
  void SimulateOverflow();
  std::size_t Limit = std::numeric_limits<std::size_t>::max();
  std::size_t Watches() const { return m_byDescriptor.size(); }

private:
  using Inode = std::pair<dev_t, ino_t>;
  struct Watched {
    Inode inode;
    std::uint64_t walk; // the last walk that entered the folder
  };

  bool Open();
  void Close();
  bool Fail(const std::filesystem::path& folder, const QString& reason);
  bool IsLocal(int fd, dev_t device);
  // Reads the queue; with count, true when an event counts as a change.
  bool Drain(bool count);

  int m_fd = -1;
  std::filesystem::path m_top;
  std::uint64_t m_walk = 0;
  bool m_topWatched = false;
  bool m_overflowed = false;
  QString m_problem;
  std::unordered_map<int, Watched> m_byDescriptor;
  std::map<Inode, int> m_byInode;
  std::map<dev_t, bool> m_localDevices;
};
