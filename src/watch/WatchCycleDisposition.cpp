// The disposition of one audio file of the incoming tree: analysis, verdict, new
// name, log line, lists and totals, then the move into the processed tree or the
// setting aside of a bad file, and the undo script's line.
//
// Every move is checked. Its failure is logged once, as an Error line with the
// system's reason, and the file is then left alone (not analysed, counted or
// logged) until it changes, so that a file that cannot be moved does not fill
// the log and the totals once a second. A move never replaces a file: a taken
// name gets a free "(Double IDn)" twin, and when none is left the file stays.

#include "watch/WatchCycle.h"

#include "bytes/SaveBatch.h"
#include "engine/SongAnalyser.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "settings/Settings.h"
#include "watch/TargetName.h"
#include "journal/UndoScript.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const QString kDoubleIdMessage = QStringLiteral("File already exists ==> Adding DoubleID");

// n of "(Double IDn)" runs from 0 to 998; each is drawn at most once.
constexpr int kDoubleIdNumbers = 999;

// A whole-number setting at the moment of use. A text that does not convert
// raises the conversion error, which ends the tick (the watch halts), as it
// always has for a settings file that holds such a text.
qint32 WholeNumberSetting(const QString& text) {
  QString error;
  const auto value = ConvertWholeNumber(text, &error);
  if (!value) throw std::runtime_error(error.toStdString());
  return *value;
}

QString MoveErrorText(const fs::path& source, const QString& target, const QString& reason) {
  return QStringLiteral("Error moving file \"%1\" to \"%2\"! %3").arg(PathToText(source), target, reason);
}

std::string Bytes(const QString& text) { return TextToPath(text).native(); }

} // namespace

// The state of one call; nothing of it outlives the call.
struct WatchCycle::Disposition {
  fs::path File;
  std::string FileName; // as found in the incoming tree
  fs::path TargetDir;   // ProcessedDir + SubDir, with its trailing "/"
  SongRecord Song;
  bool BadQuality = false;
  QString QualityReason;
  std::unique_ptr<UndoScript> UndoFile; // open while the call runs
  DryRunFile Report;
  // The journal's record of its tag save, while the save waits for its batch.
  std::optional<std::uint32_t> TagAction;
};

fs::path WatchCycle::ProcessedFolder() const { return WithTrailingSeparator(TextToPath(m_settings.ProcessedDir)); }

std::string WatchCycle::SubDirOf(const fs::path& file) const {
  // The file's folder without its "/", less as many bytes as CheckDir has, plus
  // "/": "Rock/Live/" for /In/Rock/Live/a.mp3 and CheckDir /In/; empty for a
  // file directly in CheckDir.
  const std::size_t n = WithTrailingSeparator(TextToPath(m_settings.CheckDir)).native().size();
  const std::string folder = file.parent_path().native();
  const std::string rest = folder.size() > n ? folder.substr(n) : std::string();
  return rest.empty() ? std::string() : rest + '/';
}

void WatchCycle::ProcessFile(const fs::path& file) {
  if (ProcessFileHook) {
    ProcessFileHook(file);
    return;
  }
  std::vector<std::unique_ptr<Disposition>> batch;
  if (auto d = AnalyseForDisposition(file)) batch.push_back(std::move(d));
  FinishDispositions(batch);
}

