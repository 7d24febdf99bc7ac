/*
 * Looks at the disk to tell what became of a journaled action whose result never reached the
 * journal. CheckCutShort takes the action's "begin" record and checks its path and target against
 * what the record kept. It uses CurrentTagBytes and HoldsOldTag for tag saves, SettleTempCopies
 * and SameContent for moves, and FindTrashed for trashings. The check also changes the disk: it
 * may unlink or rename leftover copies and hand stray .trashinfo files to the trash helpers. Its
 * verdict says whether the action counts as made, with the identity it left, or else why it does
 * not.
 */
#include "journal/JournalDisk.h"

#include "bytes/TempFile.h"
#include "id3v2/TagRegion.h"
#include "journal/Journal.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "readers/FlacFile.h"
#include "readers/Mp4File.h"
#include "readers/OggVorbisFile.h"

#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QString Text(const fs::path& path) { return PathToText(path); }

} // namespace

std::optional<std::vector<std::uint8_t>> CurrentTagBytes(const JournalRecord& begin) {
  if (begin.Format == "text") {
    // A whole small file (a playlist, a cue sheet): read when it has no more
    // bytes than the file the save stored.
    std::ifstream in(begin.Path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than OldSize is asked for, so a file that grew past the stored size shows
    // itself. With OldSize 1200 the buffer holds 1201: a read of 1201 bytes gives nullopt, and a
    // read of 1150 gives those 1150 bytes. A negative OldSize counts as 0.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(begin.OldSize, 0)) + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > static_cast<std::size_t>(begin.OldSize)) return std::nullopt;
    bytes.resize(got);
    return bytes;
  }
  // The Ogg, FLAC and MP4 readers find the region themselves. A region that starts anywhere but
  // the recorded Offset is not the one the save replaced, so nothing is returned.
  if (begin.Format == "ogg") {
    auto pages = OggVorbisFile::ReadHeaderPages(begin.Path);
    if (!pages || static_cast<std::uint64_t>(pages->Position) != begin.Offset) return std::nullopt;
    return std::move(pages->Bytes);
  }
  if (begin.Format == "flac") {
    auto region = FlacFile::ReadMetadata(begin.Path);
    if (!region || static_cast<std::uint64_t>(region->Position) != begin.Offset) return std::nullopt;
    return std::move(region->Bytes);
  }
  if (begin.Format == "mp4") {
    auto region = Mp4File::ReadRegion(begin.Path);
    if (!region || static_cast<std::uint64_t>(region->Position) != begin.Offset) return std::nullopt;
    return std::move(region->Bytes);
  }
  return ReadTagRegion(begin.Path, begin.Offset);
}

bool HoldsOldTag(const JournalRecord& begin) {
  const auto bytes = CurrentTagBytes(begin);
  // Bytes that cannot be read count as not holding the old tag, so CheckCutShort then takes the
  // save as made.
  return bytes && Journal::HashOf(*bytes) == begin.OldHash;
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  if (!left || !right) return false;
  std::vector<char> x(1 << 16);
  std::vector<char> y(1 << 16);
  for (;;) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount()) return false;
    // Both streams read the same chunk size, so a different count means different lengths. Two
    // counts of 0 end the loop, and only both files at their end count as equal. Two 70000-byte
    // files read 65536, then 4464, then 0.
    if (left.gcount() == 0) return left.eof() && right.eof();
    if (!std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
}

// TempFile naming: "." + name + ".sorvanto-XXXXXX.tmp".
std::vector<fs::path> TempCopiesOf(const fs::path& target) {
  std::vector<fs::path> found;
  std::string stem = target.filename().native();
  if (stem.size() > 200) stem.resize(200);
  const std::string prefix = "." + stem + ".sorvanto-";
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // A match needs the prefix, IsTempFileName, and exactly 10 bytes after the prefix, the length
    // of "XXXXXX.tmp". A folder that cannot be listed gives no copies.
    if (name.starts_with(prefix) && IsTempFileName(name) && name.size() == prefix.size() + 10)
      found.push_back(it->path());
  }
  return found;
}

