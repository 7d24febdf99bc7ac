// Every move is checked. Its failure is logged once, as an Error line with the
// system's reason, and the file is then left alone (not analysed, counted or
// logged) until it changes, so that a file that cannot be moved does not fill
// the log and the totals once a second. A move never replaces a file: a taken
// name gets a free "(Double IDn)" twin, and when none is left the file stays.

#include "watch/FileDisposition.h"

#include "engine/SongAnalyser.h"
#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "watch/DryRunPlan.h"
#include "watch/ErrorLog.h"
#include "watch/FilesLeftAlone.h"
#include "watch/PassJournal.h"
#include "watch/SameSongFinder.h"
#include "watch/TargetName.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>

#include <QRegularExpression>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const QString kDoubleIdMessage = QStringLiteral("File already exists ==> Adding DoubleID");

// n of "(Double IDn)" runs from 0 to 998; each is drawn at most once.
constexpr int kDoubleIdNumbers = 999;

QString MoveErrorText(const fs::path& source, const QString& target, const QString& reason) {
  return QStringLiteral("Error moving file \"%1\" to \"%2\"! %3").arg(PathToText(source), target, reason);
}

} // namespace

QString PrimaryArtist(const QString& artist) {
  static const QRegularExpression featuring(
      QStringLiteral("\\s*[(\\[]?\\s*\\b(?:feat\\.?|ft\\.?|featuring|with)\\s.*$"),
      QRegularExpression::CaseInsensitiveOption);
  const QString primary = QString(artist).remove(featuring).trimmed();
  return primary.isEmpty() ? artist.trimmed() : primary;
}

AnalyseOptions AnalyseOptionsOf(const CheckedSettings& settings, bool allowTagWrite) {
  AnalyseOptions options;
  options.Check4Errors = settings.Check4Errors;
  options.ForceFilenameRecogn = settings.ForceFilenameRecogn;
  options.FixID3Data = settings.FixID3Data;
  options.IgnoreArtistBuildFromTitle = settings.IgnoreArtistBuildFromTitle;
  options.UnknownArtist = settings.UnknownArtist;
  options.AllowTagWrite = allowTagWrite;
  options.CustUnknown = settings.CustUnknown;
  options.IncomingDir = settings.CheckDir;
  return options;
}

