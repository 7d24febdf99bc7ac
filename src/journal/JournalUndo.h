#pragma once

#include "journal/Journal.h"
#include "journal/JournalRuns.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Reversing a run of the journal, and the start-up check of actions that a kill
// cut short. Both look at the disk before they touch anything: an undo takes
// back only what is still exactly as the run left it, never replaces a file and
// never removes a user's file.

// What became of one action.
struct UndoLine {
  enum class Outcome {
    Undone,        // reversed now
    WouldUndo,     // a dry run: it would be reversed
    AlreadyUndone, // reversed by an earlier undo
    Skipped,       // it could not be reversed (Text says why); a later undo tries again
    Checked,       // start-up: an action cut short, now written down as done or not done
  };
  std::string Run;
  std::uint32_t N = 0;
  JournalAction Action = JournalAction::Move;
  Outcome Result = Outcome::Skipped;
  QString Text;
  // Undone moves: the file's place now (back in the incoming folder).
  std::filesystem::path Restored;
};

struct UndoReport {
  std::string Run;
  bool Found = false;
  std::vector<UndoLine> Lines; // newest action first; empty when a sink took them
  QString Damage;              // what was wrong with the journal, if anything
  QString Error;               // the journal could not be written: the undo stopped there
  int Undone = 0;
  int Skipped = 0;
  bool FileFound = true; // the undo of one file: the run made it
};

class JournalUndo {
public:
  explicit JournalUndo(Journal& journal) : m_journal(journal) {}

  // The run begun last, if the journal holds any.
  std::optional<std::string> LastRun() const;

  // Reverses the actions of run (the newest run when run is empty), newest first. Without dryRun the journal is
  // opened (and its lock taken) for the time of the undo; every reversal is
  // written down before and after it is made, so an undo cut short completes
  // when it is run again and nothing is undone twice. The reversals are made
  // in batches: the records before them written and synced together, the tag
  // restores of a batch flushed together, its folders synced once each. Actions
  // of the run that a kill cut short are checked first, as a start would
  // check them.
  //
  // With file, only the changes of run that made the file at that path are
  // reversed: its move (back along its renames), its tag saves before and after
  // it, and the folders and undo script the run made for it where nothing else
  // is left in them. With an empty run too, the run is the newest one that left
  // a file at that path and is not undone. A run that made no such file reports
  // FileFound false.
  //
  // The run is read again from the journal a batch at a time, so that a run of
  // any length is undone in little memory. With a sink, each line is given to
  // it once its batch is over, newest first, instead of being kept in the
  // report (the counts are kept either way).
  using LineSink = std::function<void(UndoLine&&)>;
  UndoReport Undo(const std::string& run, bool dryRun, const std::filesystem::path& file = {},
                  const LineSink& sink = {});

  // Start-up: the actions begun since the last finished run and not finished
  // (the program was killed) are checked on disk and written down as done or
  // not done; a half-made move is put right (a leftover copy is removed only
  // while its source is whole). One line per action. The journal must be open.
  std::vector<UndoLine> RecoverUnfinished();

private:
  std::vector<UndoLine> Recover(std::vector<JournalActionState*> actions, bool writeEnds);

  Journal& m_journal;
};

// The words for an action in texts ("tag save", "move", ...).
QString ActionText(JournalAction action);
