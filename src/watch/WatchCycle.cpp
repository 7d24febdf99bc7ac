#include "watch/WatchCycle.h"

#include "bytes/TempFile.h"

#include "engine/TBraskEngine.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

namespace fs = std::filesystem;

namespace {

fs::path FolderPath(const QString& dir) {
  const QByteArray bytes = QFile::encodeName(dir);
  return fs::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The extension of an audio file, in capitals.
bool IsAudioName(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext == ".MP3" || ext == ".OGG" || ext == ".WMA";
}

// Endings of files that a download or copy program is still writing.
bool IsPartialDownload(const fs::path& file) {
  static const std::array<std::string, 5> endings = {".part", ".crdownload", ".!qB", ".tmp", ".download"};
  const std::string& name = file.native();
  return std::any_of(endings.begin(), endings.end(), [&name](const std::string& e) {
    return name.size() >= e.size() &&
           std::equal(e.rbegin(), e.rend(), name.rbegin(), [](char a, char b) {
             auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(a) == lower(b);
           });
  });
}

} // namespace

WatchCycle::WatchCycle(Host& host, Settings& settings, QObject* parent)
    : QObject(parent), m_host(host), m_settings(settings) {
  ListFolders = CleanupListFolders();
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
  Engine = std::make_unique<TBraskEngine>();
  // The MPEG reader asks its read-error question and lets events run through us.
  Engine->ConnectUserInterface(
      [this](const fs::path& fileName) { return static_cast<int>(m_host.AnswerReadError(PathToText(fileName))); },
      [this] { m_host.ProcessEvents(); });
  m_random.seed(static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
  m_stopRequested = false;
  ProgramVersion = GetFileVersionText("/proc/self/exe");
  emit CaptionChanged(QStringLiteral("Sorvanto Version ") + ProgramVersion);
  if (!Engine->LoadCleanupLists(ListFolders)) m_host.ShowMessage(QStringLiteral("RemoveList not found!!"));
  // A dry run reads the settings without making the processed folder.
  if (DryRun) {
    m_settings.ReadSettings();
  } else {
    m_settings.LoadSettings();
  }
  WriteLog(TLogState::lsStartup, QStringLiteral("MP3BraskEngine successfully enabled"));
  WriteLog(TLogState::lsStartup, QStringLiteral("==================================="));
  WriteLog(TLogState::lsStartup, QStringLiteral("standby..."));
  if (!DryRun) RemoveLeftoverTemporaryFiles();
  m_startupDone = true;
}

void WatchCycle::RemoveLeftoverTemporaryFiles() {
  // A save or move that was killed leaves its hidden temporary file beside the
  // file it stood for; the original is whole. Only our own names are taken, and
  // only files no running save holds (another Sorvanto may be saving now).
  std::size_t removed = 0;
  for (const QString& dir : {m_settings.CheckDir, m_settings.ProcessedDir}) {
    if (!dir.isEmpty()) removed += RemoveStaleTempFiles(FolderPath(dir));
  }
  if (removed > 0)
    WriteLog(TLogState::lsStartup, QStringLiteral("%1 temporary file(s) of an interrupted save removed").arg(removed));
}

void WatchCycle::WriteLog(TLogState state, const QString& message) { m_host.WriteLog(state, message); }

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
  if (m_settings.CheckDir.isEmpty() || m_settings.ProcessedDir.isEmpty()) return;
  m_tickRunning = true;
  m_timer.stop();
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
  m_tickRunning = false;
  if (m_stopRequested) {
    m_timer.stop();
    Engine.reset();
  }
}

void WatchCycle::RunTick() {
  SetEyes(true, false);
  m_plannedAway.clear();
  m_plannedTargets.clear();
  // Files left alone that are gone now are forgotten.
  std::erase_if(m_leftAlone, [](const auto& entry) { return EntrySignature(entry.first).empty(); });
  const fs::path checkDir = FolderPath(m_settings.CheckDir);
  ScanPath(checkDir);
  if (!m_stopRequested) MoveRestFiles();
  if (!m_stopRequested && !DryRun) {
    PathList folders;
    if (FindDirs(checkDir, folders)) RemoveEmptyFolders(folders);
  }
}

bool WatchCycle::IsSettling(const fs::path& file) const {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A time in the future counts as "just written" too, until the clock reaches it.
  return now.tv_sec - st.st_mtim.tv_sec < SettleSeconds;
}

void WatchCycle::ScanPath(const fs::path& dirIn) {
  const fs::path dir = WithTrailingSeparator(dirIn);
  // The listing is taken first: the disposition moves files out of this folder
  // while it is being walked.
  std::vector<std::string> files;
  std::vector<std::string> folders;
  {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().native();
      std::error_code typeEc;
      const fs::file_status status = it->symlink_status(typeEc);
      if (typeEc) continue;
      if (fs::is_directory(status)) {
        if (name.front() != '.') folders.push_back(name);
      } else if (IsAudioName(name) && fs::is_regular_file(status)) {
        // Only regular files: a link is not analysed through, and a FIFO named
        // x.mp3 would block the tick.
        files.push_back(name);
      }
    }
  }
  std::vector<fs::path> ready;
  for (const std::string& name : files) {
    const fs::path file = dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) continue;
    if (IsSettling(file)) continue; // still being copied in: a later tick takes it
    ready.push_back(file);
  }
  if (m_stopRequested) return;
  ProcessFiles(ready);
  for (const std::string& name : folders) {
    if (m_stopRequested) return;
    ScanPath(dir / name / "");
  }
}

