#include "journal/JournalUndo.h"

#include "journal/ActionIndex.h"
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
// restores it would have made are pretended. A view with a base (the plan of
// one batch, over the undo's own view) adds what it pretends to what the base
// knows. Paths are kept as their bytes: a run's worth of them is kept.
class DiskView {
public:
  explicit DiskView(bool dryRun, const DiskView* base = nullptr) : m_dry(dryRun), m_base(base) {}

  // What the undo of action left at its way back (or its path) stands for
  // what was there before the action.
  void Learn(const JournalActionState& action) {
    if (action.UndoState != UndoState::Done || !action.Undone.After.Exists()) return;
    const JournalAction kind = action.Begin.Action;
    if (kind != JournalAction::Tag && !IsMove(kind)) return;
    m_aliases[{action.Begin.Path.native(), Key(action.Undone.After)}] = action.Begin.Before;
  }

  // The file at path really stands for standsFor now.
  void Carry(const fs::path& path, const FileIdentity& standsFor) {
    m_carried[path.native()] = {standsFor, FileIdentity::Of(path)};
    m_pretended.erase(path.native());
    m_freed.erase(path.native());
  }
  // A reversal made (or, in a dry run, one that would be made).
  void Moved(const fs::path& from, const fs::path& back, const FileIdentity& standsFor) {
    if (!m_dry) return Carry(back, standsFor);
    m_freed.insert(from.native());
    m_freed.erase(back.native());
    m_pretended[back.native()] = standsFor;
  }
  // A folder removed (or, in a dry run, one that would be).
  void Removed(const fs::path& path) {
    if (m_dry) m_freed.insert(path.native());
  }
  void Restored(const fs::path& path, const FileIdentity& standsFor) {
    if (!m_dry) return Carry(path, standsFor);
    m_pretended[path.native()] = standsFor;
  }

  bool Exists(const fs::path& path) const {
    if (m_pretended.count(path.native()) != 0) return true;
    if (m_freed.count(path.native()) != 0) return false;
    if (m_base) return m_base->Exists(path);
    return fs::exists(fs::symlink_status(path));
  }
  // Whether path still holds what expected describes, directly or through
  // what undos made of it.
  bool Matches(const fs::path& path, const FileIdentity& expected) const {
    FileIdentity now;
    if (const auto p = m_pretended.find(path.native()); p != m_pretended.end()) {
      now = p->second;
    } else {
      if (m_freed.count(path.native()) != 0) return false;
      now = FileIdentity::Of(path);
      if (!now.Exists()) return false;
    }
    const Carried* carried = FindCarried(path.native());
    // Each step goes one undo further back; a chain is never longer than the
    // journal's actions on the file, the bound only guards against a loop.
    for (int step = 0; step < 256; ++step) {
      if (now == expected) return true;
      if (carried && carried->second == now && carried->first != now) {
        now = carried->first;
        continue;
      }
      const FileIdentity* alias = FindAlias(path.native(), Key(now));
      if (!alias || *alias == now) return false;
      now = *alias;
    }
    return false;
  }

private:
  using IdentityKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::uint64_t>;
  using Carried = std::pair<FileIdentity, FileIdentity>; // what it stands for, what it was then
  static IdentityKey Key(const FileIdentity& id) { return {id.Size, id.MtimeSec, id.MtimeNsec, id.Inode}; }
  const Carried* FindCarried(const std::string& path) const {
    if (const auto c = m_carried.find(path); c != m_carried.end()) return &c->second;
    return m_base ? m_base->FindCarried(path) : nullptr;
  }
  const FileIdentity* FindAlias(const std::string& path, const IdentityKey& key) const {
    if (const auto a = m_aliases.find({path, key}); a != m_aliases.end()) return &a->second;
    return m_base ? m_base->FindAlias(path, key) : nullptr;
  }

