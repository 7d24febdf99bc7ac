// The walk of a tick, and whether a tick walks at all.
//
// A tick walks the incoming tree only when something in it may have changed
// since its last walk: the kernel reported a change in a watched folder, a file
// seen settling has settled by now, a failure wants a retry, the watch was
// restarted or a setting changed, or the tree could not be watched whole. Any
// other tick does what a tick always did around its walk (the eyes, the timer)
// and looks at nothing.
//
// A walk has the three steps it always had: the audio files handed to the
// disposition (FileDisposition), the rest files moved, the emptied folders
// removed. The first two
// go through WalkFolders: a folder is read in one go and its entries are looked
// at relative to the open folder, so an entry costs no path, no string and no
// system call beyond what its rule needs: an audio file one fstatat (a regular
// file? settled?), a rest file one fstatat (settled?) and its renameat2, any
// other entry none. Each pass counts what every folder still holds when it
// leaves it, so the removal of the emptied folders needs no walk of its own.

#include "watch/WatchCycle.h"

#include "bytes/SaveBatch.h"
#include "bytes/TempFile.h"
#include "platform/FileHelpers.h"
#include "platform/FolderWalk.h"
#include "platform/PathText.h"
#include "readers/Mp4File.h"
#include "watch/AlbumExtras.h"
#include "watch/AlbumWait.h"
#include "watch/DryRunPlan.h"
#include "watch/FileDisposition.h"
#include "watch/PassJournal.h"
#include "watch/TargetName.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Pending events are let through after every this many rest files, so the
// window stays live through a long move without a system call for each file.
constexpr std::size_t kFilesPerEvents = 64;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A folder that holds one disc of the album of the folder above it: "CD1",
// "Disc 2", "disk_3", "CD2 - The Bonus Tracks"; its number, or nullopt.
std::optional<int> DiscFolderNumber(std::string_view name) {
  std::size_t i = 0;
  const auto word = [&](std::string_view w) {
    if (name.size() < i + w.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k)
      if (AsciiLower(name[i + k]) != w[k]) return false;
    i += w.size();
    return true;
  };
  if (!word("cd") && !word("disc") && !word("disk")) return std::nullopt;
  while (i < name.size() && (name[i] == ' ' || name[i] == '_' || name[i] == '-' || name[i] == '.')) ++i;
  const std::size_t digits = i;
  int number = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') number = number * 10 + (name[i++] - '0');
  if (i == digits || i - digits > 2) return std::nullopt;
  if (i == name.size() || name[i] == ' ' || name[i] == '_' || name[i] == '-' || name[i] == '.' || name[i] == ')')
    return number;
  return std::nullopt;
}

bool IsDiscFolderName(std::string_view name) { return DiscFolderNumber(name).has_value(); }

// The extension of an audio file, in capitals.
bool IsOpusName(std::string_view name) {
  if (name.size() < 5) return false;
  std::array<char, 5> ext{};
  std::transform(name.end() - 5, name.end(), ext.begin(), AsciiUpper);
  return std::string_view(ext.data(), ext.size()) == ".OPUS";
}

bool IsAudioName(std::string_view name) {
  if (name.size() >= 5) {
    std::array<char, 5> flac{};
    std::transform(name.end() - 5, name.end(), flac.begin(), AsciiUpper);
    if (std::string_view(flac.data(), flac.size()) == ".FLAC") return true;
  }
  if (name.size() < 4) return false;
  std::array<char, 4> ext{};
  std::transform(name.end() - 4, name.end(), ext.begin(), AsciiUpper);
  const std::string_view e(ext.data(), ext.size());
  return e == ".MP3" || e == ".OGG" || e == ".OGA" || e == ".WMA" || e == ".M4A" || e == ".MP4" || IsOpusName(name);
}

// An .mp4 file with a video track is a film: not a song of the watch.
bool IsFilm(const std::filesystem::path& path, std::string_view name) {
  std::string ext(name.substr(name.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(), AsciiUpper);
  if (ext != ".MP4") return false;
  Mp4File mp4;
  return mp4.ReadFromFile(path) && mp4.HasVideo;
}

std::int64_t Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// How a rest file's folder is made: nullopt when it is there, else why not.
using MakeFolder = std::function<std::optional<QString>(const fs::path&)>;

// The twin of an incoming folder in the processed tree, made and opened when the
// first of its rest files goes: a folder whose files all stay gets no twin.
class RestTarget {
public:
  RestTarget(fs::path folder, const MakeFolder& make) : m_folder(std::move(folder)), m_make(make) {}
  ~RestTarget() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RestTarget(const RestTarget&) = delete;
  RestTarget& operator=(const RestTarget&) = delete;

  const fs::path& Folder() const { return m_folder; }
  // The open folder, or -1 (Error() says why).
  int Fd() {
    if (m_tried) return m_fd;
    m_tried = true;
    m_error = m_make(m_folder);
    if (m_error) return m_fd;
    m_fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) m_error = QString::fromLocal8Bit(std::strerror(errno));
    return m_fd;
  }
  QString Error() const { return m_error.value_or(QString()); }

private:
  fs::path m_folder;
  const MakeFolder& m_make;
  int m_fd = -1;
  bool m_tried = false;
  std::optional<QString> m_error;
};