void WatchCycle::ProcessFiles(const std::vector<fs::path>& files) {
  if (ProcessFileHook) {
    for (const fs::path& file : files) {
      if (m_stopRequested) return;
      ProcessFileHook(file);
      SetEyes(!m_eye1On, !m_eye2On);
      m_host.ProcessEvents();
    }
    return;
  }
  // The files are analysed (their tags repaired) in batches whose saves are
  // made durable together; then each is judged, named and moved in turn. A batch
  // ends after kBatchFiles files or kBatchBytes of audio.
  constexpr std::size_t kBatchFiles = 64;
  constexpr std::int64_t kBatchBytes = std::int64_t{64} << 20;
  std::size_t next = 0;
  while (next < files.size() && !m_stopRequested) {
    std::vector<std::unique_ptr<Disposition>> batch;
    {
      std::optional<SaveBatch> saves;
      if (!DryRun) {
        saves.emplace();
        // The journal's records of the batch's tag saves and the old tags reach
        // the disk before any of the files changes.
        saves->BeforeCommit = [this] { return SyncJournalBeforeSaves(); };
        saves->FlushStarting = [this] {
          if (JournalOn()) m_journal->StartWriteback();
        };
      }
      std::int64_t bytes = 0;
      while (next < files.size() && batch.size() < kBatchFiles && bytes < kBatchBytes && !m_stopRequested) {
        const fs::path& file = files[next++];
        std::error_code ec;
        // Checked again: the events of the files before may have taken it away.
        if (!fs::is_regular_file(fs::symlink_status(file, ec)) || IsSettling(file)) continue;
        if (auto d = AnalyseForDisposition(file)) {
          bytes += d->Song.FileSize;
          batch.push_back(std::move(d));
        }
        m_host.ProcessEvents();
      }
      if (saves) {
        const std::vector<SaveBatch::Outcome> outcomes = saves->Flush();
        ApplySaveOutcomes(outcomes, batch);
        for (auto& d : batch)
          if (d->TagAction) RecordBatchOutcome(*std::exchange(d->TagAction, std::nullopt), d->File, outcomes);
      }
    }
    for (auto& d : batch) {
      FinishDisposition(*d);
      SetEyes(!m_eye1On, !m_eye2On);
      m_host.ProcessEvents();
    }
  }
}

void WatchCycle::FinishDispositions(std::vector<std::unique_ptr<Disposition>>& batch) {
  for (auto& d : batch) FinishDisposition(*d);
}

void WatchCycle::ApplySaveOutcomes(const std::vector<SaveBatch::Outcome>& outcomes,
                                   std::vector<std::unique_ptr<Disposition>>& batch) {
  // A save the batch could not complete is a failed save of that file's tags,
  // reported as the analysis reports one; the file itself is as it was.
  for (const SaveBatch::Outcome& outcome : outcomes) {
    if (outcome.Error == 0) continue;
    for (auto& d : batch) {
      if (d->File != outcome.Target || !d->Song.ErrorText.isEmpty()) continue;
      d->Song.ErrorText = d->Song.Kind == SongKind::Ogg ? QStringLiteral("Could not save OGG-Tag!!")
                                                           : QStringLiteral("Error Saving ID3v2 Tag! (Save-Error>255)");
    }
  }
}

std::unique_ptr<WatchCycle::Disposition> WatchCycle::AnalyseForDisposition(const fs::path& file) {
  if (const auto found = m_leftAlone.find(file); found != m_leftAlone.end()) {
    if (found->second == EntrySignature(file)) return nullptr;
    m_leftAlone.erase(found);
  }

  auto owned = std::make_unique<Disposition>();
  Disposition& d = *owned;
  d.File = file;
  if (!DryRun) ClearAttributesRecorded(file);
  d.TargetDir = ProcessedFolder() / SubDirOf(file);
  d.FileName = file.filename().native();
  d.Report.File = PathToText(file);

  if (m_settings.CreateUndoFile && !DryRun) {
    // Made (with its header) before the analysis; each file's line is appended
    // when the file has been moved. A folder that cannot be made shows in the
    // script's own error.
    (void)MakeFolder(d.TargetDir);
    (void)OpenUndoScript(d.TargetDir);
  }

  SongRecord& Song = d.Song;
  m_tagAction.reset();
  m_tagSaved = -1;
  AnalyseOptions options;
  options.Check4Errors = m_settings.Check4Errors;
  options.ForceFilenameRecogn = m_settings.ForceFilenameRecogn;
  options.FixID3Data = m_settings.FixID3Data;
  options.IgnoreArtistBuildFromTitle = m_settings.IgnoreArtistBuildFromTitle;
  options.UnknownArtist = m_settings.UnknownArtist;
  options.AllowTagWrite = !DryRun;
  options.CustUnknown = m_settings.CustUnknown;
  Engine->AnalyseFile(file, Song, options);
  d.TagAction = RecordTagOutcome(file, Song.ErrorText);
  if (DryRun && Engine->LastTagsChanged()) {
    for (const TagChange& change : Engine->PlanRepairTags(Song))
      d.Report.TagChanges.push_back({change.Name, change.OldText, change.NewText});
  }
  return owned;
}

