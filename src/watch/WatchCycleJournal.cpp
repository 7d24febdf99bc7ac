// The journal's part of the watch: each pass that changes anything is a run of
// the journal, and every change the pass makes to a user's file (tag save, move,
// Double ID rename, move into "Deleted" or the trash, folder and undo script
// made, permissions cleared) is written down before it is made and once more
// when it is done or has failed. The old tag bytes are stored before a tag
// save; the records of a batch's saves and those bytes reach the disk before
// the batch changes any file; the rest reaches it when the pass ends. At start
// the actions a kill cut short are looked at and written down, and the window
// can undo a run.

#include "watch/WatchCycle.h"

#include "bytes/SaveBatch.h"
#include "engine/SongAnalyser.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "journal/JournalUndo.h"
#include "journal/UndoScript.h"

#include <cstring>
#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// How many passes the window's log can still name a run for.
constexpr std::size_t kPassesRemembered = 4096;

} // namespace

void WatchCycle::ConnectJournal() {
  // SORVANTO_NO_JOURNAL=1 turns it off as Journaling does (the benchmarks
  // compare the two).
  if (qEnvironmentVariableIntValue("SORVANTO_NO_JOURNAL") == 1) Journaling = false;
  if (!Journaling || DryRun) return;
  m_journal = std::make_unique<Journal>(JournalFolder.empty() ? Journal::DefaultFolder() : JournalFolder);
  Engine->BeforeTagSave = [this](const SongAnalyser::TagSaveNote& note) {
    if (!JournalOn()) return true;
    QString error;
    if (!m_journal->IsOpen()) {
      if (const auto failed = m_journal->Open()) error = *failed;
    }
    std::optional<std::string> hash;
    if (error.isEmpty()) hash = m_journal->StoreTag(note.OldBytes, &error);
    if (hash) {
      JournalRecord save;
      save.Action = JournalAction::Tag;
      save.Path = note.File;
      save.Format = note.Format;
      save.Offset = note.Offset;
      save.OldHash = *hash;
      save.OldSize = static_cast<std::int64_t>(note.OldBytes.size());
      save.Before = note.Read ? FileIdentity::Of(note.Info) : FileIdentity::Of(note.File);
      m_tagAction = JournalBegin(save, &error);
    }
    // Outside a batch the save follows at once: its record and the old bytes
    // reach the disk first.
    if (m_tagAction && SaveBatch::Active() == nullptr) {
      if (const auto failed = m_journal->Sync()) {
        error = *failed;
        m_journal->Failed(*m_tagAction, error);
        m_tagAction.reset();
      }
    }
    if (!m_tagAction) {
      WriteErrorOnce(m_journal->Folder(), QStringLiteral("The journal of changes cannot be written, so no tag is saved: ") + error);
      return false;
    }
    return true;
  };
  Engine->AfterTagSave = [this](bool saved) { m_tagSaved = saved ? 1 : 0; };
}

void WatchCycle::RecoverJournal() {
  if (!JournalOn()) return;
  const Journal::Contents since = m_journal->ReadSinceLastEnd();
  if (since.Missing) return;
  bool cutShort = false;
  for (const JournalRun& run : CollectRuns(since.Records))
    for (const JournalActionState& action : run.Actions)
      if (action.Outcome == JournalActionState::Result::Unfinished) cutShort = true;
  if (!cutShort) return;
  if (const auto error = m_journal->Open()) {
    WriteLog(LogState::Error, QStringLiteral("The journal of changes cannot be opened: ") + *error);
    return;
  }
  JournalUndo undo(*m_journal);
  for (const UndoLine& line : undo.RecoverUnfinished()) WriteLog(LogState::Startup, line.Text);
  m_journal->Close();
}

void WatchCycle::JournalPassBegin() {
  ++m_pass;
  m_knownScripts.clear();
  if (JournalOn()) m_journal->BeginRun("watch", ProgramVersion.toStdString());
}

void WatchCycle::JournalPassEnd() {
  if (!JournalOn() || !m_journal->IsOpen()) return;
  if (m_journal->RunHasActions()) {
    m_passRuns[m_pass] = m_journal->CurrentRun();
    while (m_passRuns.size() > kPassesRemembered) m_passRuns.erase(m_passRuns.begin());
  }
  m_journal->EndRun();
  m_journal->Close(); // syncs what the pass wrote and gives up the lock
}