// Without the journal: most often only the last folder is missing, one mkdir;
// the missing parents of a deeper one are made only when it says so.
std::optional<QString> MakeRestFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return std::nullopt;
  const int err = errno;
  if (err == ENOENT && ForceDirectories(folder)) return std::nullopt;
  if (err == EEXIST) return std::nullopt;
  return QString::fromLocal8Bit(std::strerror(err == ENOENT ? errno : err));
}

// The last change of an open folder (its mtime, seconds of the clock); 0 when
// it cannot be read.
std::int64_t ModifiedSeconds(int fd, const fs::path& path) {
  struct stat st {};
  if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mtim.tv_sec;
}

// The bytes of a file of at most limit bytes; those of the first limit bytes
// when it has grown since.
std::vector<std::uint8_t> SmallFileBytes(const fs::path& file, std::int64_t limit) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(limit));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

} // namespace

bool WatchCycle::WalkDue() {
  // The queue is read on every tick, so that what it holds afterwards is what
  // happened since this tick.
  const bool changed = !WalkEveryTick && m_changes.TakeChanges();
  const bool due = m_walkDue || changed || WalkEveryTick || !m_changes.Complete() ||
                   (m_settledAt && Now() >= *m_settledAt) || m_settings != m_walkedSettings;
  if (!due) return false;
  // What asks for the next walk from here on is found during this one.
  ++m_walks;
  m_walkDue = false;
  m_settledAt.reset();
  m_walkedSettings = m_settings;
  return true;
}

bool WatchCycle::SettlingSince(std::int64_t modifiedSeconds) const {
  // A time in the future counts as "just written" too, until the clock reaches it.
  if (Now() - modifiedSeconds >= SettleSeconds) return false;
  const std::int64_t settled = modifiedSeconds + SettleSeconds;
  if (!m_settledAt || settled < *m_settledAt) m_settledAt = settled;
  return true;
}

bool WatchCycle::IsSettling(const fs::path& file) const {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  return SettlingSince(st.st_mtim.tv_sec);
}

bool WatchCycle::IsReadyFile(const fs::path& file) const {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !SettlingSince(st.st_mtim.tv_sec);
}

void WatchCycle::LetEventsRun() {
  // The steady clock is read without a call into the system.
  const auto now = std::chrono::steady_clock::now();
  if (now - m_eventsRunAt < kEventsEvery) return;
  m_host.ProcessEvents();
  m_eventsRunAt = std::chrono::steady_clock::now();
}

void WatchCycle::PrepareFinder() {
  // A library measured for the first time tells how far it got every this many files.
  constexpr std::size_t kIndexProgressEvery = 200;
  // A dry run asks too, to say what would happen (the sound index is the
  // program's own; the library's files are only read).
  const bool wanted = FinderSource && m_settings.Duplicates != DuplicatePolicy::KeepBoth;
  if (wanted && m_finderTried != m_settings.ProcessedDir) {
    m_disposition->UseFinder(nullptr);
    m_finder.reset();
    m_finderTried = m_settings.ProcessedDir;
    QString error;
    m_finder = FinderSource(m_settings.ProcessedDir, m_settings.ErrorThreshold / 100.0, &error);
    const auto progress = [this](std::size_t done, std::size_t total) {
      if (done > 0 && (done % kIndexProgressEvery == 0 || done == total))
        WriteLog(LogState::Startup,
                 QStringLiteral("Indexing the sound of the library: %1 of %2 files").arg(done).arg(total));
      m_host.ProcessEvents();
    };
    if (m_finder) {
      if (const auto failure = m_finder->Prepare(progress)) error = *failure;
    }
    if (!error.isEmpty()) {
      m_finder.reset();
      WriteLog(LogState::Error,
               QStringLiteral("Copies of songs the library holds already are not looked for: %1.").arg(error));
    }
  }
  m_disposition->UseFinder(wanted ? m_finder.get() : nullptr);
}

