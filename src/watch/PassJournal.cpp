// The changes written down are those of every kind a pass makes to a user's
// file: tag save, move, move into "Deleted" or the trash,
// folder and undo script made, permissions cleared. The old tag bytes are
// stored before a tag save; the records of a batch's saves and those bytes reach
// the disk before the batch changes any file; the rest reaches it when the pass
// ends.

#include "watch/PassJournal.h"

#include "engine/SongAnalyser.h"
#include "journal/JournalUndo.h"
#include "journal/UndoScript.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "readers/ReplacementFile.h"
#include "watch/ErrorLog.h"
#include "watch/Host.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// How many passes the window's log can still name a run for.
constexpr std::size_t kPassesRemembered = 4096;

// How many undo scripts are kept open at once. The files of a folder come one
// after the other, so a few serve a pass; a pass over many folders does not
// hold a descriptor for each.
constexpr std::size_t kOpenScriptsKept = 16;

} // namespace

PassJournal::PassJournal(Host& host, ErrorLog& errors, std::unique_ptr<Journal> journal, const QString& version)
    : m_host(host), m_errors(errors), m_journal(std::move(journal)), m_version(version) {}

PassJournal::~PassJournal() = default;

void PassJournal::WatchTagSaves(SongAnalyser& engine) {
  if (!On()) return;
  engine.BeforeTagSave = [this](const SongAnalyser::TagSaveNote& note) {
    QString error;
    if (const auto failed = OpenJournal()) error = *failed;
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
      m_tagAction = Begin(save, &error);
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
      m_errors.Failure(m_journal->Folder(),
                       QStringLiteral("The journal of changes cannot be written, so no tag is saved: ") + error);
      return false;
    }
    return true;
  };
  engine.AfterTagSave = [this](bool saved) { m_tagSaved = saved ? 1 : 0; };
}

void PassJournal::Recover() {
  if (!On()) return;
  // A damaged line is skipped wherever the journal is read; it is named once.
  // Read as a stream: only the damaged lines are kept.
  const Journal::Contents all = m_journal->Read([](JournalRecord&&, std::size_t) {});
  if (!all.DamagedLines.empty()) {
    const Journal::DamagedLine& first = all.DamagedLines.front();
    QString text = QStringLiteral("The journal of changes has a damaged line, which is skipped: line %1 of \"%2\" (%3)")
                       .arg(first.Line)
                       .arg(QString::fromLocal8Bit(m_journal->FilePath().c_str()), first.Why);
    if (all.DamagedLines.size() > 1)
      text +=
          QStringLiteral(", and %1 more ('sorvanto history --check' names them all)").arg(all.DamagedLines.size() - 1);
    m_host.WriteLog(LogState::Error, text);
  }
  RecoverCutShort();
}

void PassJournal::RecoverCutShort() {
  if (!On()) return;
  const Journal::Contents since = m_journal->ReadSinceLastEnd();
  if (since.Missing) return;
  bool cutShort = false;
  for (const JournalRun& run : CollectRuns(since.Records))
    for (const JournalActionState& action : run.Actions)
      if (action.Outcome == JournalActionState::Result::Unfinished) cutShort = true;
  if (!cutShort) return;
  if (const auto error = m_journal->Open()) {
    m_host.WriteLog(LogState::Error, QStringLiteral("The journal of changes cannot be opened: ") + *error);
    return;
  }
  JournalUndo undo(*m_journal);
  for (const UndoLine& line : undo.RecoverUnfinished()) m_host.WriteLog(LogState::Startup, line.Text);
  m_journal->Close();
}

void PassJournal::PassBegin(const std::string& by) {
  ++m_pass;
  ForgetKnown();
  if (On()) m_journal->BeginRun(by, m_version.toStdString());
}

void PassJournal::ForgetKnown() {
  m_knownScripts.clear();
  m_knownFolders.clear();
  m_openScripts.clear();
}