void WatchCycle::MoveRestFiles() {
  const fs::path checkDir = WithTrailingSeparator(FolderPath(m_settings.CheckDir));
  PathList files;
  const bool any = FindFiles(checkDir, "*.*", true, files, [this] { m_host.ProcessEvents(); });
  if (!any || !m_settings.MoveRestFiles || m_stopRequested) return;

  const fs::path processedDir = WithTrailingSeparator(FolderPath(m_settings.ProcessedDir));
  bool moved = false;
  for (const fs::path& file : files) {
    if (m_stopRequested) return;
    if (IsPartialDownload(file) || IsSettling(file)) continue;
    // A dry run: the files the disposition would have taken are gone by now,
    // and a file reported before is reported again only when it changed.
    if (DryRun && m_plannedAway.count(file) != 0) continue;
    if (DryRun) {
      const auto found = m_leftAlone.find(file);
      if (found != m_leftAlone.end() && found->second == EntrySignature(file)) continue;
    }
    // The file's folder with the leading incoming folder removed ("sub/" or "").
    const std::string folder = file.parent_path().native();
    const std::size_t base = checkDir.native().size() - 1; // without its "/"
    std::string relative = folder.size() > base ? folder.substr(base) : std::string();
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    m_restTarget = relative.empty() ? processedDir : WithTrailingSeparator(processedDir / relative);
    const fs::path target = m_restTarget / file.filename();
    moved = true;
    if (DryRun) {
      std::error_code ec;
      const bool taken = fs::exists(fs::symlink_status(target, ec));
      m_leftAlone[file] = EntrySignature(file);
      m_host.ReportDryRun({PathToText(file),
                           taken ? QStringLiteral("rest file; the older file of that name goes to the trash")
                                 : QStringLiteral("rest file"),
                           PathToText(target), {}});
      continue;
    }

    std::optional<QString> error;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
      // The older file of that name gives way, but into the trash: nothing is
      // ever deleted outright.
      error = DeleteToRecycleBin(target);
    }
    if (!error && !ForceDirectories(m_restTarget)) error = QStringLiteral("cannot create folder");
    if (!error) error = MoveFileNoReplace(file, target);
    if (error)
      WriteErrorOnce(file, QStringLiteral("Error moving file \"%1\" to \"%2\"!").arg(PathToText(file), PathToText(target)));
  }
  if (moved)
    WriteLog(TLogState::lsOk, QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".")
                                  .arg(PathToText(checkDir), PathToText(m_restTarget)));
}

void WatchCycle::RemoveEmptyFolders(const std::vector<fs::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (m_stopRequested) return;
    if (CountFiles(*it) != 0) continue;
    ClearAttributes(*it);
    std::error_code ec;
    if (!fs::remove(*it, ec) || ec)
      WriteErrorOnce(*it, QStringLiteral("%1 konnte nicht gelöscht werden!").arg(PathToText(*it)));
  }
}

void WatchCycle::WriteErrorOnce(const fs::path& subject, const QString& message) {
  // An error that would repeat every second for the same, unchanged file or
  // folder is logged once; a change to it (or a new message) logs it again.
  const std::string key = EntrySignature(subject) + '\n' + message.toStdString();
  auto found = m_loggedErrors.find(subject);
  if (found != m_loggedErrors.end() && found->second == key) return;
  m_loggedErrors[subject] = key;
  WriteLog(TLogState::lsError, message);
}

void WatchCycle::HaltForOptions() {
  m_timer.stop();
  WriteLog(TLogState::lsShutdown, QStringLiteral("BraskEngine HALTED"));
  m_eyeColor = EyeColor::Green;
  SetEyes(true, true);
}

void WatchCycle::OptionsClosed() {
  SetEyeColor(EyeColor::Red);
  m_timer.start();
  WriteLog(TLogState::lsStartup, QStringLiteral("BraskEngine RESTARTED"));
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
  if (!m_tickRunning) Engine.reset(); // otherwise the running tick frees it on its way out
}
