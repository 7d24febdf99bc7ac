#include "watch/WatchCycle.h"

#include "bytes/TempFile.h"

#include "engine/SongAnalyser.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "settings/Settings.h"
#include "watch/DryRunPlan.h"
#include "watch/FileDisposition.h"
#include "watch/PassJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <exception>

namespace fs = std::filesystem;

WatchCycle::WatchCycle(Host& host, const CheckedSettings& settings, QObject* parent)
    : QObject(parent),
      m_host(host),
      m_settings(settings),
      m_errors(host),
      m_journal(std::make_unique<PassJournal>(host, m_errors, nullptr, QString())) {
  ListFolders = CleanupListFolders();
  WalkEveryTick = qEnvironmentVariableIntValue("SORVANTO_WALK_EVERY_TICK") == 1;
  m_timer.setInterval(1000);
  connect(&m_timer, &QTimer::timeout, this, &WatchCycle::Tick);
  m_timer.start();
}

WatchCycle::~WatchCycle() = default;

void WatchCycle::ReadTotals() {
  auto total = [](const QString& name) -> quint32 {
    const QString text = ReadSettingsString(name);
    bool ok = false;
    const quint32 value = text.trimmed().toUInt(&ok);
    return ok ? value : 0; // missing or unreadable: start at 0
  };
  MBProcessed = total(QStringLiteral("MBProcessed"));
  FilesProcessed = total(QStringLiteral("FilesProcessed"));
}

void WatchCycle::Startup() {
  if (m_startupDone) return;
  Engine = std::make_unique<SongAnalyser>();
  // The MPEG reader asks its read-error question and lets events run through us.
  Engine->ConnectUserInterface(
      [this](const fs::path& fileName) { return static_cast<int>(m_host.AnswerReadError(PathToText(fileName))); },
      [this] { LetEventsRun(); });
  m_stopRequested = false;
  ProgramVersion = GetFileVersionText("/proc/self/exe");
  emit CaptionChanged(QStringLiteral("Sorvanto Version ") + ProgramVersion);
  if (!Engine->LoadCleanupLists(ListFolders)) m_host.ShowMessage(QStringLiteral("RemoveList not found!!"));
  // The settings come read and checked, overrides applied; a dry run makes no
  // processed folder.
  if (!DryRun && !m_settings.ProcessedDir.empty()) {
    std::error_code ec;
    fs::create_directories(m_settings.ProcessedDir, ec); // a failure is not reported
  }
  WriteLog(LogState::Startup, QStringLiteral("MP3BraskEngine successfully enabled"));
  WriteLog(LogState::Startup, QStringLiteral("==================================="));
  WriteLog(LogState::Startup, QStringLiteral("standby..."));
  TellFolders();
  // SORVANTO_NO_JOURNAL=1 turns it off as Journaling does (the benchmarks
  // compare the two).
  if (qEnvironmentVariableIntValue("SORVANTO_NO_JOURNAL") == 1) Journaling = false;
  std::unique_ptr<Journal> journal;
  if (Journaling && !DryRun)
    journal = std::make_unique<Journal>(JournalFolder.empty() ? Journal::DefaultFolder() : JournalFolder);
  m_journal = std::make_unique<PassJournal>(m_host, m_errors, std::move(journal), ProgramVersion);
  m_journal->WatchTagSaves(*Engine);
  if (DryRun) m_plan = std::make_unique<DryRunPlan>(m_host);
  m_disposition = std::make_unique<FileDisposition>(m_host, m_settings, *Engine, *m_journal, m_errors, m_leftAlone,
                                                    m_plan.get(), FilesProcessed, MBProcessed);
  // The artists the library holds, kept beside the journal.
  const fs::path knownNames =
      (JournalFolder.empty() ? Journal::DefaultFolder() : JournalFolder) / KnownNames::kFileName;
  Engine->Library.Load(knownNames);
  if (!DryRun) m_disposition->LearnNamesInto(knownNames);
  m_disposition->UseCorrections(knownNames.parent_path() / CorrectionsFile::kFileName);
  if (!DryRun) {
    // The journal first: a move cut short may have left a copy that is kept.
    m_journal->Recover();
    RemoveLeftoverTemporaryFiles();
  }
  m_startupDone = true;
}

void WatchCycle::TellFolders() {
  if (m_settings.CheckDir.empty() || m_settings.ProcessedDir.empty()) return;
  // An incoming folder that is not there yet is made, as the processed one is:
  // a new user's downloads go into it.
  std::error_code ec;
  if (!fs::is_directory(m_settings.CheckDir, ec)) {
    if (DryRun) {
      WriteLog(LogState::Error,
               QStringLiteral("The incoming folder \"%1\" does not exist.").arg(PathToText(m_settings.CheckDir)));
    } else if (fs::create_directories(m_settings.CheckDir, ec); ec) {
      WriteLog(LogState::Error, QStringLiteral("The incoming folder \"%1\" does not exist and cannot be made: %2")
                                    .arg(PathToText(m_settings.CheckDir), QString::fromLocal8Bit(ec.message())));
    } else {
      WriteLog(
          LogState::Startup,
          QStringLiteral("The incoming folder \"%1\" did not exist: made it.").arg(PathToText(m_settings.CheckDir)));
    }
  }
  WriteLog(LogState::Startup, QStringLiteral("Watching \"%1\", filing into \"%2\".")
                                  .arg(PathToText(m_settings.CheckDir), PathToText(m_settings.ProcessedDir)));
}

