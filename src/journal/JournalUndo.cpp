#include "journal/JournalUndo.h"

#include "journal/JournalDisk.h"

#include "bytes/SaveBatch.h"
#include "bytes/TempFile.h"
#include "id3v2/TagRegion.h"
#include "journal/UndoScript.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "readers/FlacFile.h"
#include "readers/Mp4File.h"
#include "readers/OggVorbisFile.h"
#include "readers/ReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Result = JournalActionState::Result;
using UndoState = JournalActionState::Undo;

QString Text(const fs::path& path) { return PathToText(path); }

QString ErrnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// What the undo takes from where to where; empty paths for actions in place.
struct Way {
  fs::path From; // where the run left the file
  fs::path Back; // where it came from
};

Way WayOf(const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  switch (b.Action) {
  case JournalAction::Move:
  case JournalAction::Deleted:
  case JournalAction::DoubleId: return {b.To, b.Path};
  case JournalAction::Trash: return {action.End.Where, b.Path};
  default: return {};
  }
}

bool IsMove(JournalAction action) {
  return action == JournalAction::Move || action == JournalAction::Deleted || action == JournalAction::DoubleId ||
         action == JournalAction::Trash;
}

// The disk as the undo sees it on its way. A file moved back or given its old
// tag stands, at its path, for what it was before that action, which is what
// the action before it left there: the identity it has now is taken for that
// one. The same holds for what an earlier undo of a later run left (its
// "undone" record gives the identity), so that runs undone newest first
// compose even where a tag put back or a move back across file systems gave
// the file a new inode. A dry run changes nothing, so there the moves and
// restores it would have made are pretended.
class DiskView {
public:
  explicit DiskView(bool dryRun) : m_dry(dryRun) {}

  // What the undo of action left at its way back (or its path) stands for
  // what was there before the action.
  void Learn(const JournalActionState& action) {
    if (action.UndoState != UndoState::Done || !action.Undone.After.Exists()) return;
    const JournalAction kind = action.Begin.Action;
    if (kind != JournalAction::Tag && !IsMove(kind)) return;
    m_aliases[{action.Begin.Path, Key(action.Undone.After)}] = action.Begin.Before;
  }

  // The file at path really stands for standsFor now.
  void Carry(const fs::path& path, const FileIdentity& standsFor) {
    m_carried[path] = {standsFor, FileIdentity::Of(path)};
    m_pretended.erase(path);
    m_freed.erase(path);
  }
  // A reversal made (or, in a dry run, one that would be made).
  void Moved(const fs::path& from, const fs::path& back, const FileIdentity& standsFor) {
    if (!m_dry) return Carry(back, standsFor);
    m_freed.insert(from);
    m_freed.erase(back);
    m_pretended[back] = standsFor;
  }
  // A folder removed (or, in a dry run, one that would be).
  void Removed(const fs::path& path) {
    if (m_dry) m_freed.insert(path);
  }
  void Restored(const fs::path& path, const FileIdentity& standsFor) {
    if (!m_dry) return Carry(path, standsFor);
    m_pretended[path] = standsFor;
  }

  bool Exists(const fs::path& path) const {
    if (m_pretended.count(path) != 0) return true;
    if (m_freed.count(path) != 0) return false;
    return fs::exists(fs::symlink_status(path));
  }
  // Whether path still holds what expected describes, directly or through
  // what undos made of it.
  bool Matches(const fs::path& path, const FileIdentity& expected) const {
    FileIdentity now;
    if (const auto p = m_pretended.find(path); p != m_pretended.end()) {
      now = p->second;
    } else {
      if (m_freed.count(path) != 0) return false;
      now = FileIdentity::Of(path);
      if (!now.Exists()) return false;
    }
    const auto carried = m_carried.find(path);
    // Each step goes one undo further back; a chain is never longer than the
    // journal's actions on the file, the bound only guards against a loop.
    for (int step = 0; step < 256; ++step) {
      if (now == expected) return true;
      if (carried != m_carried.end() && carried->second.second == now && carried->second.first != now) {
        now = carried->second.first;
        continue;
      }
      const auto alias = m_aliases.find({path, Key(now)});
      if (alias == m_aliases.end() || alias->second == now) return false;
      now = alias->second;
    }
    return false;
  }

private:
  using IdentityKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::uint64_t>;
  static IdentityKey Key(const FileIdentity& id) { return {id.Size, id.MtimeSec, id.MtimeNsec, id.Inode}; }

  bool m_dry;
  std::map<fs::path, std::pair<FileIdentity, FileIdentity>> m_carried;
  std::map<fs::path, FileIdentity> m_pretended;
  std::set<fs::path> m_freed;
  std::map<std::pair<fs::path, IdentityKey>, FileIdentity> m_aliases;
};

