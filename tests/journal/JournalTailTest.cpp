// The journal is read from its end for two things: the newest run's ID (a new
// run must get a later one) and the records after the last "end" (what a start
// looks at). The lines they look for are placed around the 64 KiB steps the
// reading goes back by, and behind a run far larger than one step.

#include "JournalTestSupport.h"

#include "journal/Journal.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStep = 64 * 1024;

std::string RunLine(const std::string& run) {
  return "{\"op\":\"run\",\"run\":\"" + run +
         "\",\"t\":\"2999-12-31T23:59:59.000Z\",\"by\":\"watch\",\"version\":\"1\"}\n";
}

std::string EndLine(const std::string& run) {
  return "{\"op\":\"end\",\"run\":\"" + run + "\",\"t\":\"2999-12-31T23:59:59.000Z\"}\n";
}

// Lines that are no record, of exactly size bytes in all.
std::string Filler(std::size_t size) {
  std::string text;
  while (size > 0) {
    const std::size_t line = std::min<std::size_t>(size, 1000);
    text += std::string(line - 1, 'x') + '\n';
    size -= line;
  }
  return text;
}

class JournalTail : public ::testing::TestWithParam<std::size_t> {};

// GetParam(): how far from the end of the file the looked-for line begins.
TEST_P(JournalTail, FindsTheLastRunAndTheLastEndWhereverTheyLie) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const fs::path state = temp.Path() / "state";
  const std::string newest = "29991231-235959";
  const std::string run = RunLine(newest);
  ASSERT_GE(GetParam(), run.size());
  WriteBytes(state / "journal.jsonl", RunLine("29991231-235958") + EndLine("29991231-235958") + Filler(3 * kStep) +
                                          run + Filler(GetParam() - run.size()));
  {
    Journal journal(state);
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1");
    JournalRecord folder;
    folder.Action = JournalAction::Folder;
    folder.Path = temp.Path() / "made";
    ASSERT_TRUE(journal.Begin(folder).has_value());
    EXPECT_GT(journal.CurrentRun(), newest) << "a new run comes after the newest one in the journal";
    journal.Close();
  }

  const std::string text = ReadBytes(state / "journal.jsonl");
  const std::string end = EndLine(newest);
  WriteBytes(state / "journal.jsonl", text + Filler(3 * kStep) + end + Filler(GetParam() - end.size()) + run);
  const Journal::Contents since = Journal(state).ReadSinceLastEnd();
  ASSERT_EQ(since.Records.size(), 1u) << "only the run after the last end";
  EXPECT_EQ(since.Records[0].Run, newest);
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalTail,
                         ::testing::Values(200, kStep - 1, kStep, kStep + 1, 2 * kStep, 5 * kStep + 7));

} // namespace
