// The small parts the walk and the disposition share: the files left alone
// until they change, the errors logged once per unchanged subject, and the dry
// run's account of a rest file.

#include "RecordingHost.h"

#include "watch/DryRunPlan.h"
#include "watch/ErrorLog.h"
#include "watch/FilesLeftAlone.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class WatchParts : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  fs::path Path(const char* name) const { return fs::path(m_dir.path().toStdString()) / name; }
  // Writes (or adds to) the file, which changes its size and so its signature.
  static void Append(const fs::path& file, const char* text) { std::ofstream(file, std::ios::app) << text; }

private:
  QTemporaryDir m_dir;
};

TEST_F(WatchParts, AFileIsLeftAloneUntilItChangesAndThenForgotten) {
  const fs::path file = Path("a.mp3");
  Append(file, "x");
  FilesLeftAlone alone;
  EXPECT_TRUE(alone.Empty());
  EXPECT_FALSE(alone.Holds(file));
  alone.Leave(file);
  EXPECT_TRUE(alone.Holds(file));
  EXPECT_TRUE(alone.Holds(file)); // asking does not let it go
  Append(file, "y");
  EXPECT_FALSE(alone.Holds(file));
  EXPECT_TRUE(alone.Empty()); // the changed file was let go
  Append(file, "z");
  EXPECT_FALSE(alone.Holds(file)); // and is not taken up again by a later change
}

TEST_F(WatchParts, FilesThatAreGoneAreForgottenAndOthersKept) {
  const fs::path kept = Path("kept.mp3");
  const fs::path gone = Path("gone.mp3");
  Append(kept, "x");
  Append(gone, "x");
  FilesLeftAlone alone;
  alone.Leave(kept);
  alone.Leave(gone);
  fs::remove(gone);
  alone.ForgetGone();
  EXPECT_TRUE(alone.Holds(kept));
  Append(gone, "x"); // the same name again is a new file
  EXPECT_FALSE(alone.Holds(gone));
}

TEST_F(WatchParts, AnErrorIsLoggedOnceUntilItsSubjectOrMessageChanges) {
  const fs::path subject = Path("folder");
  fs::create_directory(subject);
  RecordingHost host;
  ErrorLog errors(host);
  const QString message = QStringLiteral("cannot be removed");
  errors.WriteOnce(subject, message);
  errors.WriteOnce(subject, message);
  EXPECT_EQ(host.log.size(), 1u);
  errors.WriteOnce(subject, QStringLiteral("another reason"));
  EXPECT_EQ(host.log.size(), 2u);
  errors.WriteOnce(Path("other"), QStringLiteral("another reason"));
  EXPECT_EQ(host.log.size(), 3u); // each subject on its own
  fs::remove(subject);
  Append(subject, "now a file");
  errors.WriteOnce(subject, QStringLiteral("another reason"));
  ASSERT_EQ(host.log.size(), 4u);
  EXPECT_EQ(host.log.back(), (LogLine{LogState::Error, QStringLiteral("another reason")}));
}

TEST_F(WatchParts, ADryRunSaysWhetherARestFileWouldPushAnOlderOneIntoTheTrash) {
  RecordingHost host;
  DryRunPlan plan(host);
  const fs::path free = Path("free.txt");
  const fs::path taken = Path("taken.txt");
  Append(taken, "older");
  plan.ReportRestFile(Path("in.txt"), free);
  plan.ReportRestFile(Path("in.txt"), taken);
  ASSERT_EQ(host.dryRun.size(), 2u);
  EXPECT_EQ(host.dryRun[0].Verdict, QStringLiteral("rest file"));
  EXPECT_EQ(host.dryRun[0].Target, QString::fromStdString(free.native()));
  EXPECT_EQ(host.dryRun[1].Verdict, QStringLiteral("rest file; the older file of that name goes to the trash"));

  plan.TakeAway(Path("a.mp3"));
  plan.TakeName(Path("b.mp3"));
  EXPECT_TRUE(plan.TakesAway(Path("a.mp3")));
  EXPECT_FALSE(plan.TakesName(Path("a.mp3")));
  EXPECT_TRUE(plan.TakesName(Path("b.mp3")));
  plan.Clear(); // a new tick
  EXPECT_FALSE(plan.TakesAway(Path("a.mp3")));
  EXPECT_FALSE(plan.TakesName(Path("b.mp3")));
}

} // namespace