FileDisposition::FileDisposition(Host& host, const CheckedSettings& settings, SongAnalyser& engine,
                                 PassJournal& journal, ErrorLog& errors, FilesLeftAlone& leftAlone, DryRunPlan* plan,
                                 quint32& filesProcessed, quint32& mbProcessed)
    : m_host(host),
      m_settings(settings),
      m_engine(engine),
      m_journal(journal),
      m_errors(errors),
      m_leftAlone(leftAlone),
      m_plan(plan),
      m_filesProcessed(filesProcessed),
      m_mbProcessed(mbProcessed) {
  m_random.seed(static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
}

fs::path FileDisposition::ProcessedFolder() const { return WithTrailingSeparator(m_settings.ProcessedDir); }

std::string FileDisposition::SubDirOf(const fs::path& file) const {
  // The file's folder without its "/", less as many bytes as CheckDir has, plus
  // "/": "Rock/Live/" for /In/Rock/Live/a.mp3 and CheckDir /In/; empty for a
  // file directly in CheckDir.
  const std::size_t n = WithTrailingSeparator(m_settings.CheckDir).native().size();
  const std::string folder = file.parent_path().native();
  const std::string rest = folder.size() > n ? folder.substr(n) : std::string();
  return rest.empty() ? std::string() : rest + '/';
}

void FileDisposition::SavesMade(const std::vector<SaveBatch::Outcome>& outcomes,
                                std::vector<std::unique_ptr<AnalysedFile>>& batch) {
  // A save the batch could not complete is a failed save of that file's tags,
  // reported as the analysis reports one; the file itself is as it was.
  for (const SaveBatch::Outcome& outcome : outcomes) {
    if (outcome.Error == 0) continue;
    for (auto& d : batch) {
      if (d->File != outcome.Target || !d->Song.ErrorText.isEmpty()) continue;
      if (d->Song.Kind == SongKind::Flac)
        d->Song.ErrorText = QString::fromUtf16(SongAnalyser::FlacSaveError);
      else
        d->Song.ErrorText =
            (d->Song.Kind == SongKind::Ogg || d->Song.Kind == SongKind::Opus || d->Song.Kind == SongKind::OggFlac)
                ? QStringLiteral("Could not save OGG-Tag!!")
                : QStringLiteral("Error Saving ID3v2 Tag! (Save-Error>255)");
    }
  }
  for (auto& d : batch)
    if (d->TagAction) m_journal.RecordBatchOutcome(*std::exchange(d->TagAction, std::nullopt), d->File, outcomes);
}

std::unique_ptr<AnalysedFile> FileDisposition::Analyse(const fs::path& file, bool deferRepair) {
  if (m_leftAlone.Holds(file)) return nullptr;

  auto owned = std::make_unique<AnalysedFile>();
  AnalysedFile& d = *owned;
  d.File = file;
  if (!DryRun()) m_journal.ClearAttributesRecorded(file);
  d.TargetDir = ProcessedFolder() / SubDirOf(file);
  d.FileName = file.filename().native();
  d.Report.File = PathToText(file);

  // The undo script is made (with its header) before the analysis; each file's
  // line is appended when the file has been moved. A file whose folder cannot
  // take it stays as it is, its tags too, until it changes.
  // A deferred repair checks the folder the layout gives, once it is known.
  if (!deferRepair && !OpenUndoScript(d)) return nullptr;
  d.UndoLine = false;

  SongRecord& Song = d.Song;
  // Read only: the verdict comes first, and a file that is set aside keeps its
  // bytes.
  m_engine.AnalyseFile(file, Song, AnalyseOptionsOf(m_settings, false));
  if (Song.FilePath.empty() && !Song.ErrorText.isEmpty()) {
    // A file that cannot be read is not filed: left where it is until it
    // changes.
    if (DryRun()) {
      m_host.WriteLog(LogState::Error, Song.ErrorText);
    } else {
      m_errors.Failure(file, Song.ErrorText);
    }
    d.Report.Verdict = QStringLiteral("left alone: ") + Song.ErrorText;
    m_leftAlone.Leave(file);
    if (DryRun()) m_plan->Report(d.Report);
    return nullptr;
  }
  // A name corrected by hand before takes the names the user gave it.
  bool corrected = false;
  if (const auto names = m_corrections.Find(d.FileName)) {
    Song.Artist = names->Artist;
    Song.Title = names->Title;
    Song.Album = names->Album;
    Song.Track = names->Track;
    corrected = true;
  }
  Judge(d);
  if (deferRepair) {
    d.TagsDiffer = m_engine.LastTagsChanged() || corrected;
    return owned;
  }
  if (!d.BadQuality && (m_engine.LastTagsChanged() || corrected)) {
    if (DryRun()) {
      for (const TagChange& change : m_engine.PlanRepairTags(Song))
        d.Report.TagChanges.push_back({change.Name, change.OldText, change.NewText});
    } else {
      m_journal.ExpectTagSave();
      m_engine.RepairTags(Song);
      d.TagAction = m_journal.RecordTagOutcome(file, Song.ErrorText);
    }
  }
  return owned;
}

void FileDisposition::PlaceAlbums(std::vector<std::unique_ptr<AnalysedFile>>& files) {
  const auto filed = [](const AnalysedFile& d) {
    return !d.BadQuality && !d.Song.Artist.isEmpty() && !d.Song.Title.isEmpty();
  };
  // The songs of one album: the same album name, letter case ignored. A song
  // without album is an album of its own, whose artist is its own.
  std::map<QString, std::vector<AnalysedFile*>> albums;
  for (auto& d : files)
    if (filed(*d) && !d->Song.Album.trimmed().isEmpty())
      albums[d->Song.Album.trimmed().toCaseFolded()].push_back(d.get());
  for (auto& [name, songs] : albums) {
    QString albumArtist = songs.front()->Song.AlbumArtist;
    bool compilation = false;
    bool shared = !albumArtist.isEmpty();
    for (const AnalysedFile* d : songs) {
      shared = shared && d->Song.AlbumArtist.compare(albumArtist, Qt::CaseInsensitive) == 0;
      compilation = compilation || d->Song.Compilation;
    }
    if (!shared) {
      // The artist every song shares once the featured ones are set aside.
      albumArtist = PrimaryArtist(songs.front()->Song.Artist);
      for (const AnalysedFile* d : songs)
        if (PrimaryArtist(d->Song.Artist).compare(albumArtist, Qt::CaseInsensitive) != 0) compilation = true;
      if (compilation) albumArtist = QString::fromUtf16(kVariousArtists);
    }
    for (AnalysedFile* d : songs) {
      d->Song.AlbumArtist = albumArtist;
      d->Song.Compilation = d->Song.Compilation || (compilation && !shared);
    }
  }
  for (auto& d : files) {
    if (!filed(*d)) continue;
    d->LibraryFolder = BuildLibraryFolder(d->Song, m_settings.LibraryLayout);
    d->TargetDir = WithTrailingSeparator(ProcessedFolder() / d->LibraryFolder);
  }
}

bool FileDisposition::RepairDeferred(AnalysedFile& d) {
  if (!OpenUndoScript(d)) return false;
  d.UndoLine = false;
  if (d.BadQuality) return true;
  SongRecord& Song = d.Song;
  // The album artist goes into every save the names make. It makes a save of
  // its own only where it tells what the artist does not: on a compilation, or
  // where the artist features others; a player reads the artist as the album's
  // artist anyway.
  const bool ownSave = Song.Compilation ||
                       (!Song.AlbumArtist.isEmpty() && Song.AlbumArtist.compare(Song.Artist, Qt::CaseInsensitive) != 0);
  if (!d.TagsDiffer && !ownSave) return true;
  m_engine.LoadTagsAgain(d.File, Song.Kind);
  if (!d.TagsDiffer && !m_engine.AlbumTagsDiffer(Song)) return true;
  if (DryRun()) {
    for (const TagChange& change : m_engine.PlanRepairTags(Song))
      d.Report.TagChanges.push_back({change.Name, change.OldText, change.NewText});
  } else {
    m_journal.ExpectTagSave();
    m_engine.RepairTags(Song);
    d.TagAction = m_journal.RecordTagOutcome(d.File, Song.ErrorText);
  }
  return true;
}

void FileDisposition::Judge(AnalysedFile& d) {
  SongRecord& Song = d.Song;
  d.QualityReason.clear();
  // What the content is comes first: no limit judges a file that is no audio,
  // or only part of one.
  if (!Song.NotAudio.isEmpty()) {
    d.BadQuality = true;
    d.QualityReason = QStringLiteral("not an audio file: ") + Song.NotAudio;
    return;
  }
  if (!Song.Incomplete.isEmpty()) {
    d.BadQuality = true;
    d.QualityReason = QStringLiteral("incomplete: ") + Song.Incomplete;
    return;
  }

  // An unknown rate passes its test.
  if (Song.SampleRate == 0) Song.SampleRate = m_settings.MinFrequence.Value;
  if (Song.BitRate == 0) Song.BitRate = m_settings.MinKBps.Value;

  if (m_settings.Check4Errors) {
    // Each failed test replaces the reason: the last one names it.
    if (Song.SampleRate > 0 && Song.SampleRate < m_settings.MinFrequence.Value) {
      d.BadQuality = true;
      d.QualityReason =
          QStringLiteral("SampleRate too low (%1<%2)!").arg(Song.SampleRate).arg(m_settings.MinFrequence.Text);
    }
    // The bit rate is the stream's average, a variable one too.
    if (Song.BitRate > 0 && Song.BitRate < m_settings.MinKBps.Value) {
      d.BadQuality = true;
      d.QualityReason = QStringLiteral("BitRate too low (%1<%2)!").arg(Song.BitRate).arg(m_settings.MinKBps.Text);
    }
    // In hundredths of a percent; a share of 95 percent or more is no sound file
    // judged damaged but something the frame check cannot read, and passes.
    const double hundredths = std::round(static_cast<double>(Song.ErrorPercent) * 100.0);
    if (hundredths > m_settings.ErrorThreshold && Song.ErrorPercent < 95.0f) {
      d.BadQuality = true;
      d.QualityReason = QStringLiteral("Too many errors (%1)!").arg(ErrorPercentText(Song.ErrorPercent));
    }
  }
}

void FileDisposition::Finish(AnalysedFile& d) {
  const fs::path& file = d.File;
  SongRecord& Song = d.Song;
  if (!OpenUndoScript(d)) return;

  // In a library the name is shown with the folders the layout gives it.
  const bool library = !d.LibraryFolder.empty();
  const QString TargetName =
      library ? BuildLibraryName(Song, m_settings.FileNaming) : BuildTargetName(Song, m_settings.FileNaming);
  const QString shownName = library ? PathToText(d.LibraryFolder) + QLatin1Char('/') + TargetName : TargetName;
  m_host.WriteLog(LogState::Ok, BytesToText(d.FileName) + QStringLiteral(" --> ") + shownName +
                                    QStringLiteral(" Size: ") + KilobytesText(Song.FileSize) + QStringLiteral(" kb"));
  if (Song.Artist == m_settings.UnknownArtist) m_host.AddUnknown(shownName);
  if (!DryRun()) {
    m_filesProcessed += 1;
    m_mbProcessed += RoundedMegabytes(Song.FileSize);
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
  if (!d.BadQuality && !d.FiledAs.empty()) {
    ++m_summary.Filed;
    if (Song.Artist == m_settings.UnknownArtist || Song.Artist.isEmpty() || Song.Title.isEmpty()) ++m_summary.Unknown;
  }

  if (DryRun()) {
    // Reported once; a later dry tick reports it again only when it changed.
    m_leftAlone.Leave(file);
    m_plan->Report(d.Report);
  }
}

void FileDisposition::SetAside(AnalysedFile& d) {
  QString text;
  if (m_settings.DontDelete) {
    const fs::path deletedDir = d.TargetDir / "Deleted/";
    text = BytesToText(d.FileName) + QStringLiteral(" MOVED to deleted (") + d.QualityReason + QLatin1Char(')');
    fs::path target = deletedDir / d.FileName;
    if (!DryRun()) {
      if (const auto error = m_journal.MakeFolderRecorded(deletedDir)) {
        MoveFailed(d, MoveErrorText(d.File, PathToText(target), *error));
        return;
      }
    }
    if (IsTaken(target)) {
      // The bad file takes a free twin of its name; the one already there stays as it is.
      m_host.WriteLog(LogState::Error, kDoubleIdMessage);
      const std::string name = d.FileName;
      const auto twin = FreeDoubleIdName(deletedDir, std::string(StemOf(name)), std::string(ExtensionOf(name)));
      if (!twin) {
        MoveFailed(d,
                   MoveErrorText(d.File, PathToText(target), QStringLiteral("No free \"(Double ID)\" name is left.")));
        return;
      }
      target = *twin;
    }
    JournalRecord what;
    what.Action = JournalAction::Deleted;
    if (!Move(d, target, what)) return;
  } else {
    text = BytesToText(d.FileName) + QStringLiteral(" DELETED (") + d.QualityReason + QLatin1Char(')');
    if (DryRun()) {
      m_plan->TakeAway(d.File);
    } else if (const auto error = m_journal.TrashRecorded(d.File, false)) {
      MoveFailed(d, QStringLiteral("Error moving file \"%1\" to the trash! %2").arg(PathToText(d.File), *error));
      return;
    }
    d.Report.Target = QStringLiteral("the trash");
  }
  m_host.WriteLog(LogState::Deleted, text);
  m_host.AddDeleted(text);
  m_summary.SetAsideFor(d.QualityReason);
}

void FileDisposition::FileGood(AnalysedFile& d, const QString& TargetName) {
  if (!DryRun()) {
    if (const auto error = m_journal.MakeFolderRecorded(d.TargetDir)) {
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
    name = FitName(WithoutLeadingDots(TextToPath(TargetName).native()), extension);
  }
  if (name.empty() || name == extension) name = StripIllegalNameBytes(d.FileName);
  name = WithoutLeadingDots(name);
  if (name.empty() || name == extension) name = "unnamed" + extension;
  fs::path target = d.TargetDir / name;
  // A song the library holds already: the worse copy goes first, so that a
  // better newcomer takes the name of the copy it replaces.
  if (m_finder && !(DryRun() ? PlanDuplicate(d) : SettleDuplicate(d))) return;

  if (IsTaken(target)) {
    // The file the library holds keeps its name, so that the playlists and
    // players that know it still find it; the newcomer takes a free twin.
    m_host.WriteLog(LogState::Error, kDoubleIdMessage);
    const auto twin = FreeDoubleIdName(d.TargetDir, std::string(StemOf(name)), std::string(ExtensionOf(name)));
    if (!twin) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(target), QStringLiteral("No free \"(Double ID)\" name is left.")));
      return;
    }
    target = *twin;
    name = target.filename().native();
    if (DryRun())
      d.Report.Verdict +=
          QStringLiteral("; the name is taken, so it becomes \"%1\"").arg(PathToText(target.filename()));
  }
  JournalRecord what;
  what.Action = JournalAction::Move;
  what.Unknown = d.Song.Artist == m_settings.UnknownArtist;
  if (d.UndoLine) {
    what.ScriptNew = name;
    what.ScriptOld = d.FileName;
  }
  if (!Move(d, target, what)) return;
  if (m_finder && !DryRun()) m_finder->Filed(d.File, target);
  AppendUndoLine(d, name);
  m_host.WriteLog(LogState::Ok, PathToText(target) + QStringLiteral(" (0)MOVED"));
  // An artist the tags or the folders named is one the library now holds.
  const NameSource from = d.Song.From.Artist;
  if (!DryRun() && !m_knownNamesFile.empty() && (from == NameSource::Tag || from == NameSource::Folder) &&
      !what.Unknown)
    m_engine.Library.Learn(d.Song.Artist, m_knownNamesFile);
}