std::optional<QString> PassJournal::OpenJournal() {
  if (m_journal->IsOpen()) return std::nullopt;
  // A script opened before the lock was taken may have been rewritten by an
  // undo that held it: it is opened again when next wanted.
  m_openScripts.clear();
  return m_journal->Open();
}

void PassJournal::PassEnd() {
  m_openScripts.clear();
  if (!On() || !m_journal->IsOpen()) return;
  if (m_journal->RunHasActions()) {
    m_passRuns[m_pass] = m_journal->CurrentRun();
    while (m_passRuns.size() > kPassesRemembered) m_passRuns.erase(m_passRuns.begin());
  }
  m_journal->EndRun();
  m_journal->Close(); // syncs what the pass wrote and gives up the lock
}

std::string PassJournal::RunOfPass(std::uint64_t pass) const {
  const auto found = m_passRuns.find(pass);
  return found == m_passRuns.end() ? std::string() : found->second;
}

std::optional<std::uint32_t> PassJournal::Begin(JournalRecord record, QString* error) {
  if (const auto failed = OpenJournal()) {
    *error = *failed;
    return std::nullopt;
  }
  return m_journal->Begin(std::move(record), error);
}

void PassJournal::Done(std::uint32_t action, const FileIdentity& after) { m_journal->Done(action, after); }

void PassJournal::DoneUnchanged(std::uint32_t action) { m_journal->DoneUnchanged(action); }

void PassJournal::Failed(std::uint32_t action, const QString& why) { m_journal->Failed(action, why); }

std::optional<QString> PassJournal::MoveRecorded(JournalRecord what, const fs::path& source, const fs::path& target) {
  std::optional<std::uint32_t> n;
  if (On()) {
    what.Path = source;
    what.To = target;
    what.Before = FileIdentity::Of(source);
    QString error;
    n = Begin(std::move(what), &error);
    if (!n) return QStringLiteral("the journal of changes cannot be written: ") + error;
  }
  bool copied = false;
  const auto failed = MoveFileNoReplace(source, target, &copied);
  // The folder may have gone since it was made or found (the user removed
  // it): the next file bound for it makes it again.
  if (failed) m_knownFolders.erase(target.parent_path());
  if (n) {
    if (failed) {
      m_journal->Failed(*n, *failed);
    } else {
      // A rename keeps the inode, the size and the time; only a copy is new.
      if (copied)
        m_journal->Done(*n, FileIdentity::Of(target));
      else
        m_journal->DoneUnchanged(*n);
    }
  }
  return failed;
}

std::optional<QString> PassJournal::TrashRecorded(const fs::path& file, bool rest) {
  if (!On()) return DeleteToRecycleBin(file);
  JournalRecord what;
  what.Action = JournalAction::Trash;
  what.Path = file;
  what.Before = FileIdentity::Of(file);
  what.Rest = rest;
  QString error;
  const auto n = Begin(std::move(what), &error);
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

void PassJournal::ClearAttributesRecorded(const fs::path& file) {
  struct stat st {};
  if (!On()) {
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
  const auto n = Begin(std::move(what), &error);
  if (!n) {
    m_errors.Failure(m_journal->Folder(), QStringLiteral("The journal of changes cannot be written: ") + error);
    return;
  }
  ClearAttributes(file);
  m_journal->Done(*n, FileIdentity::Of(file));
}

std::optional<QString> PassJournal::MakeFolderRecorded(const fs::path& folderIn) {
  std::error_code ec;
  const fs::path folder = folderIn.has_filename() ? folderIn : folderIn.parent_path();
  if (m_knownFolders.count(folder) != 0) return std::nullopt;
  if (fs::is_directory(folder, ec)) {
    m_knownFolders.insert(folder);
    return std::nullopt;
  }
  if (On()) {
    // One level at a time, outermost first, each written down: an undo removes
    // exactly the folders the run made, innermost first.
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      JournalRecord made;
      made.Action = JournalAction::Folder;
      made.Path = *it;
      QString error;
      const auto n = Begin(made, &error);
      if (!n) return QStringLiteral("the journal of changes cannot be written: ") + error;
      if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        m_journal->Failed(*n, why);
        return why;
      }
      m_journal->Done(*n, FileIdentity::Of(*it));
    }
  }
  fs::create_directories(folder, ec);
  if (fs::is_directory(folder)) {
    m_knownFolders.insert(folder);
    return std::nullopt;
  }
  return ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("Not a directory");
}

