// The journal read as runs: a journal written through Journal, as the watch and
// an undo write it, gives each run its actions in order with the state of each
// (begun and not done, done, failed, undone, undo skipped) and what the run did.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalRuns.h"

#include <set>

namespace fs = std::filesystem;

namespace {

using Result = JournalActionState::Result;
using UndoState = JournalActionState::Undo;

JournalRecord Action(JournalAction action, const char* path, const char* to = "") {
  JournalRecord record;
  record.Action = action;
  record.Path = path;
  record.To = to;
  record.Before.Size = 10;
  record.Before.Inode = 1;
  if (action == JournalAction::Tag) {
    record.Format = "id3v2";
    record.OldHash = Journal::HashOf({});
  }
  return record;
}

JournalRecord Undo(JournalRecord::Op kind, const std::string& run, std::uint32_t n, const char* error = "") {
  JournalRecord record;
  record.Kind = kind;
  record.Run = run;
  record.N = n;
  record.Error = QString::fromUtf8(error);
  return record;
}

TEST(JournalRuns, GiveEachActionItsStateAndEachRunWhatItDid) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  Journal journal(temp.Path() / "state");
  ASSERT_FALSE(journal.Open().has_value());

  journal.BeginRun("watch", "1.0.0.0");
  EXPECT_FALSE(journal.RunHasActions());
  FileIdentity after;
  after.Size = 20;
  after.Inode = 2;
  auto filed = [&](JournalRecord record) {
    const auto n = journal.Begin(std::move(record));
    EXPECT_TRUE(n.has_value());
    journal.Done(n.value_or(0), after);
    return n.value_or(0);
  };
  const std::uint32_t song = filed(Action(JournalAction::Move, "/In/a.mp3", "/Out/A/a.mp3"));
  EXPECT_TRUE(journal.RunHasActions());
  const std::string first = journal.CurrentRun();
  const auto trash = journal.Begin(Action(JournalAction::Trash, "/In/bad.mp3"));
  ASSERT_TRUE(trash.has_value());
  journal.Failed(*trash, QStringLiteral("no trash here"));
  JournalRecord rest = Action(JournalAction::Move, "/In/notes.txt", "/Out/A/notes.txt");
  rest.Rest = true;
  const std::uint32_t restFile = filed(rest);
  JournalRecord unknown = Action(JournalAction::Move, "/In/b.mp3", "/Out/Unknown/b.mp3");
  unknown.Unknown = true;
  const std::uint32_t unknownSong = filed(unknown);
  filed(Action(JournalAction::Tag, "/In/c.mp3"));
  filed(Action(JournalAction::Deleted, "/In/d.mp3", "/Out/Deleted/d.mp3"));
  const auto cutShort = journal.Begin(Action(JournalAction::Folder, "/Out/B"));
  ASSERT_TRUE(cutShort.has_value());
  journal.EndRun(); // an action without its result: no "end"

  // A run that wrote nothing leaves nothing in the journal.
  journal.BeginRun("window", "1.0.0.0");
  journal.EndRun();

  journal.BeginRun("analyse", "1.0.0.0");
  filed(Action(JournalAction::Tag, "/In/e.mp3"));
  const std::string second = journal.CurrentRun();
  journal.EndRun();

  // An undo of the first run, as JournalUndo writes it: one action undone,
  // one skipped, one begun when it was killed.
  JournalRecord undone = Undo(JournalRecord::Op::Undone, first, song);
  undone.After.Size = 10;
  for (const JournalRecord& record :
       {Undo(JournalRecord::Op::UndoBegin, first, song), undone, Undo(JournalRecord::Op::UndoBegin, first, restFile),
        Undo(JournalRecord::Op::UndoSkipped, first, restFile, "\"/Out/A/notes.txt\" is gone"),
        Undo(JournalRecord::Op::UndoBegin, first, unknownSong)})
    EXPECT_TRUE(journal.Append(record));
  journal.Close();