// Why the result of an action cannot be taken back, or nothing.
std::optional<QString> Obstacle(const JournalActionState& action, const DiskView& disk) {
  const JournalRecord& b = action.Begin;
  const fs::path result = action.ResultPath();
  switch (b.Action) {
  case JournalAction::Folder:
  case JournalAction::Script: return std::nullopt;
  default: break;
  }
  if (!disk.Exists(result)) return QStringLiteral("\"%1\" is gone").arg(Text(result));
  if (!disk.Matches(result, action.ResultIdentity()))
    return QStringLiteral("\"%1\" has changed since (its size, time or inode differ)").arg(Text(result));
  if (IsMove(b.Action) && disk.Exists(WayOf(action).Back))
    return QStringLiteral("a file is in the way at \"%1\"").arg(Text(WayOf(action).Back));
  return std::nullopt;
}

QString DoneText(const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  switch (b.Action) {
  case JournalAction::Tag: return QStringLiteral("old tag put back: %1").arg(Text(b.Path));
  case JournalAction::Move:
  case JournalAction::Deleted: return QStringLiteral("moved back: %1 -> %2").arg(Text(b.To), Text(b.Path));
  case JournalAction::DoubleId: return QStringLiteral("name given back: %1 -> %2").arg(Text(b.To), Text(b.Path));
  case JournalAction::Trash: return QStringLiteral("taken out of the trash: %1").arg(Text(b.Path));
  case JournalAction::Folder: return QStringLiteral("folder removed: %1").arg(Text(b.Path));
  case JournalAction::Script: return QStringLiteral("undo script removed: %1").arg(Text(b.Path));
  case JournalAction::Mode: return QStringLiteral("made read-only again: %1").arg(Text(b.Path));
  }
  return {};
}

// Whether an undo begun before and cut short had reversed the action.
bool AlreadyReversed(const JournalActionState& action) {
  const JournalRecord& b = action.Begin;
  if (IsMove(b.Action)) {
    const Way way = WayOf(action);
    const FileIdentity back = FileIdentity::Of(way.Back);
    const FileIdentity result = action.ResultIdentity();
    // Across file systems the inode changes; size and time come along.
    return !fs::exists(fs::symlink_status(way.From)) && back.Exists() && back.Size == result.Size &&
           back.MtimeSec == result.MtimeSec;
  }
  switch (b.Action) {
  case JournalAction::Tag: return HoldsOldTag(b);
  case JournalAction::Folder:
  case JournalAction::Script: return !fs::exists(fs::symlink_status(b.Path));
  case JournalAction::Mode: {
    struct stat st {};
    return ::lstat(b.Path.c_str(), &st) == 0 && (st.st_mode & 07777) == b.OldMode;
  }
  default: return false;
  }
}

// The reversals of an undo are made in batches, as filing makes its saves:
// the "undo" records of a batch are written together and reach the disk with
// one sync before any of its reversals is made; the reversals follow one after
// the other in the order of the undo (each looks at the disk as the ones before
// it left it), each written down as undone once it is made (the next sync
// makes that durable), its tag restore flushed with the batch's others, and
// every folder the batch changed is synced once at its end. A kill in between
// leaves "undo" records without their "undone": the next undo finds each such
// reversal made (and writes it down) or not made (and makes it), as it does
// for a single one. The "undone" record of a reversal is written before any
// later reversal touches its file, so that only reversals on files of their
// own are ever found in that state.
class ReversalBatch {
public:
  explicit ReversalBatch(Journal& journal) : m_journal(journal) {}

  // Writes down the reversals about to be made, synced together; the error
  // text when they could not be, and then none of them may be made.
  std::optional<QString> Announce(const std::vector<const JournalActionState*>& actions) {
    m_announced.clear();
    if (actions.empty()) return std::nullopt;
    for (const JournalActionState* action : actions) {
      JournalRecord record;
      record.Kind = JournalRecord::Op::UndoBegin;
      record.Run = action->Begin.Run;
      record.N = action->Begin.N;
      m_journal.AppendLater(record);
    }
    if (auto error = m_journal.Sync()) return error;
    for (const JournalActionState* action : actions) m_announced.insert(action->Begin.N);
    return std::nullopt;
  }
  bool Announced(std::uint32_t n) const { return m_announced.count(n) != 0; }

  // The undo script's line goes before the reversal is written down as
  // undone: a kill in between finds the reversal made and takes the line again.
  void ScriptChange(const fs::path& folder, UndoScript::Change change) {
    UndoScript::Apply(folder, {change});
    m_scripts.insert(folder / UndoScript::FileName);
  }
  void Changed(const fs::path& folder) { m_folders.insert(folder.empty() ? fs::path(".") : folder); }
  void Undone(const JournalRecord& record) { m_journal.Append(record); }