std::optional<QString> PassJournal::RewriteRecorded(const fs::path& file, std::span<const std::uint8_t> oldBytes,
                                                    std::span<const std::uint8_t> newBytes) {
  std::optional<std::uint32_t> n;
  if (On()) {
    QString error;
    if (const auto failed = OpenJournal()) error = *failed;
    std::optional<std::string> hash;
    if (error.isEmpty()) hash = m_journal->StoreTag(oldBytes, &error);
    if (hash) {
      JournalRecord save;
      save.Action = JournalAction::Tag;
      save.Path = file;
      save.Format = "text";
      save.Offset = 0;
      save.OldHash = *hash;
      save.OldSize = static_cast<std::int64_t>(oldBytes.size());
      save.Before = FileIdentity::Of(file);
      n = Begin(save, &error);
    }
    // The record and the old bytes reach the disk before the file changes.
    if (n) {
      if (const auto failed = m_journal->Sync()) {
        error = *failed;
        m_journal->Failed(*n, error);
        n.reset();
      }
    }
    if (!n) return QStringLiteral("the journal of changes cannot be written: ") + error;
  }
  ReplacementFile out;
  const bool written = out.Create(file) && out.Write(newBytes) && out.Commit();
  const QString why = written ? QString() : QString::fromLocal8Bit(std::strerror(errno));
  if (n) {
    if (written) {
      m_journal->Done(*n, FileIdentity::Of(file));
    } else {
      m_journal->Failed(*n, why);
    }
  }
  if (!written) return why;
  return std::nullopt;
}

UndoScript* PassJournal::OpenUndoScript(const fs::path& folder, QString* error) {
  const QString caption = QStringLiteral("Sorvanto Version ") + m_version;
  const fs::path path = folder / UndoScript::FileName;
  if (const auto open = m_openScripts.find(path); open != m_openScripts.end()) return open->second.get();
  std::optional<std::uint32_t> n;
  // The files of a folder come one after the other: its script is looked for
  // once a pass.
  if (On() && m_knownScripts.count(path) == 0 && !fs::exists(fs::symlink_status(path))) {
    JournalRecord made;
    made.Action = JournalAction::Script;
    made.Path = path;
    QString why;
    n = Begin(made, &why);
    if (!n) {
      *error = QStringLiteral("the journal of changes cannot be written: ") + why;
      return nullptr;
    }
  }
  std::unique_ptr<UndoScript> script;
  try {
    script = std::make_unique<UndoScript>(folder, caption);
  } catch (const std::runtime_error& e) {
    // A folder that cannot take its script (read-only, full) is the failure of
    // the file bound for it, not of the watch.
    *error = QStringLiteral("the undo script cannot be written: ") + QString::fromLocal8Bit(e.what());
    if (n) m_journal->Failed(*n, QString::fromLocal8Bit(e.what()));
    return nullptr;
  }
  if (n) m_journal->Done(*n, FileIdentity::Of(path));
  if (On()) m_knownScripts.insert(path);
  UndoScript* const kept = script.get();
  if (m_openScripts.size() >= kOpenScriptsKept) m_openScripts.clear();
  m_openScripts[path] = std::move(script);
  return kept;
}

void PassJournal::GuardSaves(SaveBatch& saves) {
  saves.BeforeCommit = [this] { return SyncBeforeSaves(); };
  saves.FlushStarting = [this] {
    if (On()) m_journal->StartWriteback();
  };
}

bool PassJournal::SyncBeforeSaves() {
  if (!On() || !m_journal->IsOpen()) return true;
  if (const auto error = m_journal->Sync()) {
    m_errors.Failure(m_journal->Folder(),
                     QStringLiteral("The journal of changes cannot be written, so no tag is saved: ") + *error);
    return false;
  }
  return true;
}