void WatchCycle::FinishDisposition(Disposition& d) {
  const fs::path& file = d.File;
  SongRecord& Song = d.Song;
  if (m_settings.CreateUndoFile && !DryRun) d.UndoFile = OpenUndoScript(d.TargetDir);

  // An unknown rate passes its test.
  if (Song.SampleRate == 0) Song.SampleRate = WholeNumberSetting(m_settings.MinFrequence);
  if (Song.BitRate == 0) Song.BitRate = WholeNumberSetting(m_settings.MinKBps);

  if (m_settings.Check4Errors) {
    // Each failed test replaces the reason: the last one names it.
    d.QualityReason.clear();
    if (Song.SampleRate > 0 && Song.SampleRate < WholeNumberSetting(m_settings.MinFrequence)) {
      d.BadQuality = true;
      d.QualityReason = QStringLiteral("SampleRate too low (%1<%2)!").arg(Song.SampleRate).arg(m_settings.MinFrequence);
    }
    // A variable bit rate (-1) never fails.
    if (Song.BitRate > 0 && Song.BitRate < WholeNumberSetting(m_settings.MinKBps)) {
      d.BadQuality = true;
      d.QualityReason = QStringLiteral("BitRate too low (%1<%2)!").arg(Song.BitRate).arg(m_settings.MinKBps);
    }
    // In hundredths of a percent; a share of 95 percent or more is no sound file
    // judged damaged but something the frame check cannot read, and passes.
    const double hundredths = std::round(static_cast<double>(Song.ErrorPercent) * 100.0);
    if (hundredths > m_settings.ErrorThreshold && Song.ErrorPercent < 95.0f) {
      d.BadQuality = true;
      d.QualityReason = QStringLiteral("Too many errors (%1)!").arg(ErrorPercentText(Song.ErrorPercent));
    }
  }

  const QString TargetName = BuildTargetName(Song, m_settings.FileNaming);
  WriteLog(LogState::Ok, BytesToText(d.FileName) + QStringLiteral(" --> ") + TargetName + QStringLiteral(" Size: ") +
                                KilobytesText(Song.FileSize) + QStringLiteral(" kb"));
  if (Song.Artist == m_settings.UnknownArtist) m_host.AddUnknown(TargetName);
  if (!DryRun) {
    FilesProcessed += 1;
    MBProcessed += RoundedMegabytes(Song.FileSize);
  }

  if (d.BadQuality) {
    d.Report.Verdict = QStringLiteral("bad: ") + d.QualityReason;
    SetAside(d);
  } else if (!Song.Artist.isEmpty() && !Song.Title.isEmpty()) {
    d.Report.Verdict = QStringLiteral("good");
    FileGood(d, TargetName);
  } else {
    d.Report.Verdict = QStringLiteral("no artist or title");
    FileUnnamed(d);
  }

  if (DryRun) {
    // Reported once; a later dry tick reports it again only when it changed.
    m_leftAlone[file] = EntrySignature(file);
    m_host.ReportDryRun(d.Report);
  }
}

