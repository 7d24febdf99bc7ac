// The walk of a tick, and whether a tick walks at all.
//
// A tick walks the incoming tree only when something in it may have changed
// since its last walk: the kernel reported a change in a watched folder, a file
// seen settling has settled by now, a failure wants a retry, the watch was
// restarted or a setting changed, or the tree could not be watched whole. Any
// other tick does what a tick always did around its walk (the eyes, the timer)
// and looks at nothing.
//
// A walk has the three passes it always had: the audio files handed to the
// disposition, the rest files moved, the emptied folders removed. Each goes
// through WalkFolders: a folder is read in one go and its entries are looked at
// relative to the open folder, so an entry costs no path, no string and no
// system call beyond what its rule needs: an audio file one fstatat (a regular
// file? settled?), a rest file one fstatat (settled?) and its renameat2, any
// other entry none.

#include "watch/WatchCycle.h"

#include "platform/FileHelpers.h"
#include "platform/FolderWalk.h"
#include "platform/PathText.h"
#include "settings/Settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Pending events are let through after every this many rest files, so the
// window stays live through a long move without a system call for each file.
constexpr std::size_t kFilesPerEvents = 64;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The extension of an audio file, in capitals.
bool IsAudioName(std::string_view name) {
  if (name.size() < 4) return false;
  std::array<char, 4> ext{};
  std::transform(name.end() - 4, name.end(), ext.begin(), AsciiUpper);
  const std::string_view e(ext.data(), ext.size());
  return e == ".MP3" || e == ".OGG" || e == ".WMA";
}

// Endings of files that a download or copy program is still writing.
bool IsPartialDownload(std::string_view name) {
  static constexpr std::array<std::string_view, 5> endings = {".part", ".crdownload", ".!qB", ".tmp", ".download"};
  return std::any_of(endings.begin(), endings.end(), [name](std::string_view e) {
    return name.size() >= e.size() && std::equal(e.rbegin(), e.rend(), name.rbegin(),
                                                 [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  });
}

std::int64_t Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// The twin of an incoming folder in the processed tree, made and opened when the
// first of its rest files goes (a folder whose files all stay gets no twin).
class RestTarget {
public:
  explicit RestTarget(fs::path folder) : m_folder(std::move(folder)) {}
  ~RestTarget() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RestTarget(const RestTarget&) = delete;
  RestTarget& operator=(const RestTarget&) = delete;

  const fs::path& Folder() const { return m_folder; }
  int Fd() {
    if (m_tried) return m_fd;
    m_tried = true;
    constexpr int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    m_fd = ::open(m_folder.c_str(), flags);
    if (m_fd < 0 && errno == ENOENT && ForceDirectories(m_folder)) m_fd = ::open(m_folder.c_str(), flags);
    return m_fd;
  }

private:
  fs::path m_folder;
  int m_fd = -1;
  bool m_tried = false;
};

// Moves one rest file into its folder's twin under the same name. An older file
// of that name gives way, but into the trash: nothing is ever deleted outright.
bool MoveRestFile(const WalkedFolder& folder, std::string_view name, RestTarget& target) {
  const int to = target.Fd();
  if (to < 0) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::renameat2(folder.Fd, name.data(), to, name.data(), RENAME_NOREPLACE) == 0) return true;
    const int err = errno;
    if (err == EEXIST && attempt == 0) {
      if (DeleteToRecycleBin(target.Folder() / name)) return false;
      continue;
    }
    // Across file systems, or on one without RENAME_NOREPLACE: the careful move.
    if (err == EXDEV || err == EINVAL || err == ENOSYS)
      return !MoveFileNoReplace(folder.Path / name, target.Folder() / name);
    return false;
  }
  return false;
}

} // namespace

QStringList WatchCycle::SettingValues() const {
  QStringList values;
  for (const QString& name : Settings::Names()) values << m_settings.Value(name).value_or(QString());
  return values;
}

