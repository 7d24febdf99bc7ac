#pragma once

#include "journal/Journal.h"
#include "settings/CheckedSettings.h"
#include "watch/ErrorLog.h"
#include "watch/FilesLeftAlone.h"
#include "watch/FolderWatch.h"
#include "watch/Host.h"
#include "watch/LeftAloneNotices.h"
#include "watch/LogState.h"
#include "watch/SameSongFinder.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class DryRunPlan;
class FileDisposition;
struct AnalysedFile;
class PassJournal;
class SongAnalyser;

// The watch: start-up, the one-second tick that walks the incoming folder, the
// rest-file move, the removal of emptied folders, halt and restart, and closing.
// It owns the engine and the two running totals and reaches its user interface
// only through Host. Each audio file the walk finds goes to its FileDisposition;
// every change is written down by its PassJournal, and a dry run keeps its
// DryRunPlan. Everything runs on the thread of the event loop; a tick lets
// pending events run between files and never overlaps another tick.
class WatchCycle : public QObject {
  Q_OBJECT
public:
  // The timer runs from here on; ticks do nothing until Startup has finished.
  // The settings come checked and converted (with any overrides) and are read
  // again at each tick, so that a change made meanwhile applies from the next.
  WatchCycle(Host& host, const CheckedSettings& settings, QObject* parent = nullptr);
  ~WatchCycle() override;
  WatchCycle(const WatchCycle&) = delete;
  WatchCycle& operator=(const WatchCycle&) = delete;

  // Reads the two totals from the settings file (missing or unreadable: 0).
  void ReadTotals();
  // The first showing: engine, version, clean-up lists, the processed folder,
  // three Startup lines. Later calls do nothing.
  void Startup();
  bool StartupDone() const { return m_startupDone; }

  // One tick of the timer (also callable directly: `watch --once`).
  void Tick();
  bool TickRunning() const { return m_tickRunning; }

  // "Options" pressed: the watch halts (green, lit eyes) until OptionsClosed().
  void HaltForOptions();
  void OptionsClosed();
  // A double click on the head: halts a running watch, restarts a halted one.
  void ToggleHalt();
  bool TimerEnabled() const { return m_timer.isActive(); }

  // Closing: stop request, totals written; the engine is freed once no tick runs.
  void Close();
  bool StopRequested() const { return m_stopRequested; }

  // Walks one folder (path with trailing "/"): its audio files first, then its
  // sub-folders, depth first.
  void ScanPath(const std::filesystem::path& dir);
  // The disposition of one audio file: analysis, verdict, new name, log line,
  // lists and totals, then the move into the processed tree or the setting aside
  // of a bad file, and the undo script's line.
  void ProcessFile(const std::filesystem::path& file);
  // The same for the audio files of one folder, in order: their analyses (and
  // tag repairs) in batches whose saves reach the disk together, then each
  // file's verdict, log lines and move.
  // albumFolders: with a LibraryLayout, the folder the files come from and its
  // disc folders, whose extras follow the album (ProcessAlbumFiles).
  void ProcessFiles(const std::vector<std::filesystem::path>& files,
                    const std::vector<std::filesystem::path>& albumFolders = {});
  // The same with a LibraryLayout: every file analysed first, the albums they
  // make decided, then the repairs and the moves. When the songs filed went
  // into one album folder, the other files of albumFolders (pictures, cue
  // sheets, logs, playlists) follow them there.
  void ProcessAlbumFiles(const std::vector<std::filesystem::path>& files,
                         const std::vector<std::filesystem::path>& albumFolders = {});
  // Removes every visible sub-folder of dir that holds no file, in itself or in
  // its visible sub-folders, each after its own sub-folders; dir itself stays.
  // A folder that changed less than SettleSeconds ago stays too (a folder just
  // made is about to be filled), and so do the folders it lies in; true when
  // one did.
  bool RemoveEmptyFolders(const std::filesystem::path& dir);

  void WriteLog(LogState state, const QString& message);

  QString ProgramVersion;
  quint32 MBProcessed = 0;
  quint32 FilesProcessed = 0;
  std::unique_ptr<SongAnalyser> Engine;