void WatchCycle::SetAside(Disposition& d) {
  QString text;
  if (m_settings.DontDelete) {
    const fs::path deletedDir = d.TargetDir / "Deleted/";
    text = BytesToText(d.FileName) + QStringLiteral(" MOVED to deleted (") + d.QualityReason + QLatin1Char(')');
    fs::path target = deletedDir / d.FileName;
    if (!DryRun) {
      if (const auto error = MakeFolder(deletedDir)) {
        MoveFailed(d, MoveErrorText(d.File, PathToText(target), *error));
        return;
      }
    }
    if (IsTaken(target)) {
      // The bad file takes a free twin of its name; the one already there stays as it is.
      WriteLog(LogState::Error, kDoubleIdMessage);
      const std::string name = d.FileName;
      const auto twin = FreeDoubleIdName(deletedDir, std::string(StemOf(name)), std::string(ExtensionOf(name)));
      if (!twin) {
        MoveFailed(d, MoveErrorText(d.File, PathToText(target), QStringLiteral("No free \"(Double ID)\" name is left.")));
        return;
      }
      target = *twin;
    }
    JournalRecord what;
    what.Action = JournalAction::Deleted;
    if (!Move(d, target, what)) return;
  } else {
    text = BytesToText(d.FileName) + QStringLiteral(" DELETED (") + d.QualityReason + QLatin1Char(')');
    if (DryRun) {
      m_plannedAway.insert(d.File);
    } else if (const auto error = TrashRecorded(d.File, false)) {
      MoveFailed(d, QStringLiteral("Error moving file \"%1\" to the trash! %2").arg(PathToText(d.File), *error));
      return;
    }
    d.Report.Target = QStringLiteral("the trash");
  }
  WriteLog(LogState::Deleted, text);
  m_host.AddDeleted(text);
}

void WatchCycle::FileGood(Disposition& d, const QString& TargetName) {
  if (!DryRun) {
    if (const auto error = MakeFolder(d.TargetDir)) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(d.TargetDir), *error));
      return;
    }
  }
  // The extension as found, letter case kept.
  const std::string songName = d.Song.FilePath.filename().native();
  const std::string extension(ExtensionOf(songName.empty() ? d.FileName : songName));
  std::string name;
  if (TargetName.isEmpty() || TargetName == QLatin1String(".") || TargetName == QLatin1String("..")) {
    name = StripIllegalNameBytes(d.FileName); // a template that gave nothing usable
  } else {
    name = FitName(Bytes(TargetName), extension);
  }
  const fs::path target = d.TargetDir / name;

  if (IsTaken(target)) {
    // The older file carries the suffix; the newcomer takes the name.
    WriteLog(LogState::Error, kDoubleIdMessage);
    const auto older = FreeDoubleIdName(d.TargetDir, std::string(StemOf(name)), std::string(ExtensionOf(name)));
    if (!older) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(target), QStringLiteral("No free \"(Double ID)\" name is left.")));
      return;
    }
    if (!InsideProcessedDir(target)) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(target), QStringLiteral("The target lies outside the processed folder.")));
      return;
    }
    if (DryRun) {
      m_plannedTargets.insert(*older);
      d.Report.Verdict += QStringLiteral("; the file already named so becomes \"%1\"").arg(PathToText(older->filename()));
    } else {
      JournalRecord rename;
      rename.Action = JournalAction::DoubleId;
      if (const auto error = MoveRecorded(rename, target, *older)) {
        MoveFailed(d, MoveErrorText(target, PathToText(*older), *error));
        return;
      }
      // The undo line of the older file follows it to its new name.
      if (UndoScript::FollowRename(d.TargetDir, name, older->filename().native()) && d.UndoFile) d.UndoFile->Reopen();
    }
  }
  JournalRecord what;
  what.Action = JournalAction::Move;
  what.Unknown = d.Song.Artist == m_settings.UnknownArtist;
  if (d.UndoFile) {
    what.ScriptNew = name;
    what.ScriptOld = d.FileName;
  }
  if (!Move(d, target, what)) return;
  if (d.UndoFile) d.UndoFile->AppendMove(name, d.FileName);
  WriteLog(LogState::Ok, PathToText(target) + QStringLiteral(" (0)MOVED"));
}

