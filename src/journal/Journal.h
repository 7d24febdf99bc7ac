#pragma once

#include "journal/JournalRecord.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// The journal of changes: journal.jsonl (one JournalRecord per line, appended
// only) and the folder "tags" beside it, which holds the tag bytes that a tag
// save replaced, each once, named by its SHA-256. Both live in
// $XDG_STATE_HOME/Kelmor/Sorvanto/ (~/.local/state/Kelmor/Sorvanto/ by default).
//
// One writer at a time: a writer holds an exclusive lock (flock) on the journal
// file for as long as it has it open, a watch for one pass. Readers take no
// lock; a line that is still being written shows as an unfinished last line.
//
// What reaches the disk when: Append writes each record with one write(); Sync
// makes every record appended and every tag stored so far durable (fdatasync of
// the journal and of each new tag file, then of the tag folder). A tag save
// must find its record and the old tag bytes synced first; moves are grouped
// and synced at the latest when the pass ends.
class Journal {
public:
  explicit Journal(std::filesystem::path folder = DefaultFolder());
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // $XDG_STATE_HOME/Kelmor/Sorvanto, or ~/.local/state/Kelmor/Sorvanto.
  static std::filesystem::path DefaultFolder();
  const std::filesystem::path& Folder() const { return m_folder; }
  std::filesystem::path FilePath() const { return m_folder / "journal.jsonl"; }
  std::filesystem::path TagFolder() const { return m_folder / "tags"; }

  // --- Writing ---------------------------------------------------------------

  // Opens the journal for appending, making the folders and the file when they
  // are missing, and waits for the lock. A last line that a crash left without
  // its end is cut off, so that the next record starts a line of its own.
  // Returns the error text on failure.
  std::optional<QString> Open();
  bool IsOpen() const { return m_fd >= 0; }
  // Syncs what is pending and gives up the lock.
  void Close();

  // Starts a run: a new run ID, unique in the journal; its "run" record is
  // written with its first action. by names the writer ("watch", "analyse").
  std::string BeginRun(const std::string& by, const std::string& version);
  const std::string& CurrentRun() const { return m_run; }
  bool RunHasActions() const { return m_runWritten; }

  // Writes the "begin" record of an action of the current run (Run, N and Time
  // are filled in) and gives its number; nullopt when it could not be written,
  // and then the action must not be made.
  std::optional<std::uint32_t> Begin(JournalRecord record, QString* error = nullptr);
  // The result of an action begun before. It is written with the next record
  // or at the next Sync, whichever comes first.
  // where and trashInfo: a file put into the trash, and its .trashinfo.
  bool Done(std::uint32_t n, const FileIdentity& after, const std::filesystem::path& where = {},
            const std::filesystem::path& trashInfo = {});
  // Done for an action that left the file as its "begin" record found it (a
  // rename): the record says so instead of repeating the identity.
  bool DoneUnchanged(std::uint32_t n);
  bool Failed(std::uint32_t n, const QString& error);
  // Appends a record as it is (undo records name another run's actions).
  bool Append(const JournalRecord& record, QString* error = nullptr);
  // The same, written with the next record or at the next Sync, whichever
  // comes first: many records reach the disk in one write. A kill before then
  // loses it, so only a record that a later look at the disk can make good
  // again may wait.
  void AppendLater(const JournalRecord& record);
  // The "end" record of the current run, when it wrote anything and every
  // action it began has its result (else a start looks at them); the run is over.
  void EndRun();

  // Stores tag bytes (durable at the next Sync) and gives their SHA-256 in hex;
  // nullopt with the error text when they could not be written.
  std::optional<std::string> StoreTag(std::span<const std::uint8_t> bytes, QString* error = nullptr);
  // Everything appended and stored so far on the disk.
  std::optional<QString> Sync();
  // Starts the writes a Sync would wait for, without waiting.
  void StartWriteback();

  // --- Reading ----------------------------------------------------------------

  // The newest run's ID (the last "run" line, read from the end), or empty.
  std::string LastRunId() const;