  // Tag restores wait for the end of the batch as filing's tag saves do (see
  // SaveBatch): written beside their files, flushed together, renamed over
  // them. The batch of saves is open on this thread while the batch is made.
  void OpenSaves() { m_saves.emplace(); }
  std::size_t SavesWaiting() const { return m_saves ? m_saves->Size() : 0; }
  // A tag restore that waits, with its line in the report.
  void Waiting(JournalActionState& action, std::size_t line) {
    m_waiting.push_back({&action, line});
    m_waitingPaths.insert(action.Begin.Path);
  }
  bool Waits(const fs::path& path) const { return m_waitingPaths.count(path) != 0; }
  bool AnyWaiting() const { return !m_waiting.empty(); }
  struct Restore {
    JournalActionState* Action = nullptr;
    std::size_t Line = 0;
    int Error = 0; // 0: made; else the errno of its flush or rename
  };
  // Makes the restores that wait and tells how each went.
  std::vector<Restore> FlushSaves() {
    std::vector<Restore> made;
    if (!m_saves) return made;
    const std::vector<SaveBatch::Outcome> outcomes = m_saves->Flush();
    for (const auto& [action, line] : m_waiting) {
      Restore restore{action, line, 0};
      for (const SaveBatch::Outcome& outcome : outcomes)
        if (outcome.Target == action->Begin.Path) restore.Error = outcome.Error;
      made.push_back(restore);
    }
    m_waiting.clear();
    m_waitingPaths.clear();
    return made;
  }

  // The end of the batch: the undo scripts it cut short and its folders synced.
  void Finish() {
    for (const fs::path& script : m_scripts) {
      const int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) continue; // removed by the batch
      (void)::fdatasync(fd);
      ::close(fd);
    }
    for (const fs::path& folder : m_folders) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue; // removed by the batch
      (void)::fsync(fd);
      ::close(fd);
    }
    m_scripts.clear();
    m_folders.clear();
    m_announced.clear();
    m_saves.reset();
  }

private:
  Journal& m_journal;
  std::optional<SaveBatch> m_saves;
  std::vector<std::pair<JournalActionState*, std::size_t>> m_waiting;
  std::set<fs::path> m_waitingPaths;
  std::set<std::uint32_t> m_announced;
  std::set<fs::path> m_scripts;
  std::set<fs::path> m_folders;
};

