#pragma once

#include "journal/JournalRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The journal's records gathered by run and by action: what each action was,
// whether it was made, and whether it has been undone. History and undo both
// look at the journal this way.

struct JournalActionState {
  enum class Result { Unfinished, Done, Failed };
  enum class Undo { None, Begun, Done };

  JournalRecord Begin;
  Result Outcome = Result::Unfinished;
  JournalRecord End; // the Done or Failed record, when there is one
  Undo UndoState = Undo::None;
  JournalRecord Undone; // the Undone record, when there is one
  QString LastUndoSkip; // why the last undo skipped it, if it did

  // The file's place and state once the action was made: where the result lies
  // (the target of a move, the file in the trash, the file itself) and its
  // identity there.
  std::filesystem::path ResultPath() const;
  FileIdentity ResultIdentity() const { return End.After; }
};

struct JournalRun {
  std::string Id;
  std::string Time; // UTC, as the records give it
  std::string By;
  std::vector<JournalActionState> Actions; // in the order they were begun
  bool Ended = false;

  // What the run did: songs filed (Filed counts the Unknown ones too), songs
  // set aside (a "Deleted" folder or the trash), rest files moved, tags written.
  int Filed = 0;
  int Unknown = 0;
  int SetAside = 0;
  int RestFiles = 0;
  int Tags = 0;
  // Actions made, and how many of them are undone.
  int Made = 0;
  int UndoneCount = 0;

  JournalActionState* Find(std::uint32_t n);
};

// Gathers the runs of records given one at a time, in the journal's order (as
// Journal::Read gives them to a sink). Every run is counted; the actions of a
// run are kept whole only when keep says so (all of them without keep), so
// that a long journal is summed up in little memory.
class RunCollector {
public:
  explicit RunCollector(std::function<bool(const std::string& run)> keep = {});
  void Add(const JournalRecord& record);
  // The runs in the order they began; the collector is empty afterwards.
  std::vector<JournalRun> Take();

private:
  // What the counts need of an action.
  struct Counted {
    std::uint32_t N = 0;
    JournalAction Action = JournalAction::Move;
    bool Rest = false;
    bool Unknown = false;
    JournalActionState::Result Outcome = JournalActionState::Result::Unfinished;
    JournalActionState::Undo UndoState = JournalActionState::Undo::None;
  };
  Counted* FindCounted(std::size_t run, std::uint32_t n);

  std::function<bool(const std::string&)> m_keep;
  std::vector<JournalRun> m_runs;
  std::map<std::string, std::size_t> m_index;
  std::vector<std::vector<Counted>> m_counted; // by run, in the order of the numbers
  std::vector<bool> m_kept;
};

// Every run of the records, in the order they began. Records of a run the
// records do not begin (pruned away) are left out.
std::vector<JournalRun> CollectRuns(const std::vector<JournalRecord>& records);