QString SettleTempCopies(const fs::path& source, const FileIdentity& before, const fs::path& target) {
  // A source that still has its "before" identity is whole, so its copies are removed. Otherwise
  // names "<target name> (copy kept n)" are tried through MoveFileNoReplace, with n from 1 to 99.
  // Only the last note set is returned.
  const bool whole = FileIdentity::Of(source) == before;
  QString note;
  for (const fs::path& copy : TempCopiesOf(target)) {
    if (whole) {
      if (::unlink(copy.c_str()) == 0) note = QStringLiteral("; its unfinished copy was removed");
      continue;
    }
    for (int n = 1; n < 100; ++n) {
      const fs::path kept =
          target.parent_path() / (target.filename().native() + " (copy kept " + std::to_string(n) + ")");
      if (!MoveFileNoReplace(copy, kept)) {
        note = QStringLiteral("; its source has changed, so the copy it left is kept as \"%1\"").arg(Text(kept));
        break;
      }
    }
  }
  return note;
}

std::optional<std::pair<fs::path, fs::path>> FindTrashed(const fs::path& original, const FileIdentity& before) {
  // A move into the trash is a rename: size and time stay, and so does the
  // inode, which tells ours from an equal copy trashed before it.
  std::optional<std::pair<fs::path, fs::path>> found;
  for (const TrashEntry& entry : TrashEntriesOf(original)) {
    const FileIdentity now = FileIdentity::Of(entry.File);
    if (now.Size != before.Size || now.MtimeSec != before.MtimeSec || now.MtimeNsec != before.MtimeNsec) continue;
    if (now.Inode == before.Inode) return std::make_pair(entry.File, entry.Info);
    // An entry with the same size and time but another inode is only a fallback. The first such
    // entry is kept, and an inode match later in the list still wins.
    if (!found) found = std::make_pair(entry.File, entry.Info);
  }
  return found;
}

CutShortVerdict CheckCutShort(const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  CutShortVerdict v;
  const FileIdentity path = FileIdentity::Of(b.Path);
  switch (b.Action) {
  case JournalAction::Tag:
    // The save counts as made whenever the file exists and no longer yields the old hash.
    if (!path.Exists()) {
      v.Text = QStringLiteral("the file is gone");
    } else if (HoldsOldTag(b)) {
      v.Text = QStringLiteral("the file still holds its old tag");
    } else {
      v.Done = true;
      v.After = path;
    }
    break;
  case JournalAction::Move:
  case JournalAction::Deleted:
  case JournalAction::DoubleId: {
    const FileIdentity to = FileIdentity::Of(b.To);
    // Only the target present means made. Only the source present means not made, and the move's
    // leftover temporary copies are settled.
    if (to.Exists() && !path.Exists()) {
      v.Done = true;
      v.After = to;
    } else if (path.Exists() && !to.Exists()) {
      v.Text = QStringLiteral("the file is still where it was") + SettleTempCopies(b.Path, b.Before, b.To);
    } else if (path.Exists() && to.Exists()) {
      // Killed across file systems between linking the whole copy in and
      // removing the source: the copy, equal to a source that is whole, goes.
      if (path == b.Before && SameContent(b.Path, b.To) && ::unlink(b.To.c_str()) == 0) {
        v.Text = QStringLiteral("the file is still where it was; the copy made of it was removed");
      } else {
        v.Text = QStringLiteral("the file is where it was and at \"%1\"; both are left as they are").arg(Text(b.To));
      }
    } else {
      v.Text = QStringLiteral("the file is gone");
    }
    break;
  }
  case JournalAction::Trash:
    // A kill while the .trashinfo was written leaves it empty, naming nothing.
    RemoveEmptyTrashInfoOf(b.Path);
    if (path.Exists()) {
      RemoveTrashInfoWithoutFile(b.Path);
      v.Text = QStringLiteral("the file is still where it was");
    } else if (const auto trashed = FindTrashed(b.Path, b.Before)) {
      v.Done = true;
      v.Where = trashed->first;
      v.TrashInfo = trashed->second;
      v.After = FileIdentity::Of(trashed->first);
    } else {
      v.Text = QStringLiteral("the file is gone, and not in the trash");
    }
    break;
  case JournalAction::Folder:
  case JournalAction::Script:
    v.Done = path.Exists();
    if (!v.Done) v.Text = QStringLiteral("it is not there");
    v.After = path;
    break;
  case JournalAction::Mode: {
    struct stat st {};
    // Made when the owner write bit is set: mode 0644 holds 0200, 0444 does not. A failed lstat
    // counts as not made.
    v.Done = ::lstat(b.Path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
    if (!v.Done) v.Text = QStringLiteral("the file is not writable");
    v.After = path;
    break;
  }
  }
  return v;
}