  // A whole line that is no record: not JSON, without a field a record needs,
  // or an action or run out of its order. It is skipped; every line stands alone.
  struct DamagedLine {
    std::size_t Line = 0; // from 1 (from 0 at the last "end" for ReadSinceLastEnd)
    QString Why;
  };
  struct Contents {
    std::vector<JournalRecord> Records;   // empty when a sink took them
    std::vector<std::size_t> RecordLines; // the line of each record, as DamagedLine counts them
    std::size_t RecordCount = 0;          // records read, whoever took them
    std::vector<DamagedLine> DamagedLines;
    // What is wrong with the journal in one text (the damaged lines, an
    // unfinished last line, or why it could not be read), or empty.
    QString Damage;
    // Only the last line is unfinished (a crash cut it short, or it is being
    // written now): no record is lost by it.
    bool UnfinishedLastLine = false;
    bool Missing = false; // there is no journal yet
  };
  // Every record; a damaged line is skipped (and named), the lines after it
  // are read.
  Contents Read() const;
  // The same, each record given to sink as it is read, in order, with its line
  // (Records stays empty): the journal is never held whole in memory.
  using RecordSink = std::function<void(JournalRecord&&, std::size_t line)>;
  Contents Read(const RecordSink& sink) const;
  // The same from the journal file open at fd (from its start), each record
  // given with the place of its line in the file, so that the caller can keep
  // only the places and read a record again later from the same fd.
  using PlacedSink = std::function<void(JournalRecord&&, std::size_t line, std::uint64_t offset)>;
  Contents Read(int fd, const PlacedSink& sink) const;
  // The records after the last "end" record (read backwards from the end): the
  // ones a start-up must look at.
  Contents ReadSinceLastEnd() const;

  // The stored bytes of a hash; nullopt when missing or not what the hash says.
  std::optional<std::vector<std::uint8_t>> LoadTag(const std::string& hash) const;
  static std::string HashOf(std::span<const std::uint8_t> bytes);

  // --- Keeping it small --------------------------------------------------------

  struct PruneResult {
    std::size_t RunsDropped = 0;
    std::size_t RunsKept = 0;
    std::size_t TagsRemoved = 0;
    std::size_t DamagedKept = 0; // damaged lines, kept as they are
  };
  // Drops the runs that began before cutoff (UTC, as records give it) with all
  // their records, then the stored tags no kept record names. The journal is
  // rewritten beside itself and renamed over the old one; a damaged line is
  // kept byte for byte (what it held may still matter to the user), an
  // unfinished last line is dropped. Takes the lock itself: the journal must
  // not be open here.
  std::optional<QString> Prune(const std::string& cutoff, PruneResult& result);

private:
  // The record that ends action n (its outcome to be filled in); n is no
  // longer open.
  JournalRecord Ending(JournalRecord::Op kind, std::uint32_t n);
  // Writes the deferred results and line in one write().
  std::optional<QString> AppendText(const std::string& line);
  bool Defer(const std::string& line);
  class LineReader;
  Contents Parse(const std::string& text, std::size_t firstLine) const;

  std::filesystem::path m_folder;
  int m_fd = -1;
  off_t m_size = 0;       // of the journal file while it is open
  std::string m_deferred; // results not written yet
  bool m_folderSynced = false;
  std::vector<int> m_pendingTags; // stored tag files not yet synced
  bool m_tagFolderDirty = false;
  // Tags this process stored or found stored: the pending ones wait for the
  // next Sync, the durable ones are on the disk and need no more writing.
  std::set<std::string> m_pendingHashes;
  std::set<std::string> m_durableHashes;
  struct timespec m_tagFolderTime {}; // of the tag folder when this process last closed the journal

  std::string m_run;
  std::string m_lastRun; // the newest run ID this process knows of
  std::string m_version;
  std::string m_by;
  bool m_runWritten = false;
  std::uint32_t m_next = 1;
  std::set<std::uint32_t> m_open; // actions begun without a result yet
};