  const Journal::Contents contents = journal.Read();
  EXPECT_TRUE(contents.Damage.isEmpty()) << contents.Damage.toStdString();
  const std::vector<JournalRun> runs = CollectRuns(contents.Records);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Id, first);
  EXPECT_EQ(runs[0].By, "watch");
  EXPECT_FALSE(runs[0].Ended);
  EXPECT_EQ(runs[1].Id, second);
  EXPECT_EQ(runs[1].By, "analyse");
  EXPECT_TRUE(runs[1].Ended);
  EXPECT_NE(first, second);

  struct Expected {
    JournalAction action;
    Result outcome;
    UndoState undo;
    const char* lastSkip;
  };
  const std::vector<Expected> expected{
      {JournalAction::Move, Result::Done, UndoState::Done, ""},
      {JournalAction::Trash, Result::Failed, UndoState::None, ""},
      {JournalAction::Move, Result::Done, UndoState::None, "\"/Out/A/notes.txt\" is gone"},
      {JournalAction::Move, Result::Done, UndoState::Begun, ""},
      {JournalAction::Tag, Result::Done, UndoState::None, ""},
      {JournalAction::Deleted, Result::Done, UndoState::None, ""},
      {JournalAction::Folder, Result::Unfinished, UndoState::None, ""},
  };
  const JournalRun& run = runs[0];
  ASSERT_EQ(run.Actions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("action " + std::to_string(i + 1));
    const JournalActionState& action = run.Actions[i];
    EXPECT_EQ(action.Begin.N, i + 1);
    EXPECT_EQ(action.Begin.Run, first);
    EXPECT_EQ(action.Begin.Action, expected[i].action);
    EXPECT_EQ(action.Outcome, expected[i].outcome);
    EXPECT_EQ(action.UndoState, expected[i].undo);
    EXPECT_EQ(action.LastUndoSkip.toStdString(), expected[i].lastSkip);
  }
  EXPECT_EQ(run.Actions[0].ResultPath(), fs::path("/Out/A/a.mp3"));
  EXPECT_EQ(run.Actions[0].ResultIdentity(), after);
  EXPECT_EQ(run.Actions[0].Undone.After.Size, 10);
  EXPECT_EQ(run.Actions[1].End.Error, QStringLiteral("no trash here"));
  EXPECT_EQ(run.Actions[4].ResultPath(), fs::path("/In/c.mp3"));

  EXPECT_EQ(run.Filed, 2);
  EXPECT_EQ(run.Unknown, 1);
  EXPECT_EQ(run.RestFiles, 1);
  EXPECT_EQ(run.SetAside, 1);
  EXPECT_EQ(run.Tags, 1);
  EXPECT_EQ(run.Made, 5);
  EXPECT_EQ(run.UndoneCount, 1);
  EXPECT_EQ(runs[1].Tags, 1);
  EXPECT_EQ(runs[1].Made, 1);

  // The start-up looks only at what follows the last "end": the second run is
  // ended, so nothing is left to look at.
  EXPECT_TRUE(CollectRuns(journal.ReadSinceLastEnd().Records).empty());
}

// Run IDs are unique in the journal, also when two writers (the window's
// watch and an "analyse --fix") take turns within the same second, many times
// over: each run keeps its own actions.
TEST(JournalRuns, IdsAreUniqueWhenWritersTakeTurns) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  Journal window(temp.Path());
  Journal command(temp.Path());
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) {
    Journal& writer = i % 2 == 0 ? window : command;
    ASSERT_FALSE(writer.Open().has_value());
    writer.BeginRun(i % 2 == 0 ? "window" : "analyse", "1.0.0.0");
    const auto n = writer.Begin(Action(JournalAction::Folder, "/Out/A"));
    ASSERT_TRUE(n.has_value());
    writer.Done(*n, {});
    ids.push_back(writer.CurrentRun());
    writer.EndRun();
    writer.Close();
  }
  const std::vector<JournalRun> runs = CollectRuns(window.Read().Records);
  ASSERT_EQ(runs.size(), ids.size()) << "a run ID was given twice";
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].Id, ids[i]);
    EXPECT_EQ(runs[i].Actions.size(), 1u) << runs[i].Id;
  }
}

} // namespace