std::string WatchCycle::RunOfPass(std::uint64_t pass) const {
  const auto found = m_passRuns.find(pass);
  return found == m_passRuns.end() ? std::string() : found->second;
}

std::optional<std::uint32_t> WatchCycle::JournalBegin(JournalRecord record, QString* error) {
  if (!m_journal->IsOpen()) {
    if (const auto failed = m_journal->Open()) {
      *error = *failed;
      return std::nullopt;
    }
  }
  return m_journal->Begin(std::move(record), error);
}

std::optional<QString> WatchCycle::MoveRecorded(JournalRecord what, const fs::path& source, const fs::path& target) {
  std::optional<std::uint32_t> n;
  FileIdentity before;
  if (JournalOn()) {
    what.Path = source;
    what.To = target;
    what.Before = before = FileIdentity::Of(source);
    QString error;
    n = JournalBegin(std::move(what), &error);
    if (!n) return QStringLiteral("the journal of changes cannot be written: ") + error;
  }
  bool copied = false;
  const auto failed = MoveFileNoReplace(source, target, &copied);
  if (n) {
    if (failed) {
      m_journal->Failed(*n, *failed);
    } else {
      // A rename keeps the inode, the size and the time; only a copy is new.
      m_journal->Done(*n, copied ? FileIdentity::Of(target) : before);
    }
  }
  return failed;
}

std::optional<QString> WatchCycle::TrashRecorded(const fs::path& file, bool rest) {
  if (!JournalOn()) return DeleteToRecycleBin(file);
  JournalRecord what;
  what.Action = JournalAction::Trash;
  what.Path = file;
  what.Before = FileIdentity::Of(file);
  what.Rest = rest;
  QString error;
  const auto n = JournalBegin(std::move(what), &error);
  if (!n) return QStringLiteral("the journal of changes cannot be written: ") + error;
  fs::path where;
  fs::path info;
  const auto failed = DeleteToRecycleBin(file, &where, &info);
  if (failed) {
    m_journal->Failed(*n, *failed);
  } else {
    m_journal->Done(*n, FileIdentity::Of(where), where, info);
  }
  return failed;
}

void WatchCycle::ClearAttributesRecorded(const fs::path& file) {
  struct stat st {};
  if (!JournalOn()) {
    ClearAttributes(file);
    return;
  }
  // Only a file its owner cannot write has anything cleared.
  if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return;
  JournalRecord what;
  what.Action = JournalAction::Mode;
  what.Path = file;
  what.Before = FileIdentity::Of(file);
  what.OldMode = static_cast<std::uint32_t>(st.st_mode & 07777);
  QString error;
  const auto n = JournalBegin(std::move(what), &error);
  if (!n) {
    WriteErrorOnce(m_journal->Folder(), QStringLiteral("The journal of changes cannot be written: ") + error);
    return;
  }
  ClearAttributes(file);
  m_journal->Done(*n, FileIdentity::Of(file));
}

std::unique_ptr<UndoScript> WatchCycle::OpenUndoScript(const fs::path& folder) {
  const QString caption = QStringLiteral("Sorvanto Version ") + ProgramVersion;
  const fs::path path = folder / UndoScript::FileName;
  std::optional<std::uint32_t> n;
  // The files of a folder come one after the other: its script is looked for
  // once a pass.
  if (JournalOn() && m_knownScripts.count(path) == 0 && !fs::exists(fs::symlink_status(path))) {
    JournalRecord made;
    made.Action = JournalAction::Script;
    made.Path = path;
    QString error;
    n = JournalBegin(made, &error);
    if (!n) {
      WriteErrorOnce(m_journal->Folder(), QStringLiteral("The journal of changes cannot be written: ") + error);
      return nullptr;
    }
  }
  auto script = std::make_unique<UndoScript>(folder, caption);
  if (n) m_journal->Done(*n, FileIdentity::Of(path));
  if (JournalOn()) m_knownScripts.insert(path);
  return script;
}