void WatchCycle::ScanPath(const fs::path& dirIn) {
  const fs::path dir = WithTrailingSeparator(dirIn);
  const bool watching = !WalkEveryTick;
  if (watching) m_changes.BeginWalk(dir);
  // Each folder is watched before it is read: a change that the listing misses
  // arrives as an event.
  FolderOpened watch;
  if (watching)
    watch = [this](const WalkedFolder& folder) { m_changes.Watch(folder.Fd, folder.Path, folder.Depth == 0); };
  std::vector<fs::path> ready;
  std::vector<std::string_view> readyNames;
  bool whole = true;
  m_counted.clear();
  m_waitFolders.clear();
  // The listing of a folder is taken whole before its files are handed over: the
  // disposition moves files out of the folder while it is being walked.
  WalkFolders(
      dir,
      [&](const WalkedFolder& folder) {
        // Its last change before the disposition takes anything out of it.
        const std::int64_t modified = ModifiedSeconds(folder.Fd, folder.Path);
        ready.clear();
        readyNames.clear();
        std::size_t files = 0;
        for (const FolderEntry& e : folder.Entries) {
          if (e.Type == DT_DIR) continue;
          ++files;
          // Only regular files: a link is not analysed through, and a FIFO named
          // x.mp3 would block the tick.
          if (e.Type != DT_REG) continue;
          if (!IsAudioName(e.Name)) {
            m_notices.OtherFile(folder.Path, e.Name, m_disposition->Summary());
            continue;
          }
          struct stat st {};
          if (::fstatat(folder.Fd, e.Name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
          if (SettlingSince(st.st_mtim.tv_sec)) {
            // Still being copied in: a later tick takes it.
            m_notices.Settling(folder.Path / e.Name, m_disposition->Summary());
            continue;
          }
          if (IsFilm(folder.Path / e.Name, e.Name)) continue;
          ready.push_back(folder.Path / e.Name);
          readyNames.push_back(e.Name);
        }
        // With a library layout the songs of the disc folders below go with the
        // folder's own: one album, filed together.
        std::vector<fs::path> albumFolders;
        if (!m_settings.LibraryLayout.isEmpty() && folder.Depth > 0 && !m_stopRequested) {
          std::vector<std::string_view> discs;
          for (const FolderEntry& e : folder.Entries)
            if (e.Type == DT_DIR && IsDiscFolderName(e.Name)) discs.push_back(e.Name);
          std::sort(discs.begin(), discs.end());
          albumFolders.push_back(folder.Path);
          for (const std::string_view disc : discs) {
            AddDiscFiles(folder.Path / disc, ready);
            albumFolders.push_back(WithTrailingSeparator(folder.Path / disc));
          }
        }
        m_extrasMoved = false;
        // The disc folder of an album that waits for its rest waits with it.
        if (!m_stopRequested && (m_waitFolders.empty() || m_waitFolders.count(folder.Path) == 0))
          ProcessFiles(ready, albumFolders);
        // What the folder still holds: its files less those the disposition
        // took away (the album's extras too, when they went with it).
        if (m_extrasMoved) {
          readyNames.clear();
          for (const FolderEntry& e : folder.Entries)
            if (e.Type != DT_DIR) readyNames.push_back(e.Name);
        }
        for (const std::string_view name : readyNames) {
          struct stat st {};
          if (::fstatat(folder.Fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) --files;
        }
        if (folder.Depth > 0) m_counted.push_back({folder.Path, files, folder.Depth, modified});
        whole = !m_stopRequested;
        return whole;
      },
      watch);
  // An album whose folder this whole walk did not find waiting is forgotten:
  // filed, or taken away.
  if (whole) std::erase_if(m_waiting, [this](const auto& entry) { return m_waitFolders.count(entry.first) == 0; });
  if (!watching || !whole) return;
  m_changes.EndWalk();
  if (!m_changes.Problem().isEmpty() && !m_watchProblemLogged) {
    m_watchProblemLogged = true;
    WriteLog(LogState::Startup, m_changes.Problem() + QStringLiteral(". The incoming folder is walked every second."));
  }
}

void WatchCycle::AddDiscFiles(const fs::path& disc, std::vector<fs::path>& files) {
  // The files are found as the walk finds them: regular, audio, settled; a
  // disc folder's own sub-folders are walked in their turn.
  std::vector<fs::path> found;
  WalkFolders(disc, [&](const WalkedFolder& folder) {
    for (const FolderEntry& e : folder.Entries) {
      if (e.Type != DT_REG || !IsAudioName(e.Name)) continue;
      struct stat st {};
      if (::fstatat(folder.Fd, e.Name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (SettlingSince(st.st_mtim.tv_sec)) continue;
      found.push_back(folder.Path / e.Name);
    }
    return false; // the disc folder alone
  });
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

void WatchCycle::ProcessFile(const fs::path& file) {
  if (ProcessFileHook) {
    ProcessFileHook(file);
    return;
  }
  if (auto d = m_disposition->Analyse(file)) m_disposition->Finish(*d);
}

void WatchCycle::ProcessFiles(const std::vector<fs::path>& files, const std::vector<fs::path>& albumFolders) {
  if (ProcessFileHook) {
    for (const fs::path& file : files) {
      if (m_stopRequested) return;
      ProcessFileHook(file);
      SetEyes(!m_eye1On, !m_eye2On);
      m_host.ProcessEvents();
    }
    return;
  }
  if (!m_settings.LibraryLayout.isEmpty()) {
    ProcessAlbumFiles(files, albumFolders);
    return;
  }
  // The files are analysed (their tags repaired) in batches whose saves are
  // made durable together; then each is judged, named and moved in turn. A batch
  // ends after kBatchFiles files or kBatchBytes of audio.
  constexpr std::size_t kBatchFiles = 64;
  constexpr std::int64_t kBatchBytes = std::int64_t{64} << 20;
  std::size_t next = 0;
  while (next < files.size() && !m_stopRequested) {
    std::vector<std::unique_ptr<AnalysedFile>> batch;
    {
      std::optional<SaveBatch> saves;
      if (!DryRun) {
        saves.emplace();
        m_journal->GuardSaves(*saves);
      }
      std::int64_t bytes = 0;
      while (next < files.size() && batch.size() < kBatchFiles && bytes < kBatchBytes && !m_stopRequested) {
        const fs::path& file = files[next++];
        // Checked again: the events of the files before may have taken it away.
        if (!IsReadyFile(file)) continue;
        if (auto d = m_disposition->Analyse(file)) {
          bytes += d->Song.FileSize;
          batch.push_back(std::move(d));
        }
        LetEventsRun();
      }
      if (saves) m_disposition->SavesMade(saves->Flush(), batch);
    }
    for (auto& d : batch) {
      m_disposition->Finish(*d);
      SetEyes(!m_eye1On, !m_eye2On);
      LetEventsRun();
    }
  }
}

void WatchCycle::ProcessAlbumFiles(const std::vector<fs::path>& files, const std::vector<fs::path>& albumFolders) {
  // Every song is analysed before any is filed, so that the album is known as
  // a whole: its artist, and the folder the layout gives it.
  std::vector<std::unique_ptr<AnalysedFile>> analysed;
  // Where each song went, and the album folders they went into.
  std::map<fs::path, fs::path> moved;
  std::set<fs::path> albums;
  // An album still arriving waits for its rest: not analysed again while
  // nothing changed, and not filed while its numbers say a part is missing.
  const bool mayWait = m_settings.AlbumWaitMinutes > 0 && !albumFolders.empty();
  if (mayWait && StillWaiting(albumFolders)) return;
  for (const fs::path& file : files) {
    if (m_stopRequested) return;
    if (!IsReadyFile(file)) continue;
    if (auto d = m_disposition->Analyse(file, true)) analysed.push_back(std::move(d));
    LetEventsRun();
  }
  if (mayWait && !m_stopRequested && AlbumWaits(analysed, albumFolders)) return;
  m_disposition->PlaceAlbums(analysed);
  // Then as ProcessFiles does: the repairs in batches whose saves reach the
  // disk together, each file's verdict and move after its batch.
  constexpr std::size_t kBatchFiles = 64;
  std::size_t next = 0;
  while (next < analysed.size() && !m_stopRequested) {
    std::vector<std::unique_ptr<AnalysedFile>> batch;
    {
      std::optional<SaveBatch> saves;
      if (!DryRun) {
        saves.emplace();
        m_journal->GuardSaves(*saves);
      }
      while (next < analysed.size() && batch.size() < kBatchFiles && !m_stopRequested) {
        std::unique_ptr<AnalysedFile>& d = analysed[next++];
        if (m_disposition->RepairDeferred(*d)) batch.push_back(std::move(d));
      }
      if (saves) m_disposition->SavesMade(saves->Flush(), batch);
    }
    for (auto& d : batch) {
      m_disposition->Finish(*d);
      if (!d->FiledAs.empty() && !d->LibraryFolder.empty()) {
        moved.emplace(d->File.lexically_normal(), d->FiledAs);
        albums.insert(d->TargetDir);
      }
      SetEyes(!m_eye1On, !m_eye2On);
      LetEventsRun();
    }
  }
  // The folders' other files go with the album when their songs made one.
  if (albums.size() == 1 && !m_stopRequested) MoveAlbumExtras(albumFolders, *albums.begin(), moved);
}

namespace {

// The last change (mtime, seconds) of the folders and of every file in them,
// and how many files they hold: a file come or gone changes the count even
// within the second of the last change.
std::pair<std::int64_t, std::size_t> LastChangeIn(const std::vector<fs::path>& folders) {
  std::int64_t last = 0;
  std::size_t files = 0;
  for (const fs::path& folder : folders) {
    WalkFolders(folder, [&](const WalkedFolder& walked) {
      last = std::max(last, ModifiedSeconds(walked.Fd, walked.Path));
      for (const FolderEntry& e : walked.Entries) {
        struct stat st {};
        if (e.Type == DT_DIR) continue;
        ++files;
        if (::fstatat(walked.Fd, e.Name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          last = std::max<std::int64_t>(last, st.st_mtim.tv_sec);
      }
      return false; // the folder alone: its disc folders are among the folders
    });
  }
  return {last, files};
}

// "Artist - Album" of a song, or the folder when the song names no album.
QString AlbumName(const SongRecord& song, const fs::path& folder) {
  const QString artist = (song.AlbumArtist.isEmpty() ? song.Artist : song.AlbumArtist).trimmed();
  const QString album = song.Album.trimmed();
  if (album.isEmpty()) return QStringLiteral("\"%1\"").arg(PathToText(folder));
  return artist.isEmpty() ? album : artist + QStringLiteral(" - ") + album;
}

} // namespace

bool WatchCycle::StillWaiting(const std::vector<fs::path>& folders) {
  const auto found = m_waiting.find(folders.front());
  if (found == m_waiting.end()) return false;
  const auto [last, files] = LastChangeIn(folders);
  if (last != found->second.LastChange || files != found->second.Files ||
      Now() - last >= std::int64_t{m_settings.AlbumWaitMinutes} * 60)
    return false;
  KeepWaiting(folders, last);
  return true;
}

bool WatchCycle::AlbumWaits(const std::vector<std::unique_ptr<AnalysedFile>>& songs,
                            const std::vector<fs::path>& folders) {
  const fs::path& folder = folders.front();
  // A song in a disc folder is on that folder's disc.
  std::map<fs::path, int> discOf;
  for (std::size_t i = 1; i < folders.size(); ++i)
    discOf.emplace(folders[i], DiscFolderNumber(folders[i].parent_path().filename().native()).value_or(0));
  std::vector<albumwait::Piece> pieces;
  for (const auto& d : songs) {
    const SongRecord& song = d->Song;
    albumwait::Piece piece{song.Album, song.Track, song.TrackTotal, song.Disc, song.DiscTotal};
    const auto disc = discOf.find(WithTrailingSeparator(d->File.parent_path()));
    if (disc != discOf.end() && disc->second > 0) piece.Disc = static_cast<std::uint16_t>(disc->second);
    pieces.push_back(piece);
  }
  const std::optional<albumwait::Gap> gap = albumwait::FindGap(pieces);
  if (!gap) {
    m_waiting.erase(folder);
    return false;
  }
  const QString album = AlbumName(songs[gap->Piece]->Song, folder);
  const auto [last, files] = LastChangeIn(folders);
  const std::int64_t wait = std::int64_t{m_settings.AlbumWaitMinutes} * 60;
  if (Now() - last >= wait) {
    WriteLog(LogState::Ok, QStringLiteral("Filing the album as it is: %1 (%2); nothing in its folder changed for %3 "
                                          "minutes.")
                               .arg(album, gap->Missing)
                               .arg(m_settings.AlbumWaitMinutes));
    m_waiting.erase(folder);
    return false;
  }
  WaitingAlbum& waiting = m_waiting[folder];
  if (waiting.Missing != gap->Missing)
    WriteLog(LogState::Ok, QStringLiteral("Waiting for the rest of the album: %1 (%2).").arg(album, gap->Missing));
  waiting.Missing = gap->Missing;
  waiting.LastChange = last;
  waiting.Files = files;
  if (m_plan) {
    for (const auto& d : songs) {
      DryRunFile report = d->Report;
      report.Verdict = QStringLiteral("stays: waiting for the rest of the album (%1)").arg(gap->Missing);
      report.Target.clear();
      report.TagChanges.clear();
      m_plan->Report(report);
    }
  }
  KeepWaiting(folders, last);
  return true;
}

void WatchCycle::KeepWaiting(const std::vector<fs::path>& folders, std::int64_t lastChange) {
  m_waitFolders.insert(folders.begin(), folders.end());
  // The walk after the wait is up files the album as it is.
  const std::int64_t due = lastChange + std::int64_t{m_settings.AlbumWaitMinutes} * 60;
  if (!m_settledAt || due < *m_settledAt) m_settledAt = due;
}

void WatchCycle::MoveAlbumExtras(const std::vector<fs::path>& folders, const fs::path& albumFolder,
                                 const std::map<fs::path, fs::path>& moved) {
  // Larger playlists and cue sheets are moved, not read.
  constexpr std::int64_t kLargestList = std::int64_t{1} << 20;
  // A name already in the album folder is never replaced: "cover (2).jpg", up to this number.
  constexpr int kLastNumber = 99;
  const auto taken = [this](const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) || (m_plan && m_plan->TakesName(path));
  };
  for (const fs::path& folder : folders) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      std::error_code sec;
      if (fs::is_directory(it->symlink_status(sec))) continue;
      // The songs are the disposition's; what is still being written stays.
      if (IsAudioName(name) || IsPartialDownloadName(name) || IsTempFileName(name)) continue;
      found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    bool movedAny = false;
    for (const fs::path& file : found) {
      if (m_stopRequested) break;
      if (!m_putBack.Empty() && m_putBack.Holds(file)) continue;
      if (IsSettling(file)) continue;
      if (m_plan && (m_plan->TakesAway(file) || m_leftAlone.Holds(file))) continue;
      const std::string name = file.filename().native();
      std::optional<fs::path> target = albumFolder / name;
      for (int n = 2; target && taken(*target); ++n)
        target = n > kLastNumber
                     ? std::nullopt
                     : std::optional<fs::path>(albumFolder / FitName(StemOf(name), " (" + std::to_string(n) + ")" +
                                                                                       std::string(ExtensionOf(name))));
      if (!target) {
        m_errors.Failure(file, QStringLiteral("Error moving file \"%1\" to \"%2\"! %3")
                                   .arg(PathToText(file), PathToText(albumFolder / name),
                                        QStringLiteral("The name is taken in the album folder, and no free numbered "
                                                       "name is left.")));
        continue;
      }
      if (m_plan) {
        m_leftAlone.Leave(file);
        m_plan->TakeAway(file);
        m_plan->TakeName(*target);
        m_plan->ReportRestFile(file, *target);
        movedAny = true;
        continue;
      }
      const std::int64_t size = GetFileSize(file);
      std::vector<std::uint8_t> bytes;
      const bool list = extras::NamesSongs(name) && size >= 0 && size <= kLargestList;
      if (list) bytes = SmallFileBytes(file, kLargestList);
      JournalRecord what;
      what.Action = JournalAction::Move;
      what.Rest = true;
      if (const auto error = m_journal->MoveRecorded(std::move(what), file, *target)) {
        m_errors.Failure(file, QStringLiteral("Error moving file \"%1\" to \"%2\"! %3")
                                   .arg(PathToText(file), PathToText(*target), *error));
        m_walkDue = true;
        continue;
      }
      movedAny = true;
      m_extrasMoved = true;
      if (!list) continue;
      const auto renamed = extras::RenamedEntries(name, bytes, folder, albumFolder, moved);
      if (!renamed) continue;
      if (const auto error = m_journal->RewriteRecorded(*target, bytes, *renamed))
        m_errors.Failure(*target, QStringLiteral("The song names in \"%1\" could not be changed to the new names: %2")
                                      .arg(PathToText(*target), *error));
    }
    if (movedAny)
      WriteLog(LogState::Ok, QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".")
                                 .arg(PathToText(folder), PathToText(albumFolder)));
  }
}

void WatchCycle::MoveRestFiles() {
  // Without MoveRestFiles the rest files stay: there is nothing to look at.
  if (!m_settings.MoveRestFiles) return;
  const fs::path checkDir = WithTrailingSeparator(m_settings.CheckDir);
  const fs::path processedDir = WithTrailingSeparator(m_settings.ProcessedDir);
  std::size_t files = 0;
  // With the journal each folder made is written down, so that an undo removes it.
  const MakeFolder make = [this](const fs::path& folder) {
    return m_journal->On() ? m_journal->MakeFolderRecorded(folder) : MakeRestFolder(folder);
  };
  // The last change of each folder as the walk of the audio files found it,
  // before anything was taken out of it.
  std::map<fs::path, std::int64_t> modifiedBefore;
  for (const CountedFolder& f : m_counted) modifiedBefore.emplace(f.Path, f.Modified);
  std::vector<CountedFolder> counted;
  WalkFolders(checkDir, [&](const WalkedFolder& folder) {
    // The folder's place below the incoming folder ("sub/" or "") and its twin.
    const std::string relative = folder.Path.native().substr(checkDir.native().size());
    RestTarget target(relative.empty() ? processedDir : processedDir / relative, make);
    // What the folder still holds when the pass leaves it.
    if (folder.Depth > 0) {
      const auto found = modifiedBefore.find(folder.Path);
      counted.push_back({folder.Path, 0, folder.Depth,
                         found != modifiedBefore.end() ? found->second : ModifiedSeconds(folder.Fd, folder.Path)});
    }
    std::size_t* stays = folder.Depth > 0 ? &counted.back().Files : nullptr;
    // The files of an album that waits for its rest wait with it.
    if (!m_waitFolders.empty() && m_waitFolders.count(folder.Path) != 0) {
      if (stays)
        *stays += static_cast<std::size_t>(std::count_if(folder.Entries.begin(), folder.Entries.end(),
                                                         [](const FolderEntry& e) { return e.Type != DT_DIR; }));
      return !m_stopRequested;
    }
    // One line for each folder whose rest files went (or, in a dry run, would go).
    bool moved = false;
    auto say = [&] {
      if (moved)
        WriteLog(LogState::Ok, QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".")
                                   .arg(PathToText(folder.Path), PathToText(target.Folder())));
    };
    for (const FolderEntry& e : folder.Entries) {
      if (e.Type == DT_DIR) continue;
      if (stays) ++*stays;
      if (++files % kFilesPerEvents == 0) m_host.ProcessEvents();
      if (m_stopRequested) {
        say();
        return false;
      }
      if (IsPartialDownloadName(e.Name)) continue;
      struct stat st {};
      const bool seen = ::fstatat(folder.Fd, e.Name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (seen && SettlingSince(st.st_mtim.tv_sec)) continue;
      if (m_plan) {
        // The files the disposition would have taken are gone by now, and a
        // file reported before is reported again only when it changed.
        const fs::path file = folder.Path / e.Name;
        if (m_plan->TakesAway(file)) continue;
        if (m_leftAlone.Holds(file)) continue;
        moved = true;
        m_leftAlone.Leave(file);
        m_plan->ReportRestFile(file, target.Folder() / e.Name);
        continue;
      }
      // A file an undo put back stays until it changes.
      if (!m_putBack.Empty() && m_putBack.Holds(folder.Path / e.Name)) continue;
      const int toFd = target.Fd();
      const std::optional<QString> error =
          toFd < 0 ? std::optional<QString>(target.Error())
                   : MoveRestFile(folder.Fd, folder.Path, e.Name, seen ? FileIdentity::Of(st) : FileIdentity(), toFd,
                                  target.Folder());
      if (!error) {
        moved = true;
        if (stays) --*stays;
      } else {
        const fs::path file = folder.Path / e.Name;
        m_errors.Failure(file, QStringLiteral("Error moving file \"%1\" to \"%2\"! %3")
                                   .arg(PathToText(file), PathToText(target.Folder() / e.Name), *error));
        // The cause may lie outside the incoming tree (the processed folder, the
        // trash), where no event tells of its end: the next tick tries again.
        m_walkDue = true;
      }
    }
    say();
    return !m_stopRequested;
  });
  if (!m_stopRequested) m_counted = std::move(counted);
}

std::optional<QString> WatchCycle::MoveRestFile(int fromFd, const fs::path& from, std::string_view name,
                                                const FileIdentity& before, int toFd, const fs::path& to) {
  // With the journal, the move is written down before it is made and again once
  // it is done or has failed. A rename keeps the inode, the size and the time:
  // the file is afterwards what the settle check saw.
  const bool journal = m_journal->On();
  std::optional<std::uint32_t> n;
  auto begin = [&] {
    JournalRecord what;
    what.Action = JournalAction::Move;
    what.Rest = true;
    what.Path = from / name;
    what.To = to / name;
    what.Before = before;
    QString error;
    n = m_journal->Begin(std::move(what), &error);
    if (!n) return std::optional<QString>(QStringLiteral("the journal of changes cannot be written: ") + error);
    return std::optional<QString>();
  };
  auto failed = [&](const QString& why) {
    if (n) m_journal->Failed(*n, why);
    return std::optional<QString>(why);
  };
  if (journal) {
    if (auto error = begin()) return error;
  }
  for (int attempt = 0;; ++attempt) {
    if (::renameat2(fromFd, name.data(), toFd, name.data(), RENAME_NOREPLACE) == 0) {
      if (n) m_journal->DoneUnchanged(*n);
      return std::nullopt;
    }
    const int err = errno;
    if (err == EEXIST && attempt == 0) {
      // An older file of that name gives way, but into the trash: nothing is
      // ever deleted outright. Its move into the trash comes before this move
      // in the journal, so that an undo, newest first, puts this file back
      // before it takes the older one out of the trash.
      failed(QStringLiteral("the name is taken"));
      n.reset();
      const fs::path older = to / name;
      if (auto error = journal ? m_journal->TrashRecorded(older, true) : DeleteToRecycleBin(older))
        return QStringLiteral("the older file of that name cannot go into the trash: ") + *error;
      if (journal) {
        if (auto error = begin()) return error;
      }
      continue;
    }
    // Across file systems, or on one without RENAME_NOREPLACE: the careful move.
    if (err == EXDEV || err == EINVAL || err == ENOSYS) {
      if (const auto error = MoveFileNoReplace(from / name, to / name)) return failed(*error);
      if (n) m_journal->Done(*n, FileIdentity::Of(to / name));
      return std::nullopt;
    }
    return failed(QString::fromLocal8Bit(std::strerror(err)));
  }
}

bool WatchCycle::RemoveEmptyFolders(const fs::path& dir) {
  std::vector<CountedFolder> folders;
  WalkFolders(dir, [&folders](const WalkedFolder& folder) {
    if (folder.Depth == 0) return true; // the top folder itself is never removed
    const auto files = static_cast<std::size_t>(std::count_if(folder.Entries.begin(), folder.Entries.end(),
                                                              [](const FolderEntry& e) { return e.Type != DT_DIR; }));
    folders.push_back({folder.Path, files, folder.Depth, ModifiedSeconds(folder.Fd, folder.Path)});
    return true;
  });
  return RemoveCountedFolders(folders);
}

bool WatchCycle::RemoveCountedFolders(std::vector<CountedFolder>& folders) {
  // The folder each lies in (its nearest one above in walk order), kTop for the top.
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> parent(folders.size(), kTop);
  std::vector<std::size_t> down; // the folders on the way down to the one at hand
  for (std::size_t i = 0; i < folders.size(); ++i) {
    down.resize(std::min(down.size(), folders[i].Depth - 1));
    if (!down.empty()) parent[i] = down.back();
    down.push_back(i);
  }
  bool young = false;
  // Last entry first, so that each folder comes after its sub-folders and has
  // their files added to its own.
  for (std::size_t i = folders.size(); i-- > 0;) {
    if (m_stopRequested) return young;
    CountedFolder& f = folders[i];
    // A folder that changed within the settle time may be one a user has just
    // made to copy into: it stays, and the walk after it has settled looks again
    // (SettlingSince asks for that walk). Its own changes are counted from before
    // the watch took anything out of it.
    if (f.Files == 0 && !f.Young && SettlingSince(f.Modified)) f.Young = true;
    // The folder's own attributes do not keep it (removing needs the right to
    // write its parent): they are cleared only where it stays.
    if (f.Files == 0 && !f.Young && ::rmdir(f.Path.c_str()) != 0) {
      int err = errno;
      if (err == ENOTEMPTY || err == EEXIST) {
        // Something arrived since the count. Files keep the folder, as they
        // would have had they come before; folders that hold none go first, as
        // a count made now would have had them, unless they are young.
        f.Files = CountFiles(f.Path);
        if (f.Files == 0) {
          f.Young = RemoveEmptyFolders(f.Path);
          err = f.Young ? 0 : ::rmdir(f.Path.c_str()) == 0 ? 0 : errno;
        }
      }
      // A folder gone meanwhile is what the removal wanted.
      if (f.Files == 0 && err != 0 && err != ENOENT) {
        ClearAttributes(f.Path);
        m_errors.WriteOnce(f.Path, QStringLiteral("%1 konnte nicht gelöscht werden!").arg(PathToText(f.Path)));
        // A folder kept by what it holds, or by the permissions of the tree,
        // changes with an event; any other cause (a mount point, a read-only
        // file system) may end without one: the next tick tries again.
        const bool eventEndsIt = err == ENOTEMPTY || err == EEXIST || err == ENOTDIR || err == EACCES || err == EPERM;
        if (!eventEndsIt) m_walkDue = true;
      }
    }
    young = young || f.Young;
    if (parent[i] != kTop) {
      folders[parent[i]].Files += f.Files;
      // A young folder keeps the folders it lies in, quietly.
      if (f.Young) folders[parent[i]].Young = true;
    }
  }
  return young;
}
