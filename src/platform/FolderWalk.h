#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

// A walk of a folder tree for passes that look at many entries and act on few
// (the watch's walks, FindFiles and its kin). Each folder is read in one go with
// getdents64, and its entries are handed over as names inside that buffer: no
// path, string or system call per entry, so that a pass pays only for what its
// own rules need (an fstatat or a renameat2 relative to the open folder).
//
// Links are never followed. A linked folder is an entry like a file, not a
// folder to enter, and every sub-folder is opened from the top folder with no
// component of its path allowed to be a link (openat2 RESOLVE_NO_SYMLINKS, or
// one O_NOFOLLOW step per component where openat2 is missing), so that a folder
// swapped for a link between its listing and its opening is not entered either.
// Only the top folder may itself be reached through a link.
//
// The order is the one the watch has always had: a folder's entries in the order
// the file system delivers them, then its visible sub-folders (name not starting
// with "."), each with its own sub-folders before the next, depth first. Two
// descriptors are open at a time whatever the depth, and the walk keeps its own
// stack, so a very deep tree costs memory, not the call stack.

// One entry of a folder. The name lives in the walk's buffer until the visitor returns.
struct FolderEntry {
  std::string_view Name; // NUL-terminated: Name.data() can be passed to the *at calls
  // DT_REG, DT_DIR, DT_LNK, ...: the entry itself, never what a link points to.
  // A file system that does not deliver types is asked with fstatat; DT_UNKNOWN
  // is left only for an entry that vanished meanwhile.
  unsigned char Type;
};

// A folder as the visitor sees it.
struct WalkedFolder {
  // Open for reading while the visitor runs; -1 for a folder that could not be
  // opened or read (permission, a path too long, replaced by a file or a link):
  // it is visited without entries, as its parent listed it.
  int Fd;
  const std::filesystem::path& Path;    // with its trailing "/"
  std::size_t Depth;                    // 0 for the top folder
  std::span<const FolderEntry> Entries; // every entry but "." and ".."
};

// Called with each folder right after it is opened, before it is read (Entries
// empty); a watch set up here sees every change the reading may miss.
using FolderOpened = std::function<void(const WalkedFolder&)>;
// Called with each folder and its entries; false ends the walk.
using FolderVisitor = std::function<bool(const WalkedFolder&)>;

// Walks top (a path with or without its trailing "/") and its visible
// sub-folders. False when the top folder could not be opened; nothing is visited then.
bool WalkFolders(const std::filesystem::path& top, const FolderVisitor& visit, const FolderOpened& opened = {});