void FileDisposition::FileUnnamed(AnalysedFile& d) {
  if (!DryRun()) {
    if (const auto error = m_journal.MakeFolderRecorded(d.TargetDir)) {
      MoveFailed(d, MoveErrorText(d.File, PathToText(d.TargetDir), *error));
      return;
    }
  }
  std::string name = WithoutLeadingDots(StripIllegalNameBytes(d.FileName));
  if (name.empty()) name = "unnamed" + std::string(ExtensionOf(d.FileName));
  fs::path target = d.TargetDir / name;
  if (IsTaken(target)) {
    // Filed under its own name, it gives way to nothing already there: it takes a free twin.
    m_host.WriteLog(LogState::Error, kDoubleIdMessage);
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
  if (d.UndoLine) {
    what.ScriptNew = target.filename().native();
    what.ScriptOld = d.FileName;
  }
  if (!Move(d, target, what)) return;
  AppendUndoLine(d, target.filename().native());
}

bool FileDisposition::Move(AnalysedFile& d, const fs::path& target, JournalRecord what) {
  if (!InsideProcessedDir(target)) {
    MoveFailed(
        d, MoveErrorText(d.File, PathToText(target), QStringLiteral("The target lies outside the processed folder.")));
    return false;
  }
  if (DryRun()) {
    m_plan->TakeAway(d.File);
    m_plan->TakeName(target);
  } else if (const auto error = m_journal.MoveRecorded(std::move(what), d.File, target)) {
    MoveFailed(d, MoveErrorText(d.File, PathToText(target), *error));
    return false;
  }
  d.Report.Target = PathToText(target);
  d.FiledAs = target;
  return true;
}

bool FileDisposition::OpenUndoScript(AnalysedFile& d) {
  if (!m_settings.CreateUndoFile || DryRun()) return true;
  QString error;
  if (const auto failed = m_journal.MakeFolderRecorded(d.TargetDir)) {
    error = *failed;
  } else {
    d.UndoLine = m_journal.OpenUndoScript(d.TargetDir, &error) != nullptr;
    if (d.UndoLine) return true;
  }
  MoveFailed(d, MoveErrorText(d.File, PathToText(d.TargetDir), error));
  return false;
}

void FileDisposition::AppendUndoLine(AnalysedFile& d, std::string_view newName) {
  if (!d.UndoLine) return;
  // Taken from the journal again: the move wrote itself down in between, which
  // may have opened the journal, and a script opened before its lock was taken
  // is opened anew.
  QString error;
  UndoScript* script = m_journal.OpenUndoScript(d.TargetDir, &error);
  if (!script) {
    if (!error.isEmpty()) error[0] = error[0].toUpper();
    m_errors.Failure(d.TargetDir / UndoScript::FileName, error);
    return;
  }
  try {
    script->AppendMove(newName, d.FileName);
  } catch (const std::runtime_error& e) {
    m_errors.Failure(d.TargetDir / UndoScript::FileName,
                     QStringLiteral("The undo script cannot be written: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

void FileDisposition::MoveFailed(AnalysedFile& d, const QString& message) {
  if (DryRun()) {
    m_host.WriteLog(LogState::Error, message);
  } else {
    m_errors.Failure(d.File, message);
  }
  // Left alone until it changes: its size, time or inode.
  m_leftAlone.Leave(d.File);
  d.Report.Verdict += QStringLiteral("; it stays where it is");
  d.Report.Target.clear();
}

std::optional<fs::path> FileDisposition::FreeDoubleIdName(const fs::path& folder, const std::string& stem,
                                                          const std::string& tail) {
  // The numbers in a random order, each drawn only when the one before was
  // taken: the first free one mostly ends it after a draw or two.
  std::array<int, kDoubleIdNumbers> numbers{};
  std::iota(numbers.begin(), numbers.end(), 0);
  for (std::size_t left = numbers.size(); left > 0; --left) {
    std::uniform_int_distribution<std::size_t> pick(0, left - 1);
    const std::size_t at = pick(m_random);
    const int n = numbers[at];
    numbers[at] = numbers[left - 1];
    const fs::path candidate = folder / FitName(stem, " (Double ID" + std::to_string(n) + ")" + tail);
    if (!IsTaken(candidate)) return candidate;
  }
  return std::nullopt;
}

bool FileDisposition::IsTaken(const fs::path& path) const {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return !(DryRun() && m_plan->TakesAway(path));
  return DryRun() && m_plan->TakesName(path);
}

bool FileDisposition::InsideProcessedDir(const fs::path& target) const {
  // Compared after resolving: a linked folder inside the processed tree that
  // points elsewhere does not take the file out of it.
  auto resolved = [](const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec).lexically_normal();
    if (!p.empty() && !p.has_filename()) p = p.parent_path();
    return p;
  };
  auto inside = [](const fs::path& folder, const fs::path& root) {
    const fs::path relative = folder.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
  };
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return false;
  // The processed folder is resolved once a pass.
  const fs::path named = ProcessedFolder();
  if (m_rootPass != m_journal.Pass() || m_rootNamed != named || m_rootResolved.empty()) {
    m_rootPass = m_journal.Pass();
    m_rootNamed = named;
    m_rootResolved = resolved(named);
    m_plainFolders.clear();
  }
  bool up = false;
  for (const fs::path& part : target.parent_path()) up = up || part == "..";
  const fs::path folder = target.parent_path().lexically_normal();
  fs::path root = named.lexically_normal();
  if (!root.empty() && !root.has_filename()) root = root.parent_path();
  // A target named below the processed folder (no ".." on its way, which
  // would go up from where a link leads) is inside unless a folder on its way
  // is a link: only the folders that exist are looked at, each once, on the
  // way down from the processed folder (those the move makes are its own).
  if (!up && inside(folder, root)) {
    fs::path at = root;
    bool linked = false;
    for (const fs::path& part : folder.lexically_relative(root)) {
      if (part.empty() || part == ".") continue;
      at /= part;
      if (m_plainFolders.count(at) != 0) continue;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) {
        linked = errno != ENOENT; // what cannot be looked at is resolved as a whole
        break;
      }
      if (S_ISLNK(st.st_mode)) linked = true;
      if (!S_ISDIR(st.st_mode)) break; // a link, or a file the move fails on
      m_plainFolders.insert(at);
    }
    if (!linked) return true;
  }
  return inside(resolved(folder), m_rootResolved);
}

bool FileDisposition::SettleDuplicate(AnalysedFile& d) {
  const std::optional<SameSong> same = m_finder->Find(d.File, d.Song);
  if (!same) return true;
  const QString library = PathToText(same->LibraryCopy);
  const DuplicateAnswer suggested =
      same->NewcomerBetter ? DuplicateAnswer::KeepNewcomer : DuplicateAnswer::KeepLibraryCopy;
  DuplicateAnswer answer = suggested;
  if (m_settings.Duplicates == DuplicatePolicy::Ask) {
    DuplicateQuestion question;
    question.NewcomerPath = PathToText(d.File);
    question.NewcomerFacts = same->NewcomerFacts;
    question.LibraryPath = library;
    question.LibraryFacts = same->LibraryFacts;
    question.Suggested = suggested;
    question.Reason = same->Reason;
    answer = m_host.AskDuplicate(question);
  }
  if (answer == DuplicateAnswer::KeepBoth) {
    m_host.WriteLog(LogState::Ok, QStringLiteral("Same song as \"%1\": both copies kept, as answered (suggested: %2).")
                                      .arg(library, same->Reason));
    return true;
  }
  const bool newcomerStays = answer == DuplicateAnswer::KeepNewcomer;
  const fs::path& goes = newcomerStays ? same->LibraryCopy : d.File;
  fs::path where;
  if (const auto error = PutAside(goes, d.TargetDir, where)) {
    // Neither copy moves: the newcomer stays where it is until it changes.
    const QString target = m_settings.DontDelete ? PathToText(d.TargetDir / "Deleted/") : QStringLiteral("the trash");
    MoveFailed(d, MoveErrorText(goes, target, *error));
    return false;
  }
  // Why, as chosen: the ranking's reason, or the user's choice against it.
  const QString why = answer == suggested
                          ? same->Reason
                          : QStringLiteral("kept the %1 copy, as answered")
                                .arg(newcomerStays ? QStringLiteral("new") : QStringLiteral("library's"));
  const QString text =
      QStringLiteral("Same song as \"%1\": %2; \"%3\" moved to %4.")
          .arg(library, why, PathToText(goes), where.empty() ? QStringLiteral("the trash") : QStringLiteral("Deleted"));
  m_host.WriteLog(LogState::Deleted, text);
  m_host.AddDeleted(text);
  if (newcomerStays) {
    m_finder->Removed(same->LibraryCopy);
    ++m_summary.Replaced;
    return true;
  }
  d.Report.Target = where.empty() ? QStringLiteral("the trash") : PathToText(where);
  m_summary.SetAsideFor(QStringLiteral("the library holds a better copy"));
  return false;
}

bool FileDisposition::PlanDuplicate(AnalysedFile& d) {
  const std::optional<SameSong> same = m_finder->Find(d.File, d.Song);
  if (!same) return true;
  const QString library = PathToText(same->LibraryCopy);
  if (m_settings.Duplicates == DuplicatePolicy::Ask) {
    d.Report.Verdict += QStringLiteral("; the same song as \"%1\": you would be asked which copy stays (suggested: %2)")
                            .arg(library, same->Reason);
    return true;
  }
  const fs::path& goes = same->NewcomerBetter ? same->LibraryCopy : d.File;
  const QString where =
      m_settings.DontDelete ? PathToText(d.TargetDir / "Deleted" / goes.filename()) : QStringLiteral("the trash");
  d.Report.Verdict += QStringLiteral("; the same song as \"%1\": %2, so \"%3\" would go to %4")
                          .arg(library, same->Reason, PathToText(goes), where);
  m_plan->TakeAway(goes);
  if (same->NewcomerBetter) return true;
  d.Report.Target = where;
  return false;
}

std::optional<QString> FileDisposition::PutAside(const fs::path& file, const fs::path& folder, fs::path& where) {
  where.clear();
  if (!m_settings.DontDelete) return m_journal.TrashRecorded(file, false);
  const fs::path deletedDir = folder / "Deleted/";
  if (const auto error = m_journal.MakeFolderRecorded(deletedDir)) return error;
  const std::string name = file.filename().native();
  fs::path target = deletedDir / name;
  if (IsTaken(target)) {
    m_host.WriteLog(LogState::Error, kDoubleIdMessage);
    const auto twin = FreeDoubleIdName(deletedDir, std::string(StemOf(name)), std::string(ExtensionOf(name)));
    if (!twin) return QStringLiteral("No free \"(Double ID)\" name is left.");
    target = *twin;
  }
  JournalRecord what;
  what.Action = JournalAction::Deleted;
  if (const auto error = m_journal.MoveRecorded(std::move(what), file, target)) return error;
  where = target;
  return std::nullopt;
}