void WatchCycle::FreeEngine() {
  m_disposition.reset();
  Engine.reset();
}

std::uint64_t WatchCycle::CurrentPass() const { return m_journal->Pass(); }

std::string WatchCycle::RunOfPass(std::uint64_t pass) const { return m_journal->RunOfPass(pass); }

void WatchCycle::UndoRun(const std::string& run) { UndoFile(run, {}); }

void WatchCycle::UndoFile(const std::string& run, const fs::path& file) {
  if (m_tickRunning) {
    m_pendingUndos.emplace_back(run, file);
    return;
  }
  RunUndo(run, file);
}

void WatchCycle::RunUndo(const std::string& run, const fs::path& file) {
  // Put back into the incoming folder, a file is not filed again at once: it
  // is left alone until it changes.
  m_journal->Undo(
      run,
      [this](const fs::path& back, const std::string& signature) {
        m_leftAlone.Leave(back, signature);
        m_putBack.Leave(back, signature);
      },
      file);
}

void WatchCycle::RemoveLeftoverTemporaryFiles() {
  // A save or move that was killed leaves its hidden temporary file beside the
  // file it stood for; the original is whole. Only our own names are taken, and
  // only files no running save holds (another Sorvanto may be saving now).
  std::size_t removed = 0;
  for (const fs::path& dir : {m_settings.CheckDir, m_settings.ProcessedDir}) {
    if (!dir.empty()) removed += RemoveStaleTempFiles(dir);
  }
  if (removed > 0)
    WriteLog(LogState::Startup, QStringLiteral("%1 temporary file(s) of an interrupted save removed").arg(removed));
}

void WatchCycle::WriteLog(LogState state, const QString& message) { m_host.WriteLog(state, message); }

void WatchCycle::SetEyes(bool eye1On, bool eye2On) {
  m_eye1On = eye1On;
  m_eye2On = eye2On;
  m_host.SetEyes(m_eye1On, m_eye2On, m_eyeColor);
}

void WatchCycle::SetEyeColor(EyeColor color) {
  m_eyeColor = color;
  m_host.SetEyes(m_eye1On, m_eye2On, m_eyeColor);
}

void WatchCycle::Tick() {
  if (!m_startupDone || m_tickRunning || m_stopRequested) return;
  if (m_settings.CheckDir.empty() || m_settings.ProcessedDir.empty()) return;
  m_tickRunning = true;
  m_timer.stop();
  m_journal->PassBegin();
  const std::size_t failedBefore = m_errors.SaidFailures();
  if (m_disposition) m_disposition->Summary() = PassSummary();
  try {
    RunTick();
    m_timer.start();
    SetEyes(false, false);
  } catch (const std::exception& e) {
    // The watch stays halted until the user restarts it.
    m_host.ShowError(QString::fromUtf8(e.what()));
  } catch (...) {
    m_host.ShowError(QStringLiteral("Unknown error"));
  }
  m_journal->PassEnd();
  if (m_disposition && !DryRun) {
    PassSummary& summary = m_disposition->Summary();
    summary.Failed = m_errors.SaidFailures() - failedBefore;
    if (summary.Changed()) {
      WriteLog(summary.Failed > 0 ? LogState::Error : LogState::Ok, summary.Line());
      m_host.PassDone(summary);
    }
  }
  m_tickRunning = false;
  // Undo asked for while the pass ran.
  for (const auto& [run, file] : std::exchange(m_pendingUndos, {})) RunUndo(run, file);
  if (m_stopRequested) {
    m_timer.stop();
    FreeEngine();
  }
}

void WatchCycle::RunTick() {
  SetEyes(true, false);
  // A tick after which nothing in the incoming tree may have changed has nothing
  // to look at (WatchCycleWalk.cpp).
  if (!WalkDue()) return;
  if (m_plan) m_plan->Clear();
  // Files left alone that are gone now are forgotten.
  m_leftAlone.ForgetGone();
  m_notices.ForgetGone();
  PrepareFinder();
  ScanPath(m_settings.CheckDir);
  if (!m_stopRequested && !m_settings.MoveRestFiles) m_notices.RestFilesStay(m_disposition->Summary());
  if (!m_stopRequested) MoveRestFiles();
  if (!m_stopRequested && !DryRun) RemoveCountedFolders(m_counted);
}

void WatchCycle::HaltForOptions() {
  m_timer.stop();
  WriteLog(LogState::Shutdown, QStringLiteral("BraskEngine HALTED"));
  m_eyeColor = EyeColor::Green;
  SetEyes(true, true);
}

void WatchCycle::OptionsClosed() {
  m_walkDue = true; // the settings may have changed, or the tree meanwhile
  SetEyeColor(EyeColor::Red);
  m_timer.start();
  WriteLog(LogState::Startup, QStringLiteral("BraskEngine RESTARTED"));
}

void WatchCycle::ToggleHalt() {
  if (m_timer.isActive()) {
    HaltForOptions();
  } else {
    OptionsClosed();
  }
}

void WatchCycle::Close() {
  m_stopRequested = true;
  m_timer.stop();
  if (!DryRun) {
    WriteSettingsString(QStringLiteral("FilesProcessed"), QString::number(FilesProcessed));
    WriteSettingsString(QStringLiteral("MBProcessed"), QString::number(MBProcessed));
  }
  if (!m_tickRunning) FreeEngine(); // otherwise the running tick frees it on its way out
}