// The steps that go with a reversed move: the undo script's line (with the
// batch's other lines of that folder), the trash record.
void AfterMoveBack(const JournalActionState& action, ReversalBatch& batch) {
  const JournalRecord& b = action.Begin;
  const Way way = WayOf(action);
  batch.Changed(way.From.parent_path());
  batch.Changed(way.Back.parent_path());
  if (b.Action == JournalAction::Move && !b.ScriptNew.empty())
    batch.ScriptChange(b.To.parent_path(), {false, b.ScriptNew, b.ScriptOld});
  if (b.Action == JournalAction::DoubleId)
    batch.ScriptChange(b.To.parent_path(), {true, b.To.filename().native(), b.Path.filename().native()});
  if (b.Action == JournalAction::Trash && !action.End.TrashInfo.empty()) {
    struct stat st {};
    if (::lstat(action.End.TrashInfo.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(action.End.TrashInfo.c_str()) == 0)
      batch.Changed(action.End.TrashInfo.parent_path());
  }
}

// Makes the reversal; the error text, or nothing.
std::optional<QString> Reverse(const JournalActionState& action, Journal& journal, ReversalBatch& batch) {
  const JournalRecord& b = action.Begin;
  if (IsMove(b.Action)) {
    const Way way = WayOf(action);
    // The folders of the way back made again where they are gone; the folder
    // holding each is synced with the batch.
    const fs::path folder = way.Back.parent_path();
    std::error_code ec;
    fs::path outermost;
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      outermost = p;
      if (p == p.parent_path()) break;
    }
    if (!outermost.empty()) {
      fs::create_directories(folder, ec);
      for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        batch.Changed(p.parent_path());
        if (p == outermost || p == p.parent_path()) break;
      }
    }
    if (auto error = MoveFileNoReplace(way.From, way.Back)) return error;
    AfterMoveBack(action, batch);
    return std::nullopt;
  }
  switch (b.Action) {
  case JournalAction::Tag: {
    const auto old = journal.LoadTag(b.OldHash);
    if (!old) return QStringLiteral("the stored old tag is missing or damaged");
    std::string why;
    if (b.Format == "ogg") {
      if (!OggVorbisFile::RestoreHeaderPages(b.Path, static_cast<std::int64_t>(b.Offset), *old, &why))
        return QString::fromStdString(why);
    } else if (b.Format == "flac") {
      if (!FlacFile::RestoreMetadata(b.Path, static_cast<std::int64_t>(b.Offset), *old, &why))
        return QString::fromStdString(why);
    } else if (b.Format == "mp4") {
      if (!Mp4File::RestoreRegion(b.Path, static_cast<std::int64_t>(b.Offset), *old, &why))
        return QString::fromStdString(why);
    } else if (b.Format == "text") {
      // The whole file written beside it and renamed over it.
      ReplacementFile whole;
      if (!whole.Create(b.Path) || !whole.Write(*old) || !whole.Commit()) return ErrnoText(errno);
    } else if (auto error = ReplaceTagRegion(b.Path, b.Offset, *old)) {
      return QString::fromLocal8Bit(error->c_str());
    }
    return std::nullopt; // its time follows once the restore is made (OldTime)
  }
  case JournalAction::Folder:
    batch.Changed(b.Path.parent_path());
    if (::rmdir(b.Path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    if (errno == ENOTEMPTY || errno == EEXIST) return QStringLiteral("it is not empty");
    return ErrnoText(errno);
  case JournalAction::Script:
    batch.Changed(b.Path.parent_path());
    if (UndoScript::RemoveIfOnlyHeader(b.Path.parent_path())) return std::nullopt;
    return QStringLiteral("it still names other files");
  case JournalAction::Mode:
    if (::chmod(b.Path.c_str(), static_cast<mode_t>(b.OldMode)) != 0) return ErrnoText(errno);
    return std::nullopt;
  default: return QStringLiteral("unknown action");
  }
}

// A file given its old tag back: its time as it was too.
void OldTime(const JournalRecord& b) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(b.Before.MtimeSec), b.Before.MtimeNsec}};
  (void)::utimensat(AT_FDCWD, b.Path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The newest run after runs[after] that changed the file at path (took it away
// or saved into it) and is not undone: the run to undo first.
std::optional<std::string> LaterChange(const std::vector<JournalRun>& runs, std::size_t after, const fs::path& path) {
  for (std::size_t i = runs.size(); i-- > after + 1;)
    for (const JournalActionState& action : runs[i].Actions)
      if (action.Outcome == Result::Done && action.UndoState != UndoState::Done && action.Begin.Path == path &&
          (IsMove(action.Begin.Action) || action.Begin.Action == JournalAction::Tag))
        return runs[i].Id;
  return std::nullopt;
}

JournalRecord UndoRecord(JournalRecord::Op kind, const JournalActionState& action) {
  JournalRecord record;
  record.Kind = kind;
  record.Run = action.Begin.Run;
  record.N = action.Begin.N;
  return record;
}

// How many reversals a batch writes down together.
constexpr std::size_t kBatchActions = 128;

// The undo of one run, one action at a time, newest first.
class UndoSteps {
public:
  UndoSteps(Journal& journal, const std::vector<JournalRun>& runs, std::size_t runIndex,
            const std::set<std::uint32_t>& goneBefore)
      : m_journal(journal), m_runs(runs), m_runIndex(runIndex), m_goneBefore(goneBefore) {}

  // Looks at one action and takes it back. Without a batch, nothing is changed
  // and disk pretends the reversal (a dry run, or the plan of a batch); with
  // one, the reversal is made as a part of the batch. True when the action is
  // (or would be) taken back by a reversal of its own.
  bool Step(JournalActionState& action, DiskView& disk, UndoReport& report, ReversalBatch* batch) {
    const bool dryRun = batch == nullptr;
    // A tag restore that waits is made before anything else looks at its file
    // (or removes the folder its new file waits in).
    if (!dryRun && batch->AnyWaiting() &&
        (action.Begin.Action == JournalAction::Folder || batch->Waits(action.Begin.Path) ||
         batch->Waits(action.Begin.To) || batch->Waits(action.ResultPath())))
      CompleteRestores(*batch, disk, report);
    UndoLine line;
    line.Run = action.Begin.Run;
    line.N = action.Begin.N;
    line.Action = action.Begin.Action;
    if (action.Outcome == Result::Failed) return false; // never made: nothing to take back
    if (action.Outcome == Result::Unfinished) {
      line.Result = UndoLine::Outcome::Skipped;
      line.Text = QStringLiteral("%1 of \"%2\" was cut short; it is looked at when the undo is made")
                      .arg(ActionText(action.Begin.Action), Text(action.Begin.Path));
      ++report.Skipped;
      report.Lines.push_back(std::move(line));
      return false;
    }
    const Way way = WayOf(action);
    if (action.UndoState == UndoState::Done) {
      line.Result = UndoLine::Outcome::AlreadyUndone;
      line.Text = QStringLiteral("already undone: ") + DoneText(action);
      if (IsMove(action.Begin.Action)) disk.Carry(way.Back, action.Begin.Before);
      if (action.Begin.Action == JournalAction::Tag) disk.Carry(action.Begin.Path, action.Begin.Before);
      report.Lines.push_back(std::move(line));
      return false;
    }
    if (action.UndoState == UndoState::Begun && AlreadyReversed(action)) {
      // An undo cut short after it had made this reversal: what is left of it
      // is finished and it is written down, not made again.
      if (!dryRun) {
        if (IsMove(action.Begin.Action)) {
          (void)SettleTempCopies(way.From, action.ResultIdentity(), way.Back);
          AfterMoveBack(action, *batch);
        }
        // A tag put back by an undo killed before it gave the file its time.
        if (action.Begin.Action == JournalAction::Tag) OldTime(action.Begin);
        JournalRecord undone = UndoRecord(JournalRecord::Op::Undone, action);
        undone.Recovered = true;
        undone.After = FileIdentity::Of(IsMove(action.Begin.Action) ? way.Back : action.Begin.Path);
        batch->Undone(undone);
      }
      if (IsMove(action.Begin.Action)) disk.Carry(way.Back, action.Begin.Before);
      if (action.Begin.Action == JournalAction::Tag) disk.Carry(action.Begin.Path, action.Begin.Before);
      line.Result = dryRun ? UndoLine::Outcome::WouldUndo : UndoLine::Outcome::Undone;
      line.Text = DoneText(action);
      line.Restored = way.Back;
      ++report.Undone;
      report.Lines.push_back(std::move(line));
      return false;
    }
    if (action.UndoState == UndoState::Begun && !dryRun && IsMove(action.Begin.Action)) {
      // Cut short across file systems: a copy at the way back that equals a
      // whole source is the undo's own and goes before the move is made again.
      const FileIdentity back = FileIdentity::Of(way.Back);
      if (back.Exists() && disk.Matches(way.From, action.ResultIdentity()) && SameContent(way.From, way.Back))
        ::unlink(way.Back.c_str());
      (void)SettleTempCopies(way.From, action.ResultIdentity(), way.Back);
    }

    // A folder is only ever removed by its own action: one gone now went
    // before this undo, or with an earlier action of the run for the same folder.
    const bool folderGone = action.Begin.Action == JournalAction::Folder && action.UndoState == UndoState::None &&
                            action.Outcome == Result::Done && !disk.Exists(action.Begin.Path);
    if (m_goneBefore.count(action.Begin.N) != 0 || folderGone) {
      // Removed by someone else before this undo: nothing is taken back, and
      // it is written down so that no later undo looks at it again.
      line.Result = UndoLine::Outcome::AlreadyUndone;
      line.Text = QStringLiteral("already gone: %1").arg(Text(action.Begin.Path));
      if (!dryRun) {
        JournalRecord undone = UndoRecord(JournalRecord::Op::Undone, action);
        undone.Recovered = true;
        m_journal.Append(undone);
      }
      report.Lines.push_back(std::move(line));
      return false;
    }
    if (auto obstacle = Obstacle(action, disk)) {
      if (const auto later = LaterChange(m_runs, m_runIndex, action.ResultPath()))
        *obstacle += QStringLiteral("; run %1 changed it later: undo run %1 first").arg(QString::fromStdString(*later));
      line.Result = UndoLine::Outcome::Skipped;
      line.Text = QStringLiteral("skipped %1 of \"%2\": %3")
                      .arg(ActionText(action.Begin.Action), Text(action.Begin.Path), *obstacle);
      if (!dryRun) {
        JournalRecord skipped = UndoRecord(JournalRecord::Op::UndoSkipped, action);
        skipped.Error = *obstacle;
        m_journal.Append(skipped);
      }
      ++report.Skipped;
      report.Lines.push_back(std::move(line));
      return false;
    }
    if (dryRun) {
      line.Result = UndoLine::Outcome::WouldUndo;
      line.Text = DoneText(action);
      if (IsMove(action.Begin.Action)) disk.Moved(way.From, way.Back, action.Begin.Before);
      if (action.Begin.Action == JournalAction::Tag) disk.Restored(action.Begin.Path, action.Begin.Before);
      if (action.Begin.Action == JournalAction::Folder) disk.Removed(action.Begin.Path);
      ++report.Undone;
      report.Lines.push_back(std::move(line));
      return true;
    }

    // Written down and on the disk before the reversal is made: with its
    // batch, or on its own when the plan of the batch did not foresee it.
    if (!batch->Announced(action.Begin.N)) {
      QString error;
      if (!m_journal.Append(UndoRecord(JournalRecord::Op::UndoBegin, action), &error)) {
        report.Error = error;
        return false;
      }
      if (const auto syncError = m_journal.Sync()) {
        report.Error = *syncError;
        return false;
      }
    }
    const std::size_t savesBefore = batch->SavesWaiting();
    if (const auto failed = Reverse(action, m_journal, *batch)) {
      line.Result = UndoLine::Outcome::Skipped;
      line.Text = QStringLiteral("skipped %1 of \"%2\": %3")
                      .arg(ActionText(action.Begin.Action), Text(action.Begin.Path), *failed);
      JournalRecord skipped = UndoRecord(JournalRecord::Op::UndoSkipped, action);
      skipped.Error = *failed;
      m_journal.Append(skipped);
      ++report.Skipped;
      report.Lines.push_back(std::move(line));
      return false;
    }
    line.Result = UndoLine::Outcome::Undone;
    line.Text = DoneText(action);
    ++report.Undone;
    if (action.Begin.Action == JournalAction::Tag && batch->SavesWaiting() > savesBefore) {
      // Made with the batch's other saves (CompleteRestores).
      report.Lines.push_back(std::move(line));
      batch->Waiting(action, report.Lines.size() - 1);
      return true;
    }
    JournalRecord undone = UndoRecord(JournalRecord::Op::Undone, action);
    if (IsMove(action.Begin.Action)) {
      disk.Moved(way.From, way.Back, action.Begin.Before);
      undone.After = FileIdentity::Of(way.Back);
      line.Restored = way.Back;
    } else if (action.Begin.Action == JournalAction::Tag) {
      OldTime(action.Begin);
      disk.Restored(action.Begin.Path, action.Begin.Before);
      undone.After = FileIdentity::Of(action.Begin.Path);
    }
    batch->Undone(undone);
    report.Lines.push_back(std::move(line));
    return true;
  }

  // The tag restores that wait, made together; each written down as undone,
  // or as skipped when its flush or rename failed (its file then as it was).
  void CompleteRestores(ReversalBatch& batch, DiskView& disk, UndoReport& report) {
    for (const ReversalBatch::Restore& restore : batch.FlushSaves()) {
      JournalActionState& action = *restore.Action;
      UndoLine& line = report.Lines[restore.Line];
      if (restore.Error != 0) {
        line.Result = UndoLine::Outcome::Skipped;
        line.Text = QStringLiteral("skipped %1 of \"%2\": %3")
                        .arg(ActionText(action.Begin.Action), Text(action.Begin.Path), ErrnoText(restore.Error));
        --report.Undone;
        ++report.Skipped;
        JournalRecord skipped = UndoRecord(JournalRecord::Op::UndoSkipped, action);
        skipped.Error = ErrnoText(restore.Error);
        m_journal.Append(skipped);
        continue;
      }
      OldTime(action.Begin);
      disk.Restored(action.Begin.Path, action.Begin.Before);
      JournalRecord undone = UndoRecord(JournalRecord::Op::Undone, action);
      undone.After = FileIdentity::Of(action.Begin.Path);
      batch.Undone(undone);
    }
  }

private:
  Journal& m_journal;
  const std::vector<JournalRun>& m_runs;
  std::size_t m_runIndex;
  const std::set<std::uint32_t>& m_goneBefore;
};

} // namespace

QString ActionText(JournalAction action) {
  switch (action) {
  case JournalAction::Tag: return QStringLiteral("tag save");
  case JournalAction::Move: return QStringLiteral("move");
  case JournalAction::DoubleId: return QStringLiteral("Double ID rename");
  case JournalAction::Deleted: return QStringLiteral("move to Deleted");
  case JournalAction::Trash: return QStringLiteral("move to the trash");
  case JournalAction::Folder: return QStringLiteral("new folder");
  case JournalAction::Script: return QStringLiteral("new undo script");
  case JournalAction::Mode: return QStringLiteral("made writable");
  }
  return {};
}

std::optional<std::string> JournalUndo::LastRun() const {
  std::optional<std::string> last;
  m_journal.Read([&last](JournalRecord&& record, std::size_t) {
    if (record.Kind == JournalRecord::Op::Run) last = std::move(record.Run);
  });
  return last;
}

std::vector<UndoLine> JournalUndo::Recover(std::vector<JournalActionState*> actions, bool writeEnds) {
  std::vector<UndoLine> lines;
  std::set<std::string> runs;
  for (JournalActionState* action : actions) {
    const CutShortVerdict verdict = CheckCutShort(*action);
    JournalRecord record = UndoRecord(verdict.Done ? JournalRecord::Op::Done : JournalRecord::Op::Failed, *action);
    record.Recovered = true;
    record.After = verdict.After;
    record.Where = verdict.Where;
    record.TrashInfo = verdict.TrashInfo;
    record.Error = verdict.Text;
    if (!m_journal.Append(record)) break;
    action->Outcome = verdict.Done ? Result::Done : Result::Failed;
    action->End = record;
    runs.insert(action->Begin.Run);
    UndoLine line;
    line.Run = action->Begin.Run;
    line.N = action->Begin.N;
    line.Action = action->Begin.Action;
    line.Result = UndoLine::Outcome::Checked;
    const QString what =
        ActionText(action->Begin.Action) + QStringLiteral(" of \"") + Text(action->Begin.Path) + QLatin1Char('"');
    line.Text = verdict.Done
                    ? QStringLiteral("%1 (run %2) was cut short after it was made: written down as done")
                          .arg(what, QString::fromStdString(line.Run))
                    : QStringLiteral("%1 (run %2) was cut short before it was made: written down as not done (%3)")
                          .arg(what, QString::fromStdString(line.Run), verdict.Text);
    lines.push_back(std::move(line));
  }
  if (writeEnds) {
    for (const std::string& run : runs) {
      JournalRecord end;
      end.Kind = JournalRecord::Op::End;
      end.Run = run;
      m_journal.Append(end);
    }
  }
  (void)m_journal.Sync();
  return lines;
}

std::vector<UndoLine> JournalUndo::RecoverUnfinished() {
  const Journal::Contents since = m_journal.ReadSinceLastEnd();
  std::vector<JournalRun> runs = CollectRuns(since.Records);
  std::vector<JournalActionState*> cutShort;
  for (JournalRun& run : runs)
    for (JournalActionState& action : run.Actions)
      if (action.Outcome == Result::Unfinished) cutShort.push_back(&action);
  std::vector<UndoLine> lines = Recover(cutShort, true);
  // Runs cut short without an action left unfinished still get their end.
  for (const JournalRun& run : runs) {
    if (run.Ended || std::any_of(cutShort.begin(), cutShort.end(),
                                 [&run](const JournalActionState* a) { return a->Begin.Run == run.Id; }))
      continue;
    JournalRecord end;
    end.Kind = JournalRecord::Op::End;
    end.Run = run.Id;
    m_journal.Append(end);
  }
  return lines;
}

namespace {

// The changes of run that made the file at path, oldest first: walking back
// from the newest, a move or rename whose result lies at the path takes it back
// to where the file came from; a tag save or mode change at the path the file
// had then is its own; a folder the file lies under and the undo script of its
// folder go with it (their undo removes them only when nothing else is left in
// them).
std::vector<JournalActionState> ChangesOfFile(const JournalRun& run, const fs::path& path) {
  std::vector<JournalActionState> mine;
  fs::path at = path;
  bool moved = false;
  for (auto it = run.Actions.rbegin(); it != run.Actions.rend(); ++it) {
    const JournalRecord& b = it->Begin;
    switch (b.Action) {
    case JournalAction::Move:
    case JournalAction::DoubleId:
    case JournalAction::Deleted:
    case JournalAction::Trash:
      if (it->ResultPath() == at) {
        mine.push_back(*it);
        at = b.Path;
        moved = true;
      }
      break;
    case JournalAction::Tag:
    case JournalAction::Mode:
      if (b.Path == at) mine.push_back(*it);
      break;
    case JournalAction::Folder: {
      const auto rel = path.lexically_relative(b.Path);
      if (moved && !rel.empty() && *rel.begin() != "..") mine.push_back(*it);
      break;
    }
    case JournalAction::Script:
      if (moved && b.Path.parent_path() == path.parent_path()) mine.push_back(*it);
      break;
    }
  }
  std::reverse(mine.begin(), mine.end());
  return mine;
}

// The undo of one file: a folder or undo script the run made that still holds
// other files stays, as it should; that is no skip to report.
void KeepSharedPlaces(UndoReport& report) {
  const auto shared = [](const UndoLine& line) {
    return line.Result == UndoLine::Outcome::Skipped &&
           (line.Action == JournalAction::Folder || line.Action == JournalAction::Script);
  };
  const auto kept = std::remove_if(report.Lines.begin(), report.Lines.end(), shared);
  report.Skipped -= static_cast<int>(report.Lines.end() - kept);
  report.Lines.erase(kept, report.Lines.end());
}

// The newest run that left a file at path and is not undone.
std::string NewestRunThatMade(const Journal& journal, const fs::path& path) {
  std::string run;
  journal.Read([&run, &path](JournalRecord&& record, std::size_t) {
    if (record.Kind == JournalRecord::Op::Begin && (record.To == path || record.Path == path)) run = record.Run;
  });
  return run;
}

} // namespace

UndoReport JournalUndo::Undo(const std::string& givenRun, bool dryRun, const fs::path& file) {
  UndoReport report;
  const std::string runId = givenRun.empty() && !file.empty() ? NewestRunThatMade(m_journal, file) : givenRun;
  report.Run = runId;
  if (givenRun.empty() && !file.empty() && runId.empty()) {
    report.FileFound = false;
    return report;
  }
  if (!dryRun) {
    if (const auto error = m_journal.Open()) {
      report.Error = *error;
      return report;
    }
  }
  // The journal is read once, as a stream. The runs before the one undone are
  // only counted: what the undo needs besides its own run is what later runs
  // did to the same files and what undos of them left.
  const std::string target = runId.empty() ? m_journal.LastRunId() : runId;
  bool reached = target.empty();
  RunCollector collector([&reached, &target](const std::string& id) {
    if (id == target) reached = true;
    return reached;
  });
  const Journal::Contents contents =
      m_journal.Read([&collector](JournalRecord&& record, std::size_t) { collector.Add(record); });
  report.Damage = contents.Damage;
  std::vector<JournalRun> runs = collector.Take();
  auto found = target.empty() && !runs.empty()
                   ? runs.end() - 1
                   : std::find_if(runs.begin(), runs.end(), [&](const JournalRun& r) { return r.Id == target; });
  if (found == runs.end()) {
    if (!dryRun) m_journal.Close();
    return report;
  }
  report.Found = true;
  JournalRun& run = *found;
  report.Run = run.Id;
  if (!file.empty()) {
    run.Actions = ChangesOfFile(run, file);
    if (run.Actions.empty()) {
      report.FileFound = false;
      if (!dryRun) m_journal.Close();
      return report;
    }
  }
  const std::size_t runIndex = static_cast<std::size_t>(found - runs.begin());

  if (!dryRun) {
    std::vector<JournalActionState*> cutShort;
    for (JournalActionState& action : run.Actions)
      if (action.Outcome == Result::Unfinished) cutShort.push_back(&action);
    for (UndoLine& line : Recover(cutShort, false)) report.Lines.push_back(std::move(line));
    // Saves, moves and script rewrites cut short by a kill (of the run or of
    // an undo of it) leave their hidden temporary files beside the files they
    // stood for; they go first, as a start would remove them (only our own
    // names, none a running save holds), so that no folder is kept by them.
    std::set<fs::path> folders;
    for (const JournalActionState& action : run.Actions) {
      folders.insert(action.Begin.Path.parent_path());
      if (!action.Begin.To.empty()) folders.insert(action.Begin.To.parent_path());
    }
    for (const fs::path& folder : folders) RemoveStaleTempFiles(folder);
  }

  // Folders and undo scripts that were gone before this undo began (a script
  // also goes when the moves it names are taken back, which is this undo's doing).
  std::set<std::uint32_t> goneBefore;
  for (const JournalActionState& action : run.Actions)
    if ((action.Begin.Action == JournalAction::Folder || action.Begin.Action == JournalAction::Script) &&
        action.Outcome == Result::Done && action.UndoState == UndoState::None &&
        !fs::exists(fs::symlink_status(action.Begin.Path)))
      goneBefore.insert(action.Begin.N);

  DiskView disk(dryRun);
  for (const JournalRun& each : runs)
    for (const JournalActionState& action : each.Actions) disk.Learn(action);
  UndoSteps steps(m_journal, runs, runIndex, goneBefore);
  if (dryRun) {
    for (auto it = run.Actions.rbegin(); it != run.Actions.rend(); ++it) steps.Step(*it, disk, report, nullptr);
    if (!file.empty()) KeepSharedPlaces(report);
    return report;
  }
  // Each batch is planned first as a dry run would see it (the plan pretends
  // the reversals of the batches before it, which are made by then): the
  // reversals it plans are written down together, then the batch is made.
  DiskView plan(true);
  for (const JournalRun& each : runs)
    for (const JournalActionState& action : each.Actions) plan.Learn(action);
  UndoReport planned;
  ReversalBatch batch(m_journal);
  for (auto it = run.Actions.rbegin(); it != run.Actions.rend() && report.Error.isEmpty();) {
    std::vector<const JournalActionState*> announce;
    auto end = it;
    for (; end != run.Actions.rend() && announce.size() < kBatchActions; ++end) {
      if (steps.Step(*end, plan, planned, nullptr)) announce.push_back(&*end);
      planned.Lines.clear();
    }
    if (auto error = batch.Announce(announce)) {
      report.Error = *error;
      break;
    }
    batch.OpenSaves();
    for (; it != end && report.Error.isEmpty(); ++it) steps.Step(*it, disk, report, &batch);
    steps.CompleteRestores(batch, disk, report);
    batch.Finish();
  }
  if (!dryRun) m_journal.Close();
  if (!file.empty()) KeepSharedPlaces(report);
  return report;
}
