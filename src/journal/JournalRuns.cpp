/*
 * Gathers journal records, fed in journal order, into runs. A Run record opens a run and maps its
 * id to a slot. Each Begin adds a compact Counted entry for every run, and a full
 * JournalActionState only for runs that keep says to hold. Done, Failed and undo records then
 * update both by action number. Take turns the Counted entries into each run's totals and hands
 * the runs over.
 */
#include "journal/JournalRuns.h"

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

// Trash reads End.Where, which is filled only once a Done or Failed record was added, so it is
// empty for an unfinished trash move.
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
  // Reached only for a value outside the enum's listed cases.
  return Begin.Path;
}

JournalActionState* JournalRun::Find(std::uint32_t n) {
  // Actions are numbered from 1 in the order they begin.
  if (n >= 1 && n <= Actions.size() && Actions[n - 1].Begin.N == n) return &Actions[n - 1];
  for (JournalActionState& action : Actions)
    if (action.Begin.N == n) return &action;
  return nullptr;
}

RunCollector::RunCollector(std::function<bool(const std::string&)> keep) : m_keep(std::move(keep)) {}

RunCollector::Counted* RunCollector::FindCounted(std::size_t run, std::uint32_t n) {
  std::vector<Counted>& actions = m_counted[run];
  if (n >= 1 && n <= actions.size() && actions[n - 1].N == n) return &actions[n - 1];
  // Binary search relies on the numbers in m_counted[run] growing, as they are pushed in Begin
  // order.
  const auto found = std::lower_bound(actions.begin(), actions.end(), n,
                                      [](const Counted& a, std::uint32_t value) { return a.N < value; });
  return found != actions.end() && found->N == n ? &*found : nullptr;
}

void RunCollector::Add(const JournalRecord& record) {
  using Result = JournalActionState::Result;
  using Undo = JournalActionState::Undo;
  if (record.Kind == JournalRecord::Op::Run) {
    // A repeated Run record is ignored; the first one's time and By stay.
    if (m_index.count(record.Run) != 0) return;
    m_index[record.Run] = m_runs.size();
    JournalRun run;
    run.Id = record.Run;
    run.Time = record.Time;
    run.By = record.By;
    m_runs.push_back(std::move(run));
    m_counted.emplace_back();
    m_kept.push_back(!m_keep || m_keep(record.Run));
    return;
  }
  const auto found = m_index.find(record.Run);
  // Records of a run whose Run record was never seen are dropped, for example when it was pruned.
  if (found == m_index.end()) return;
  const std::size_t index = found->second;
  JournalRun& run = m_runs[index];
  if (record.Kind == JournalRecord::Op::End) {
    run.Ended = true;
    return;
  }
  if (record.Kind == JournalRecord::Op::Begin) {
    // Numbers only grow within a run (the journal's reading sees to it).
    m_counted[index].push_back({record.N, record.Action, record.Rest, record.Unknown});
    if (m_kept[index]) {
      JournalActionState action;
      action.Begin = record;
      run.Actions.push_back(std::move(action));
    }
    return;
  }
  Counted* counted = FindCounted(index, record.N);
  // A result for a number with no Begin is ignored.
  if (!counted) return;
  JournalActionState* action = m_kept[index] ? run.Find(record.N) : nullptr;
  switch (record.Kind) {
  case JournalRecord::Op::Done:
  case JournalRecord::Op::Failed:
    counted->Outcome = record.Kind == JournalRecord::Op::Done ? Result::Done : Result::Failed;
    if (action) {
      action->Outcome = counted->Outcome;
      action->End = record;
      // A "done" record with "after":"=" copies the Begin's identity as the result.
      if (record.AfterAsBefore) action->End.After = action->Begin.Before;
    }
    break;
  case JournalRecord::Op::UndoBegin:
    // A late UndoBegin never takes back an undo already recorded as Done.
    if (counted->UndoState != Undo::Done) counted->UndoState = Undo::Begun;
    if (action) action->UndoState = counted->UndoState;
    break;
  case JournalRecord::Op::Undone:
    counted->UndoState = Undo::Done;
    if (action) {
      action->UndoState = Undo::Done;
      action->Undone = record;
    }
    break;
  case JournalRecord::Op::UndoSkipped:
    // A skip after a begun undo resets it to None, so a later undo tries again; Done stays Done.
    if (counted->UndoState == Undo::Begun) counted->UndoState = Undo::None;
    if (action) {
      action->UndoState = counted->UndoState;
      action->LastUndoSkip = record.Error;
    }
    break;
  default: break;
  }
}

std::vector<JournalRun> RunCollector::Take() {
  for (std::size_t i = 0; i < m_runs.size(); ++i) {
    JournalRun& run = m_runs[i];
    for (const Counted& action : m_counted[i]) {
      // Only actions actually made are counted: unfinished and failed ones add nothing.
      if (action.Outcome != JournalActionState::Result::Done) continue;
      ++run.Made;
      if (action.UndoState == JournalActionState::Undo::Done) ++run.UndoneCount;
      switch (action.Action) {
      case JournalAction::Move:
        if (action.Rest) {
          ++run.RestFiles;
        } else {
          ++run.Filed;
          if (action.Unknown) ++run.Unknown;
        }
        break;
      case JournalAction::Deleted: ++run.SetAside; break;
      case JournalAction::Trash:
        // A trashed rest file is not a song set aside.
        if (!action.Rest) ++run.SetAside;
        break;
      case JournalAction::Tag: ++run.Tags; break;
      default: break;
      }
    }
  }
  m_index.clear();
  m_counted.clear();
  m_kept.clear();
  return std::move(m_runs);
}

std::vector<JournalRun> CollectRuns(const std::vector<JournalRecord>& records) {
  RunCollector collector;
  for (const JournalRecord& record : records) collector.Add(record);
  return collector.Take();
}