bool WatchCycle::SyncJournalBeforeSaves() {
  if (!JournalOn() || !m_journal->IsOpen()) return true;
  if (const auto error = m_journal->Sync()) {
    WriteErrorOnce(m_journal->Folder(), QStringLiteral("The journal of changes cannot be written, so no tag is saved: ") + *error);
    return false;
  }
  return true;
}

std::optional<std::uint32_t> WatchCycle::RecordTagOutcome(const fs::path& file, const QString& errorText) {
  if (!m_tagAction) return std::nullopt;
  const std::uint32_t n = *m_tagAction;
  m_tagAction.reset();
  if (m_tagSaved != 1) {
    m_journal->Failed(n, errorText.isEmpty() ? QStringLiteral("not saved") : errorText);
  } else if (SaveBatch::Active() != nullptr) {
    return n; // its batch decides
  } else {
    m_journal->Done(n, FileIdentity::Of(file));
  }
  return std::nullopt;
}

void WatchCycle::RecordBatchOutcome(std::uint32_t action, const fs::path& file,
                                    const std::vector<SaveBatch::Outcome>& outcomes) {
  int error = 0;
  for (const SaveBatch::Outcome& outcome : outcomes)
    if (outcome.Target == file) error = outcome.Error;
  if (error != 0) {
    m_journal->Failed(action, QString::fromLocal8Bit(std::strerror(error)));
  } else {
    m_journal->Done(action, FileIdentity::Of(file));
  }
}

void WatchCycle::UndoRun(const std::string& run) {
  if (m_tickRunning) {
    m_pendingUndos.push_back(run);
    return;
  }
  RunUndo(run);
}

void WatchCycle::RunUndo(const std::string& run) {
  const QString id = QString::fromStdString(run);
  if (!JournalOn()) {
    WriteLog(LogState::Error, QStringLiteral("Undo of run %1: this watch keeps no journal").arg(id));
    return;
  }
  JournalUndo undo(*m_journal);
  const UndoReport plan = undo.Undo(run, true);
  if (!plan.Found) {
    WriteLog(LogState::Error, QStringLiteral("Undo: run %1 is not in the journal").arg(id));
    return;
  }
  if (plan.Undone == 0) {
    WriteLog(LogState::Ok, QStringLiteral("Undo: run %1 has nothing left to take back").arg(id));
    return;
  }
  QString question = QStringLiteral("Undo run %1?\n\n%2 change(s) would be taken back: files moved back to where "
                                    "they came from, their old names and tags given back.")
                         .arg(id)
                         .arg(plan.Undone);
  if (plan.Skipped > 0)
    question += QStringLiteral("\n%1 change(s) cannot be taken back (the files changed since) and stay as they are.")
                    .arg(plan.Skipped);
  if (!m_host.ConfirmUndo(question)) return;

  const UndoReport report = undo.Undo(run, false);
  if (!report.Error.isEmpty()) WriteLog(LogState::Error, QStringLiteral("Undo: ") + report.Error);
  std::set<fs::path> restored;
  for (const UndoLine& line : report.Lines) {
    if (line.Result == UndoLine::Outcome::AlreadyUndone) continue;
    const bool ok = line.Result == UndoLine::Outcome::Undone || line.Result == UndoLine::Outcome::Checked;
    WriteLog(ok ? LogState::Ok : LogState::Error, QStringLiteral("Undo: ") + line.Text);
    if (line.Result == UndoLine::Outcome::Undone && !line.Restored.empty()) restored.insert(line.Restored);
  }
  // Put back into the incoming folder, a file is not filed again at once: it
  // is left alone until it changes. (Taken once the undo is over: its old tag
  // goes back after its move.)
  for (const fs::path& file : restored) {
    const std::string signature = EntrySignature(file);
    if (signature.empty()) continue;
    m_leftAlone[file] = signature;
    m_putBack[file] = signature;
  }
  WriteLog(report.Skipped == 0 ? LogState::Ok : LogState::Error,
           QStringLiteral("Undo of run %1: %2 change(s) taken back, %3 left as they are")
               .arg(id)
               .arg(report.Undone)
               .arg(report.Skipped));
}
