#pragma once

#include "bytes/SaveBatch.h"
#include "journal/Journal.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class ErrorLog;
class Host;
class SongAnalyser;
class UndoScript;

// The journal's part of the watch: each pass (one tick) that changes anything
// is a run of the journal, and every change the pass makes to a user's file is
// written down before it is made and once more when it is done or has failed.
// Without a journal (switched off, or a dry run) the same calls make the changes
// unrecorded, and the tag saves and undo find nothing to write into.
class PassJournal {
public:
  // journal: the journal kept, or nullptr when none is. version: the program's
  // version, as each run and each undo script names it.
  PassJournal(Host& host, ErrorLog& errors, std::unique_ptr<Journal> journal, const QString& version);
  ~PassJournal();
  PassJournal(const PassJournal&) = delete;
  PassJournal& operator=(const PassJournal&) = delete;

  bool On() const { return m_journal != nullptr; }

  // The engine's tag saves are written down through its BeforeTagSave and
  // AfterTagSave: the old tag bytes stored, the save recorded before it is made.
  void WatchTagSaves(SongAnalyser& engine);
  // At start: the actions a kill cut short are looked at and written down,
  // and a damaged line of the journal is named.
  void Recover();
  // Only the actions a kill cut short, looked at and written down: what a
  // writer must do before its run ends, since the start-up reads no further
  // back than the last end of a run.
  void RecoverCutShort();

  // A pass begins and ends with its tick; the run it wrote, if any, is kept by
  // its number for the window's log. by names the writer of the run ("watch";
  // "analyse" for `analyse --fix`, whose whole command is one pass).
  void PassBegin(const std::string& by = "watch");
  void PassEnd();
  std::uint64_t Pass() const { return m_pass; }
  std::string RunOfPass(std::uint64_t pass) const;

  // One change written down before it is made (nullopt: it cannot be, and the
  // change is not made), then as done, with what the file is afterwards, or as
  // failed.
  std::optional<std::uint32_t> Begin(JournalRecord record, QString* error);
  void Done(std::uint32_t action, const FileIdentity& after);
  // Done for a rename: the file is as the begin record found it.
  void DoneUnchanged(std::uint32_t action);
  void Failed(std::uint32_t action, const QString& why);

  // A move, a move into the trash, a change of permissions and the making of
  // a folder, each written down before and after it is made; not made when it
  // cannot be written down. The error text, or nullopt when done.
  std::optional<QString> MoveRecorded(JournalRecord what, const std::filesystem::path& source,
                                      const std::filesystem::path& target);
  std::optional<QString> TrashRecorded(const std::filesystem::path& file, bool rest);
  void ClearAttributesRecorded(const std::filesystem::path& file);
  // Makes the folder and its missing parents; each folder made is written down.
  // A folder this pass made or found already is not looked at again.
  std::optional<QString> MakeFolderRecorded(const std::filesystem::path& folder);
  // A small text file of the user's (a playlist, a cue sheet) given new bytes:
  // the old ones stored as a tag save's are (format "text", the whole file),
  // the new file written beside it, made durable and renamed over it.
  std::optional<QString> RewriteRecorded(const std::filesystem::path& file, std::span<const std::uint8_t> oldBytes,
                                         std::span<const std::uint8_t> newBytes);
  // The processed folder's undo script, opened for appending; its making is
  // written down. nullptr, with the reason in error, when the script or its
  // record cannot be written. The script stays open, kept here, while the
  // journal's lock is held (until the pass ends or an undo runs), so the files
  // of a folder share one opening; the pointer is for use at once, before the
  // next change is written down.
  UndoScript* OpenUndoScript(const std::filesystem::path& folder, QString* error);

  // A batch of tag saves: their records and the old tags reach the disk before
  // any of the files changes.
  void GuardSaves(SaveBatch& saves);
  // Before each analysis: no tag save heard of yet.
  void ExpectTagSave();
  // The result of the tag save of the file just analysed; the action when it
  // waits for its batch, which gives it to RecordBatchOutcome.
  std::optional<std::uint32_t> RecordTagOutcome(const std::filesystem::path& file, const QString& errorText);
  void RecordBatchOutcome(std::uint32_t action, const std::filesystem::path& file,
                          const std::vector<SaveBatch::Outcome>& outcomes);

  // Undo of a run: asks through the Host first, then takes back what the run
  // changed and logs the outcome. putBack hears of the files put back into the
  // incoming folder, each with what it looks like now, before the last line.
  // With file, only what the run did to make that file is taken back.
  void Undo(const std::string& run,
            const std::function<void(const std::filesystem::path& file, const std::string& signature)>& putBack,
            const std::filesystem::path& file = {});

private:
  bool SyncBeforeSaves();
  // Opens the journal when it is not yet open; the error text, or nullopt.
  std::optional<QString> OpenJournal();
  // Forgets the folders and the undo scripts this pass knows (closing them).
  void ForgetKnown();

  Host& m_host;
  ErrorLog& m_errors;
  std::unique_ptr<Journal> m_journal;
  QString m_version;
  std::uint64_t m_pass = 0;
  std::map<std::uint64_t, std::string> m_passRuns;
  // The tag save of the file being analysed: its action, and whether the
  // engine made it (-1: not heard yet, 0: not made, 1: made).
  std::optional<std::uint32_t> m_tagAction;
  int m_tagSaved = -1;
  // The undo scripts this pass found or made.
  std::set<std::filesystem::path> m_knownScripts;
  // The folders this pass made or found (MakeFolderRecorded), each as named
  // without its trailing "/". Forgotten as each pass begins: the user may have
  // removed one since.
  std::set<std::filesystem::path> m_knownFolders;
  // The undo scripts open for appending, by path (a few at most). A script is kept open only
  // while nothing else can rewrite it: with the journal open this process
  // holds its lock, which an undo in another process waits for; without a
  // journal nothing is undone. An undo in this process forgets them first.
  std::map<std::filesystem::path, std::unique_ptr<UndoScript>> m_openScripts;
};