  // Test seam: when set, receives each file instead of the disposition (the walk,
  // the eyes and the halts are tested with files that need no analysis).
  std::function<void(const std::filesystem::path&)> ProcessFileHook;
  // A dry run: every file is analysed and judged and the log lines are written
  // as the tick would write them, each file followed by its account to the
  // Host, but nothing is written anywhere: no tag, move, folder, trash, undo
  // script or totals. Set before Startup.
  bool DryRun = false;
  // Folders searched for the clean-up lists, in order; set before Startup
  // (default: the settings folder, the program's folder, the installed data folder).
  std::vector<std::filesystem::path> ListFolders;
  // Files younger than this are left for a later tick (still being copied in),
  // and so are empty folders that changed less than this long ago.
  int SettleSeconds = 3;
  // Walk the incoming tree on every tick without watching it, as when its
  // changes cannot be watched. Set from SORVANTO_WALK_EVERY_TICK=1 (the
  // benchmarks compare the two ways).
  bool WalkEveryTick = false;
  // How many ticks walked the incoming tree. A tick after which nothing may have
  // changed does not: no event, no file settling or due for a retry, no restart
  // and no changed setting.
  std::size_t Walks() const { return m_walks; }
  // The kernel's account of changes in the incoming tree, with its test seams.
  FolderWatch& Changes() { return m_changes; }

  // The journal of changes (PassJournal): every change a tick makes to a user's
  // file is written down before it is made, so that a run can be undone. Its
  // folder (default: Journal::DefaultFolder()) and whether it is kept at all
  // (off only to measure what it costs; SORVANTO_NO_JOURNAL=1 turns it off too)
  // are set before Startup; a dry run keeps none.
  std::filesystem::path JournalFolder;
  bool Journaling = true;
  // Each tick is a pass; the run a pass wrote into the journal, or empty.
  std::uint64_t CurrentPass() const;
  std::string RunOfPass(std::uint64_t pass) const;
  // Undo of a run (the window's log): asks through the Host first, then takes
  // back what the run changed and logs the outcome. Asked during a tick, it
  // waits for the tick's end. The files it puts back into the incoming folder
  // are left alone until they change.
  void UndoRun(const std::string& run);
  // The same for the one file of run at path ("Undo this file").
  void UndoFile(const std::string& run, const std::filesystem::path& file);

  // Where the finder of songs the library holds already comes from (set by
  // the program: the sound module). It is asked for one only while Duplicates
  // is better or ask, at the first walk that needs it, so that with keep the
  // sound module is never loaded; not in a dry run.
  SameSongFinderSource FinderSource;

  QTimer& Timer() { return m_timer; }

  // How many times a file could not be filed (moved, set aside, read, or its
  // undo line written) or a change could not be written into the journal.
  std::size_t Failures() const { return m_errors.Failures(); }

signals:
  // The caption text changed ("Sorvanto Version " + ProgramVersion).
  void CaptionChanged(const QString& caption);

private:
  void RunTick();
  void RemoveLeftoverTemporaryFiles();
  void MoveRestFiles();
  void SetEyes(bool eye1On, bool eye2On);
  // The start-up line naming the watched and the processed folder; a missing
  // incoming folder is made (in a dry run: said to be missing).
  void TellFolders();
  void SetEyeColor(EyeColor color);
  bool IsSettling(const std::filesystem::path& file) const;
  // A regular file (no link) that has settled, from one look at it.
  bool IsReadyFile(const std::filesystem::path& file) const;
  // Lets the pending events run (the window's, a stop request) between the
  // files and while a long file is read: at most once every kEventsEvery, so
  // that a pass over many small files does not ask the system each time.
  void LetEventsRun();
  // The settle rule for a file last modified at that time (seconds of the
  // clock); a settling file makes the first tick after it has settled walk.
  bool SettlingSince(std::int64_t modifiedSeconds) const;
  // Adds the settled audio files of a disc folder ("CD2") to those of the
  // folder above it, in name order (WatchCycleWalk.cpp).
  void AddDiscFiles(const std::filesystem::path& disc, std::vector<std::filesystem::path>& files);
  // The files of folders that are not songs into albumFolder, the album the
  // songs of those folders went into, names kept (a name already there gets
  // " (2)", " (3)", ...), each move journaled as a rest file's; the playlists
  // and cue sheets among them then name the songs by the new names that moved
  // gives them (WatchCycleWalk.cpp).
  void MoveAlbumExtras(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& albumFolder,
                       const std::map<std::filesystem::path, std::filesystem::path>& moved);
  // Whether this tick walks (WatchCycleWalk.cpp).
  bool WalkDue();
  // An album arriving piece by piece (AlbumWaitMinutes, with a LibraryLayout):
  // folders are the album's folder and its disc folders. StillWaiting: the
  // album waited at an earlier walk and nothing in its folders changed since,
  // nor is its time up; it stays unanalysed. AlbumWaits: the numbers of its
  // songs say a part is missing and its folders changed within the wait; the
  // log says so once, a dry run's plan tells each song why it stays. Either
  // way the walk passes its folders over and walks again when the wait is up
  // (WatchCycleWalk.cpp).
  bool StillWaiting(const std::vector<std::filesystem::path>& folders);
  bool AlbumWaits(const std::vector<std::unique_ptr<AnalysedFile>>& songs,
                  const std::vector<std::filesystem::path>& folders);
  void KeepWaiting(const std::vector<std::filesystem::path>& folders, std::int64_t lastChange);
  // A visible sub-folder as the last pass of a walk left it: the files it holds
  // itself (every entry that is not a folder), its depth below the top, and its
  // last change (mtime, seconds) as the walk first found it, before the watch
  // took anything out of it.
  struct CountedFolder {
    std::filesystem::path Path;
    std::size_t Files;
    std::size_t Depth;
    std::int64_t Modified;
    bool Young = false; // it, or a folder in it, changed too recently to go
  };
  // Removes those of the folders (each before its own sub-folders) that hold no
  // file, in themselves or below, each after its own sub-folders, and have not
  // changed for SettleSeconds; true when a young one stayed.
  bool RemoveCountedFolders(std::vector<CountedFolder>& folders);
  // A rest file, name in the open folder from, into the open folder to under
  // the same name, the older file of that name into the trash first, each step
  // written down when the journal is on; before: the file as the settle check
  // saw it. Why it stays, or nullopt when it went (WatchCycleWalk.cpp).
  std::optional<QString> MoveRestFile(int fromFd, const std::filesystem::path& from, std::string_view name,
                                      const FileIdentity& before, int toFd, const std::filesystem::path& to);
  void RunUndo(const std::string& run, const std::filesystem::path& file = {});
  // The finder for this walk, made (and the library measured) when the
  // setting first asks for it, and handed to the disposition (WatchCycleWalk.cpp).
  void PrepareFinder();
  // The engine and its disposition go together: the disposition holds the engine.
  void FreeEngine();