void PassJournal::ExpectTagSave() {
  m_tagAction.reset();
  m_tagSaved = -1;
}

std::optional<std::uint32_t> PassJournal::RecordTagOutcome(const fs::path& file, const QString& errorText) {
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

void PassJournal::RecordBatchOutcome(std::uint32_t action, const fs::path& file,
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

void PassJournal::Undo(const std::string& run,
                       const std::function<void(const fs::path& file, const std::string& signature)>& putBack,
                       const fs::path& file) {
  const QString id = QString::fromStdString(run);
  const QString name = PathToText(file);
  if (!On()) {
    m_host.WriteLog(LogState::Error, QStringLiteral("Undo of run %1: this watch keeps no journal").arg(id));
    return;
  }
  // The undo rewrites scripts and removes folders: what this pass knew of them
  // is looked at anew.
  ForgetKnown();
  JournalUndo undo(*m_journal);
  // The plan's counts are all it needs.
  const UndoReport plan = undo.Undo(run, true, file, [](UndoLine&&) {});
  if (!plan.Found) {
    m_host.WriteLog(LogState::Error, QStringLiteral("Undo: run %1 is not in the journal").arg(id));
    return;
  }
  if (!plan.FileFound) {
    m_host.WriteLog(LogState::Error, QStringLiteral("Undo: run %1 did not file \"%2\"").arg(id, name));
    return;
  }
  if (plan.Undone == 0) {
    m_host.WriteLog(LogState::Ok, file.empty()
                                      ? QStringLiteral("Undo: run %1 has nothing left to take back").arg(id)
                                      : QStringLiteral("Undo: \"%1\" has nothing left to take back").arg(name));
    return;
  }
  QString question = file.empty() ? QStringLiteral(
                                        "Undo run %1?\n\n%2 change(s) would be taken back: files moved back to where "
                                        "they came from, their old names and tags given back.")
                                        .arg(id)
                                        .arg(plan.Undone)
                                  : QStringLiteral(
                                        "Undo \"%1\" (run %2)?\n\n%3 change(s) would be taken back: the file moved "
                                        "back to where it came from, its old name and tags given back.")
                                        .arg(name, id)
                                        .arg(plan.Undone);
  if (plan.Skipped > 0)
    question += QStringLiteral("\n%1 change(s) cannot be taken back (the files changed since) and stay as they are.")
                    .arg(plan.Skipped);
  if (!m_host.ConfirmUndo(question)) return;

  std::set<fs::path> restored;
  const UndoReport report = undo.Undo(run, false, file, [this, &restored](UndoLine&& line) {
    if (line.Result == UndoLine::Outcome::AlreadyUndone) return;
    const bool ok = line.Result == UndoLine::Outcome::Undone || line.Result == UndoLine::Outcome::Checked;
    m_host.WriteLog(ok ? LogState::Ok : LogState::Error, QStringLiteral("Undo: ") + line.Text);
    if (line.Result == UndoLine::Outcome::Undone && !line.Restored.empty()) restored.insert(line.Restored);
  });
  if (!report.Error.isEmpty()) m_host.WriteLog(LogState::Error, QStringLiteral("Undo: ") + report.Error);
  // The files put back, each as it looks once the undo is over (its old tag
  // goes back after its move).
  for (const fs::path& back : restored) {
    const std::string signature = EntrySignature(back);
    if (signature.empty()) continue;
    putBack(back, signature);
  }
  m_host.WriteLog(
      report.Skipped == 0 ? LogState::Ok : LogState::Error,
      (file.empty()
           ? QStringLiteral("Undo of run %1: %2 change(s) taken back, %3 left as they are").arg(id)
           : QStringLiteral("Undo of \"%1\" (run %2): %3 change(s) taken back, %4 left as they are").arg(name, id))
          .arg(report.Undone)
          .arg(report.Skipped));
}