  bool m_dry;
  const DiskView* m_base;
  std::map<std::string, Carried> m_carried;
  std::map<std::string, FileIdentity> m_pretended;
  std::set<std::string> m_freed;
  std::map<std::pair<std::string, IdentityKey>, FileIdentity> m_aliases;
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

// The newest run after the one undone (runs[after] of the index) that changed
// the file at path (took it away or saved into it) and is not undone: the run
// to undo first.
std::optional<std::string> LaterChange(const ActionIndex& index, std::size_t after, const fs::path& path) {
  const std::vector<ActionIndex::Run>& runs = index.Runs();
  const std::uint64_t hash = ActionIndex::PathHash(path);
  for (std::size_t i = runs.size(); i-- > after + 1;)
    for (const ActionIndex::Entry& entry : runs[i].Entries) {
      if (entry.PathHash != hash || entry.Outcome != Result::Done || entry.UndoState == UndoState::Done ||
          !(IsMove(entry.Action) || entry.Action == JournalAction::Tag))
        continue;
      JournalActionState action;
      if (index.Load(entry, action) && action.Begin.Path == path) return runs[i].Id;
    }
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
  UndoSteps(Journal& journal, const ActionIndex& index, std::size_t runIndex, const std::set<std::uint32_t>& goneBefore)
      : m_journal(journal), m_index(index), m_runIndex(runIndex), m_goneBefore(goneBefore) {}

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
      if (const auto later = LaterChange(m_index, m_runIndex, action.ResultPath()))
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
  const ActionIndex& m_index;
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

// How many actions are read again from the journal at a time.
constexpr std::size_t kChunkActions = 512;

// Gives the states of entries, read again a chunk at a time, in their order.
void ForEachLoaded(const ActionIndex& index, const std::vector<const ActionIndex::Entry*>& entries,
                   const std::function<bool(JournalActionState&)>& each) {
  for (std::size_t at = 0; at < entries.size(); at += kChunkActions) {
    const std::size_t end = std::min(entries.size(), at + kChunkActions);
    std::vector<JournalActionState> states =
        index.Load(std::vector<const ActionIndex::Entry*>(entries.begin() + at, entries.begin() + end));
    for (JournalActionState& state : states)
      if (!each(state)) return;
  }
}

std::vector<const ActionIndex::Entry*> NewestFirst(const ActionIndex::Run& run) {
  std::vector<const ActionIndex::Entry*> entries;
  entries.reserve(run.Entries.size());
  for (auto it = run.Entries.rbegin(); it != run.Entries.rend(); ++it) entries.push_back(&*it);
  return entries;
}

// The changes of run that made the file at path, newest first: walking back
// from the newest, a move or rename whose result lies at the path takes it back
// to where the file came from; a tag save or mode change at the path the file
// had then is its own; a folder the file lies under and the undo script of its
// folder go with it (their undo removes them only when nothing else is left in
// them).
std::vector<JournalActionState> ChangesOfFile(const ActionIndex& index, const ActionIndex::Run& run,
                                              const fs::path& path) {
  std::vector<JournalActionState> mine;
  fs::path at = path;
  bool moved = false;
  ForEachLoaded(index, NewestFirst(run), [&](JournalActionState& action) {
    const JournalRecord& b = action.Begin;
    switch (b.Action) {
    case JournalAction::Move:
    case JournalAction::DoubleId:
    case JournalAction::Deleted:
    case JournalAction::Trash:
      if (action.ResultPath() == at) {
        at = b.Path;
        moved = true;
        mine.push_back(std::move(action));
      }
      break;
    case JournalAction::Tag:
    case JournalAction::Mode:
      if (b.Path == at) mine.push_back(std::move(action));
      break;
    case JournalAction::Folder: {
      const auto rel = path.lexically_relative(b.Path);
      if (moved && !rel.empty() && *rel.begin() != "..") mine.push_back(std::move(action));
      break;
    }
    case JournalAction::Script:
      if (moved && b.Path.parent_path() == path.parent_path()) mine.push_back(std::move(action));
      break;
    }
    return true;
  });
  return mine;
}

// The actions of the run undone, newest first, a chunk at a time: read again
// from the journal, or (the undo of one file) the few already at hand. The
// states the undo changed before it began (actions cut short, now checked)
// take the place of what the journal said of them.
class ActionFeed {
public:
  ActionFeed(const ActionIndex& index, const ActionIndex::Run& run) : m_index(&index), m_entries(NewestFirst(run)) {}
  explicit ActionFeed(std::vector<JournalActionState> newestFirst) : m_given(std::move(newestFirst)) {}

  bool AtEnd() const { return m_next >= (m_index ? m_entries.size() : m_given.size()); }
  // The next count actions (fewer at the end).
  std::vector<JournalActionState> Next(std::size_t count) {
    std::vector<JournalActionState> states;
    if (!m_index) {
      for (; m_next < m_given.size() && states.size() < count; ++m_next) states.push_back(m_given[m_next]);
      return states;
    }
    const std::size_t end = std::min(m_entries.size(), m_next + count);
    states = m_index->Load(std::vector<const ActionIndex::Entry*>(m_entries.begin() + m_next, m_entries.begin() + end));
    m_next = end;
    for (JournalActionState& state : states)
      if (const auto changed = m_changed.find(state.Begin.N); changed != m_changed.end()) state = changed->second;
    return states;
  }
  // Every action still cut short, as it is now.
  std::vector<JournalActionState> Unfinished() const {
    std::vector<JournalActionState> states;
    if (!m_index) {
      for (const JournalActionState& state : m_given)
        if (state.Outcome == Result::Unfinished) states.push_back(state);
      return states;
    }
    std::vector<const ActionIndex::Entry*> entries;
    for (const ActionIndex::Entry* entry : m_entries)
      if (entry->Outcome == Result::Unfinished) entries.push_back(entry);
    ForEachLoaded(*m_index, entries, [&states](JournalActionState& state) {
      states.push_back(std::move(state));
      return true;
    });
    return states;
  }
  void Replace(const JournalActionState& state) {
    if (m_index) {
      m_changed[state.Begin.N] = state;
      return;
    }
    for (JournalActionState& given : m_given)
      if (given.Begin.N == state.Begin.N) given = state;
  }

private:
  const ActionIndex* m_index = nullptr;
  std::vector<const ActionIndex::Entry*> m_entries;
  std::vector<JournalActionState> m_given;
  std::size_t m_next = 0;
  std::map<std::uint32_t, JournalActionState> m_changed;
};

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

UndoReport JournalUndo::Undo(const std::string& givenRun, bool dryRun, const fs::path& file, const LineSink& sink) {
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
  // The journal is read once, as a stream, and only an index of the actions
  // is kept: the runs before the one undone are passed over, and what the undo
  // needs besides its own run is what later runs did to the same files and
  // what undos of them left. The actions are read again a batch at a time.
  const std::string target = runId.empty() ? m_journal.LastRunId() : runId;
  // The folders the run's actions touched and its folder and undo script
  // actions, gathered as the run is read (the newest run's, without a target).
  std::string gathered;
  std::set<std::string> folders;
  std::vector<std::pair<std::uint32_t, fs::path>> places;
  const auto gather = [&](const JournalRecord& record) {
    if (record.Run != gathered) {
      if (!target.empty() && record.Run != target) return;
      gathered = record.Run;
      folders.clear();
      places.clear();
    }
    folders.insert(record.Path.parent_path().native());
    if (!record.To.empty()) folders.insert(record.To.parent_path().native());
    if (record.Action == JournalAction::Folder || record.Action == JournalAction::Script)
      places.emplace_back(record.N, record.Path);
  };
  ActionIndex index(m_journal);
  std::function<bool(const std::string&)> keep;
  if (!target.empty()) keep = [&target](const std::string& id) { return id == target; };
  const Journal::Contents contents = index.Read(keep, gather);
  report.Damage = contents.Damage;
  const std::vector<ActionIndex::Run>& runs = index.Runs();
  auto found = target.empty() && !runs.empty()
                   ? runs.end() - 1
                   : std::find_if(runs.begin(), runs.end(), [&](const ActionIndex::Run& r) { return r.Id == target; });
  if (found == runs.end()) {
    if (!dryRun) m_journal.Close();
    return report;
  }
  report.Found = true;
  const ActionIndex::Run& run = *found;
  report.Run = run.Id;
  const std::size_t runIndex = static_cast<std::size_t>(found - runs.begin());
  std::optional<ActionFeed> feed;
  // Folders and undo scripts that were gone before this undo began (a script
  // also goes when the moves it names are taken back, which is this undo's doing).
  std::set<std::uint32_t> goneBefore;
  const auto gone = [](const fs::path& path) { return !fs::exists(fs::symlink_status(path)); };
  if (!file.empty()) {
    std::vector<JournalActionState> mine = ChangesOfFile(index, run, file);
    if (mine.empty()) {
      report.FileFound = false;
      if (!dryRun) m_journal.Close();
      return report;
    }
    folders.clear();
    for (const JournalActionState& action : mine) {
      folders.insert(action.Begin.Path.parent_path().native());
      if (!action.Begin.To.empty()) folders.insert(action.Begin.To.parent_path().native());
      if ((action.Begin.Action == JournalAction::Folder || action.Begin.Action == JournalAction::Script) &&
          action.Outcome == Result::Done && action.UndoState == UndoState::None && gone(action.Begin.Path))
        goneBefore.insert(action.Begin.N);
    }
    feed.emplace(std::move(mine));
  } else {
    if (gathered != run.Id) {
      // The run's own records were not the last begun: they are gathered again.
      gathered = run.Id;
      folders.clear();
      places.clear();
      ForEachLoaded(index, NewestFirst(run), [&](JournalActionState& action) {
        gather(action.Begin);
        return true;
      });
    }
    std::map<std::uint32_t, const ActionIndex::Entry*> byNumber;
    for (const auto& [n, path] : places) byNumber[n] = nullptr;
    for (const ActionIndex::Entry& entry : run.Entries)
      if (const auto it = byNumber.find(entry.N); it != byNumber.end()) it->second = &entry;
    for (const auto& [n, path] : places) {
      const ActionIndex::Entry* entry = byNumber[n];
      if (entry && entry->Outcome == Result::Done && entry->UndoState == UndoState::None && gone(path))
        goneBefore.insert(n);
    }
    feed.emplace(index, run);
  }
  places.clear();

  // The lines go to the sink (or into the report) a batch at a time, once
  // nothing can change them any more.
  std::vector<UndoLine> lines;
  const auto hand = [&] {
    if (!file.empty()) KeepSharedPlaces(report);
    for (UndoLine& line : report.Lines) {
      if (sink) {
        sink(std::move(line));
      } else {
        lines.push_back(std::move(line));
      }
    }
    report.Lines.clear();
  };

  if (!dryRun) {
    std::vector<JournalActionState> cutShort = feed->Unfinished();
    std::vector<JournalActionState*> pointers;
    for (JournalActionState& action : cutShort) pointers.push_back(&action);
    for (UndoLine& line : Recover(pointers, false)) report.Lines.push_back(std::move(line));
    for (const JournalActionState& action : cutShort) feed->Replace(action);
    hand();
    // Saves, moves and script rewrites cut short by a kill (of the run or of
    // an undo of it) leave their hidden temporary files beside the files they
    // stood for; they go first, as a start would remove them (only our own
    // names, none a running save holds), so that no folder is kept by them.
    for (const std::string& folder : folders) RemoveStaleTempFiles(fs::path(folder));
  }
  folders.clear();

  DiskView disk(dryRun);
  for (const ActionIndex::Run& each : runs) {
    std::vector<const ActionIndex::Entry*> undone;
    for (const ActionIndex::Entry& entry : each.Entries)
      if (entry.UndoState == UndoState::Done && (entry.Action == JournalAction::Tag || IsMove(entry.Action)))
        undone.push_back(&entry);
    ForEachLoaded(index, undone, [&disk](JournalActionState& action) {
      disk.Learn(action);
      return true;
    });
  }
  UndoSteps steps(m_journal, index, runIndex, goneBefore);
  if (dryRun) {
    while (!feed->AtEnd()) {
      for (JournalActionState& action : feed->Next(kChunkActions)) steps.Step(action, disk, report, nullptr);
      hand();
    }
    if (!sink) report.Lines = std::move(lines);
    return report;
  }
  // Each batch is planned first as a dry run would see it (the plan pretends,
  // over what the batches before it made): the reversals it plans are written
  // down together, then the batch is made.
  UndoReport planned;
  ReversalBatch batch(m_journal);
  std::vector<JournalActionState> chunk;
  std::size_t it = 0;
  while (report.Error.isEmpty()) {
    if (chunk.size() - it < kChunkActions && !feed->AtEnd()) {
      chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(it));
      it = 0;
      for (JournalActionState& action : feed->Next(kChunkActions)) chunk.push_back(std::move(action));
    }
    if (it == chunk.size()) break;
    DiskView plan(true, &disk);
    std::vector<const JournalActionState*> announce;
    std::size_t end = it;
    for (; end < chunk.size() && announce.size() < kBatchActions; ++end) {
      if (steps.Step(chunk[end], plan, planned, nullptr)) announce.push_back(&chunk[end]);
      planned.Lines.clear();
    }
    if (auto error = batch.Announce(announce)) {
      report.Error = *error;
      break;
    }
    batch.OpenSaves();
    for (; it != end && report.Error.isEmpty(); ++it) steps.Step(chunk[it], disk, report, &batch);
    steps.CompleteRestores(batch, disk, report);
    batch.Finish();
    hand();
  }
  m_journal.Close();
  hand();
  if (!sink) report.Lines = std::move(lines);
  return report;
}