void WatchCycle::FileUnnamed(Disposition& d) {
  if (!DryRun) {
    if (const auto error = MakeFolder(d.TargetDir)) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(d.TargetDir), *error));
      return;
    }
  }
  std::string name = StripIllegalNameBytes(d.FileName);
  if (name.empty() || name == "." || name == "..") name = d.FileName;
  fs::path target = d.TargetDir / name;
  if (IsTaken(target)) {
    // Filed under its own name, it gives way to nothing already there: it takes a free twin.
    WriteLog(LogState::Error, kDoubleIdMessage);
    const auto twin = FreeDoubleIdName(d.TargetDir, std::string(StemOf(name)), std::string(ExtensionOf(name)));
    if (!twin) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(target), QStringLiteral("No free \"(Double ID)\" name is left.")));
      return;
    }
    target = *twin;
  }
  JournalRecord what;
  what.Action = JournalAction::Move;
  what.Unknown = true;
  if (d.UndoFile) {
    what.ScriptNew = target.filename().native();
    what.ScriptOld = d.FileName;
  }
  if (!Move(d, target, what)) return;
  if (d.UndoFile) d.UndoFile->AppendMove(target.filename().native(), d.FileName);
}

bool WatchCycle::Move(Disposition& d, const fs::path& target, JournalRecord what) {
  if (!InsideProcessedDir(target)) {
    MoveFailed(d, MoveErrorText(d.File, PathToText(target), QStringLiteral("The target lies outside the processed folder.")));
    return false;
  }
  if (DryRun) {
    m_plannedAway.insert(d.File);
    m_plannedTargets.insert(target);
  } else if (const auto error = MoveRecorded(std::move(what), d.File, target)) {
    MoveFailed(d, MoveErrorText(d.File, PathToText(target), *error));
    return false;
  }
  d.Report.Target = PathToText(target);
  return true;
}

void WatchCycle::MoveFailed(Disposition& d, const QString& message) {
  WriteLog(LogState::Error, message);
  // Left alone until it changes: its size, time or inode.
  m_leftAlone[d.File] = EntrySignature(d.File);
  d.Report.Verdict += QStringLiteral("; it stays where it is");
  d.Report.Target.clear();
}

std::optional<fs::path> WatchCycle::FreeDoubleIdName(const fs::path& folder, const std::string& stem,
                                                     const std::string& tail) {
  std::array<int, kDoubleIdNumbers> numbers{};
  std::iota(numbers.begin(), numbers.end(), 0);
  std::shuffle(numbers.begin(), numbers.end(), m_random);
  for (const int n : numbers) {
    const fs::path candidate = folder / FitName(stem, " (Double ID" + std::to_string(n) + ")" + tail);
    if (!IsTaken(candidate)) return candidate;
  }
  return std::nullopt;
}

bool WatchCycle::IsTaken(const fs::path& path) const {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return true;
  return DryRun && m_plannedTargets.count(path) != 0;
}

std::optional<QString> WatchCycle::MakeFolder(const fs::path& folderIn) {
  std::error_code ec;
  const fs::path folder = folderIn.has_filename() ? folderIn : folderIn.parent_path();
  if (fs::is_directory(folder, ec)) return std::nullopt;
  if (JournalOn()) {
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
      const auto n = JournalBegin(made, &error);
      if (!n) return error;
      if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        m_journal->Failed(*n, why);
        return why;
      }
      m_journal->Done(*n, FileIdentity::Of(*it));
    }
  }
  fs::create_directories(folder, ec);
  if (fs::is_directory(folder)) return std::nullopt;
  return ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("Not a directory");
}

bool WatchCycle::InsideProcessedDir(const fs::path& target) const {
  // Compared after resolving: a linked folder inside the processed tree that
  // points elsewhere does not take the file out of it.
  auto resolved = [](const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec).lexically_normal();
    if (!p.empty() && !p.has_filename()) p = p.parent_path();
    return p;
  };
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path root = resolved(ProcessedFolder());
  const fs::path folder = resolved(target.parent_path());
  const fs::path relative = folder.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}