bool WatchCycle::WalkDue() {
  // The queue is read on every tick, so that what it holds afterwards is what
  // happened since this tick.
  const bool changed = !WalkEveryTick && m_changes.TakeChanges();
  const QStringList settings = SettingValues();
  const bool due = m_walkDue || changed || WalkEveryTick || !m_changes.Complete() ||
                   (m_settledAt && Now() >= *m_settledAt) || settings != m_walkedSettings;
  if (!due) return false;
  // What asks for the next walk from here on is found during this one.
  ++m_walks;
  m_walkDue = false;
  m_settledAt.reset();
  m_walkedSettings = settings;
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

void WatchCycle::ScanPath(const fs::path& dirIn) {
  const fs::path dir = WithTrailingSeparator(dirIn);
  const bool watching = !WalkEveryTick;
  if (watching) m_changes.BeginWalk(dir);
  // Each folder is watched before it is read: a change that the listing misses
  // arrives as an event.
  FolderOpened watch;
  if (watching) watch = [this](const WalkedFolder& folder) { m_changes.Watch(folder.Fd, folder.Path, folder.Depth == 0); };
  std::vector<fs::path> ready;
  bool whole = true;
  // The listing of a folder is taken whole before its files are handed over: the
  // disposition moves files out of the folder while it is being walked.
  WalkFolders(
      dir,
      [&](const WalkedFolder& folder) {
        ready.clear();
        for (const FolderEntry& e : folder.Entries) {
          // Only regular files: a link is not analysed through, and a FIFO named
          // x.mp3 would block the tick.
          if (e.Type != DT_REG || !IsAudioName(e.Name)) continue;
          struct stat st {};
          if (::fstatat(folder.Fd, e.Name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
          if (SettlingSince(st.st_mtim.tv_sec)) continue; // still being copied in: a later tick takes it
          ready.push_back(folder.Path / e.Name);
        }
        if (!m_stopRequested) ProcessFiles(ready);
        whole = !m_stopRequested;
        return whole;
      },
      watch);
  if (!watching || !whole) return;
  m_changes.EndWalk();
  if (!m_changes.Problem().isEmpty() && !m_watchProblemLogged) {
    m_watchProblemLogged = true;
    WriteLog(TLogState::lsStartup,
             m_changes.Problem() + QStringLiteral(". The incoming folder is walked every second."));
  }
}

void WatchCycle::MoveRestFiles() {
  // Without MoveRestFiles the rest files stay: there is nothing to look at.
  if (!m_settings.MoveRestFiles) return;
  const fs::path checkDir = WithTrailingSeparator(TextToPath(m_settings.CheckDir));
  const fs::path processedDir = WithTrailingSeparator(TextToPath(m_settings.ProcessedDir));
  bool moved = false;
  std::size_t files = 0;
  WalkFolders(checkDir, [&](const WalkedFolder& folder) {
    // The folder's place below the incoming folder ("sub/" or "") and its twin.
    const std::string relative = folder.Path.native().substr(checkDir.native().size());
    RestTarget target(relative.empty() ? processedDir : processedDir / relative);
    for (const FolderEntry& e : folder.Entries) {
      if (e.Type == DT_DIR) continue;
      if (++files % kFilesPerEvents == 0) m_host.ProcessEvents();
      if (m_stopRequested) return false;
      if (IsPartialDownload(e.Name)) continue;
      struct stat st {};
      if (::fstatat(folder.Fd, e.Name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SettlingSince(st.st_mtim.tv_sec))
        continue;
      if (DryRun) {
        // The files the disposition would have taken are gone by now, and a
        // file reported before is reported again only when it changed.
        const fs::path file = folder.Path / e.Name;
        if (m_plannedAway.count(file) != 0) continue;
        const auto found = m_leftAlone.find(file);
        if (found != m_leftAlone.end() && found->second == EntrySignature(file)) continue;
        m_restTarget = target.Folder();
        moved = true;
        const fs::path targetFile = m_restTarget / e.Name;
        std::error_code ec;
        const bool taken = fs::exists(fs::symlink_status(targetFile, ec));
        m_leftAlone[file] = EntrySignature(file);
        m_host.ReportDryRun({PathToText(file),
                             taken ? QStringLiteral("rest file; the older file of that name goes to the trash")
                                   : QStringLiteral("rest file"),
                             PathToText(targetFile), {}});
        continue;
      }
      // A file an undo put back stays until it changes.
      if (const auto back = m_putBack.find(folder.Path / e.Name);
          back != m_putBack.end() && back->second == EntrySignature(back->first))
        continue;
      m_restTarget = target.Folder();
      moved = true;
      // With the journal each step is written down: MoveRestFileRecorded.
      if (JournalOn() ? !MoveRestFileRecorded(folder.Path / e.Name, target.Folder())
                      : !MoveRestFile(folder, e.Name, target)) {
        const fs::path file = folder.Path / e.Name;
        WriteErrorOnce(file, QStringLiteral("Error moving file \"%1\" to \"%2\"!")
                                 .arg(PathToText(file), PathToText(target.Folder() / e.Name)));
        // The cause may lie outside the incoming tree (the processed folder, the
        // trash), where no event tells of its end: the next tick tries again.
        m_walkDue = true;
      }
    }
    return !m_stopRequested;
  });
  if (moved && !m_stopRequested)
    WriteLog(TLogState::lsOk, QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".")
                                  .arg(PathToText(checkDir), PathToText(m_restTarget)));
}

void WatchCycle::RemoveEmptyFolders(const fs::path& dir) {
  // The visible sub-folders in walk order (each before its own sub-folders), with
  // the files each holds itself and the one it lies in.
  struct Folder {
    fs::path path;
    std::size_t files;
    std::size_t parent;
  };
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  std::vector<Folder> folders;
  std::vector<std::size_t> down; // the folders on the way down to the one visited
  WalkFolders(dir, [&](const WalkedFolder& folder) {
    if (folder.Depth == 0) return true; // the incoming folder itself is never removed
    const auto files = static_cast<std::size_t>(std::count_if(
        folder.Entries.begin(), folder.Entries.end(), [](const FolderEntry& e) { return e.Type != DT_DIR; }));
    down.resize(folder.Depth - 1);
    folders.push_back({folder.Path, files, down.empty() ? kTop : down.back()});
    down.push_back(folders.size() - 1);
    return true;
  });
  // Last entry first, so that each folder comes after its sub-folders and has
  // their files added to its own.
  for (std::size_t i = folders.size(); i-- > 0;) {
    if (m_stopRequested) return;
    Folder& f = folders[i];
    if (f.files == 0) {
      ClearAttributes(f.path);
      if (::rmdir(f.path.c_str()) != 0) {
        const int err = errno;
        // A file that arrived since the count keeps its folder, as it would have
        // had it come before.
        const std::size_t arrived = (err == ENOTEMPTY || err == EEXIST) ? CountFiles(f.path) : 0;
        if (arrived != 0) {
          f.files = arrived;
        } else {
          WriteErrorOnce(f.path, QStringLiteral("%1 konnte nicht gelöscht werden!").arg(PathToText(f.path)));
          // A folder kept by what it holds, or by the permissions of the tree,
          // changes with an event; any other cause (a mount point, a read-only
          // file system) may end without one: the next tick tries again.
          const bool eventEndsIt =
              err == ENOTEMPTY || err == EEXIST || err == ENOENT || err == ENOTDIR || err == EACCES || err == EPERM;
          if (!eventEndsIt) m_walkDue = true;
        }
      }
    }
    if (f.parent != kTop) folders[f.parent].files += f.files;
  }
}
