#pragma once

#include "journal/JournalRuns.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

// What the disk shows of a journaled change: whether a tag save happened,
// whether a move cut short left a copy behind, where a file put into the trash
// went. The start-up check and the undo look at the disk through these.

// The bytes a tag save replaces, as the file holds them now (nullopt: not
// readable, or the tag's pages are not where they were).
std::optional<std::vector<std::uint8_t>> CurrentTagBytes(const JournalRecord& begin);
// Whether the file holds the tag bytes the save replaced.
bool HoldsOldTag(const JournalRecord& begin);
// Whether two files hold the same bytes.
bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b);
// The hidden temporary copies a move to target leaves when it is killed while
// copying across file systems.
std::vector<std::filesystem::path> TempCopiesOf(const std::filesystem::path& target);
// A move from source to target that was cut short: the copies it left are
// removed while the source is whole; otherwise they are kept under a name the
// user sees, since one of them may be all that is left of the file. A note on
// what was done, or empty.
QString SettleTempCopies(const std::filesystem::path& source, const FileIdentity& before,
                         const std::filesystem::path& target);
// Where a file put into the trash went: the entry whose .trashinfo names
// original and whose size and time are the file's before (the same inode
// first), and that entry's .trashinfo. Found also when original's folder is gone.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> FindTrashed(
    const std::filesystem::path& original, const FileIdentity& before);

// The start-up check of an action begun and not finished: was it made (and its
// result then)? A move left half-made is put right on the way.
struct CutShortVerdict {
  bool Done = false;
  FileIdentity After;
  std::filesystem::path Where;
  std::filesystem::path TrashInfo;
  QString Text; // why it counts as not made
};
CutShortVerdict CheckCutShort(const JournalActionState& action);
