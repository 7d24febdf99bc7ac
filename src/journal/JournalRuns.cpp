#include "journal/JournalRuns.h"

#include <map>

namespace fs = std::filesystem;

fs::path JournalActionState::ResultPath() const {
  switch (Begin.Action) {
  case JournalAction::Move:
  case JournalAction::DoubleId:
  case JournalAction::Deleted: return Begin.To;
  case JournalAction::Trash: return End.Where;
  case JournalAction::Tag:
  case JournalAction::Folder:
  case JournalAction::Script:
  case JournalAction::Mode: return Begin.Path;
  }
  return Begin.Path;
}

JournalActionState* JournalRun::Find(std::uint32_t n) {
  // Actions are numbered from 1 in the order they begin.
  if (n >= 1 && n <= Actions.size() && Actions[n - 1].Begin.N == n) return &Actions[n - 1];
  for (JournalActionState& action : Actions)
    if (action.Begin.N == n) return &action;
  return nullptr;
}

std::vector<JournalRun> CollectRuns(const std::vector<JournalRecord>& records) {
  std::vector<JournalRun> runs;
  std::map<std::string, std::size_t> index;
  for (const JournalRecord& record : records) {
    if (record.Kind == JournalRecord::Op::Run) {
      if (index.count(record.Run) != 0) continue;
      index[record.Run] = runs.size();
      JournalRun run;
      run.Id = record.Run;
      run.Time = record.Time;
      run.By = record.By;
      runs.push_back(std::move(run));
      continue;
    }
    const auto found = index.find(record.Run);
    if (found == index.end()) continue;
    JournalRun& run = runs[found->second];
    if (record.Kind == JournalRecord::Op::End) {
      run.Ended = true;
      continue;
    }
    if (record.Kind == JournalRecord::Op::Begin) {
      JournalActionState action;
      action.Begin = record;
      run.Actions.push_back(std::move(action));
      continue;
    }
    JournalActionState* action = run.Find(record.N);
    if (!action) continue;
    switch (record.Kind) {
    case JournalRecord::Op::Done:
      action->Outcome = JournalActionState::Result::Done;
      action->End = record;
      break;
    case JournalRecord::Op::Failed:
      action->Outcome = JournalActionState::Result::Failed;
      action->End = record;
      break;
    case JournalRecord::Op::UndoBegin:
      if (action->UndoState != JournalActionState::Undo::Done) action->UndoState = JournalActionState::Undo::Begun;
      break;
    case JournalRecord::Op::Undone:
      action->UndoState = JournalActionState::Undo::Done;
      action->Undone = record;
      break;
    case JournalRecord::Op::UndoSkipped:
      if (action->UndoState == JournalActionState::Undo::Begun) action->UndoState = JournalActionState::Undo::None;
      action->LastUndoSkip = record.Error;
      break;
    default: break;
    }
  }

  for (JournalRun& run : runs) {
    for (const JournalActionState& action : run.Actions) {
      if (action.Outcome != JournalActionState::Result::Done) continue;
      ++run.Made;
      if (action.UndoState == JournalActionState::Undo::Done) ++run.UndoneCount;
      switch (action.Begin.Action) {
      case JournalAction::Move:
        if (action.Begin.Rest) {
          ++run.RestFiles;
        } else {
          ++run.Filed;
          if (action.Begin.Unknown) ++run.Unknown;
        }
        break;
      case JournalAction::Deleted: ++run.SetAside; break;
      case JournalAction::Trash:
        if (!action.Begin.Rest) ++run.SetAside;
        break;
      case JournalAction::Tag: ++run.Tags; break;
      default: break;
      }
    }
  }
  return runs;
}