  Host& m_host;
  const CheckedSettings& m_settings;
  QTimer m_timer;
  bool m_startupDone = false;
  bool m_tickRunning = false;
  bool m_stopRequested = false;
  static constexpr std::chrono::milliseconds kEventsEvery{10};
  std::chrono::steady_clock::time_point m_eventsRunAt{};
  bool m_eye1On = false;
  bool m_eye2On = false;
  EyeColor m_eyeColor = EyeColor::Red;
  ErrorLog m_errors;
  // The files seen and left where they are, each said once.
  LeftAloneNotices m_notices{m_host};
  // Files that could not be moved (or, in a dry run, files already reported):
  // they are left alone until they change.
  FilesLeftAlone m_leftAlone;
  // Files an undo put back into the incoming folder.
  FilesLeftAlone m_putBack;
  // The parts of a tick, made at Startup (the journal: an empty one until then).
  std::unique_ptr<PassJournal> m_journal;
  std::unique_ptr<DryRunPlan> m_plan; // a dry run only
  // Before the disposition, which holds it: it goes after it.
  std::unique_ptr<SameSongFinder> m_finder;
  std::optional<std::filesystem::path> m_finderTried; // the library it was last made for
  std::unique_ptr<FileDisposition> m_disposition;
  std::vector<std::pair<std::string, std::filesystem::path>> m_pendingUndos;
  // The walk's account of the tree (WatchCycleWalk.cpp): the kernel's events,
  // a walk asked for (the first, a restart, a failure to retry), the earliest
  // time a file seen settling has settled, and the settings of the last walk.
  FolderWatch m_changes;
  bool m_walkDue = true;
  mutable std::optional<std::int64_t> m_settledAt;
  CheckedSettings m_walkedSettings;
  std::size_t m_walks = 0;
  bool m_watchProblemLogged = false;
  // The folders of this walk, counted by its last pass, for the removal of the
  // emptied ones without a walk of its own.
  std::vector<CountedFolder> m_counted;
  // The extras of an album were moved during the current folder's disposition:
  // its files are counted again.
  bool m_extrasMoved = false;
  // The albums waiting for their rest, by folder: the last change of their
  // folders, the files they held, and what was missing when the log last said so.
  struct WaitingAlbum {
    std::int64_t LastChange = 0;
    std::size_t Files = 0;
    QString Missing;
  };
  std::map<std::filesystem::path, WaitingAlbum> m_waiting;
  // The folders of the albums that wait, as this walk found them: their songs
  // and other files stay where they are.
  std::set<std::filesystem::path> m_waitFolders;
};
