#include "RecordingHost.h"
#include "support/TempHome.h"

#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class Watch : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    home = m_home.Root();
    in = home / "In/";
    out = home / "Out/";
    fs::create_directories(in);
    fs::create_directories(home / "lists");
  }

  // Stores the settings, then starts a cycle on them as the program does. The
  // folders of the incoming tree were made a minute before, as a user's are.
  std::unique_ptr<WatchCycle> Start(bool moveRestFiles) {
    for (const auto& entry : fs::recursive_directory_iterator(in))
      if (entry.is_directory()) Age(entry.path());
    Settings stored;
    stored.CheckDir = QString::fromStdString(in.native());
    stored.ProcessedDir = QString::fromStdString(out.native());
    stored.MoveRestFiles = moveRestFiles;
    EXPECT_FALSE(stored.SaveSettings().has_value());
    settings = StoredSettings();
    auto cycle = std::make_unique<WatchCycle>(host, settings);
    cycle->ListFolders = {home / "lists"};
    cycle->ProcessFileHook = [this](const fs::path& f) { handed.push_back(f); };
    cycle->ReadTotals();
    cycle->Startup();
    cycle->Timer().stop();
    host.log.clear();
    return cycle;
  }

  // A file old enough to have settled.
  static void Put(const fs::path& p, const std::string& content = "x", int ageSeconds = 60) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    Age(p, ageSeconds);
  }

  // Last changed that many seconds ago.
  static void Age(const fs::path& p, int ageSeconds = 60) {
    const struct timeval times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
    ::lutimes(p.c_str(), times);
  }

  fs::path home, in, out;
  RecordingHost host;
  CheckedSettings settings;
  std::vector<fs::path> handed;

private:
  TempHome m_home;
};

TEST_F(Watch, StartupLogsThreeLinesAndReportsAMissingRemoveList) {
  Settings stored;
  ASSERT_FALSE(stored.SaveSettings().has_value());
  settings = StoredSettings();
  WatchCycle cycle(host, settings);
  cycle.ListFolders = {home / "lists"};
  cycle.Startup();
  cycle.Startup(); // a second showing does nothing
  const std::vector<LogLine> expected = {
      {LogState::Startup, QStringLiteral("MP3BraskEngine successfully enabled")},
      {LogState::Startup, QStringLiteral("===================================")},
      {LogState::Startup, QStringLiteral("standby...")},
      {LogState::Startup, QStringLiteral("The incoming folder \"%1\" did not exist: made it.")
                              .arg(QString::fromStdString(settings.CheckDir.native()))},
      {LogState::Startup, QStringLiteral("Watching \"%1\", filing into \"%2\".")
                              .arg(QString::fromStdString(settings.CheckDir.native()),
                                   QString::fromStdString(settings.ProcessedDir.native()))},
  };
  EXPECT_EQ(host.log, expected);
  EXPECT_TRUE(fs::is_directory(settings.CheckDir));
  EXPECT_EQ(host.messages, QStringList{QStringLiteral("RemoveList not found!!")});
  EXPECT_EQ(cycle.ProgramVersion.split(QLatin1Char('.')).size(), 4);
}

TEST_F(Watch, StartupRemovesTheTemporaryFilesOfAnInterruptedSave) {
  // What a killed save or move leaves: hidden, in our one form, held by nobody.
  Put(in / "Rock/.song.mp3.sorvanto-Ab12Cd.tmp", "half a tag");
  Put(out / "Rock/.moved.mp3.sorvanto-x9Y8z7.tmp", "half a copy");
  Put(in / "Rock/.song.mp3.backup.tmp", "the user's own");
  Put(in / "Rock/song.mp3", "music");
  Settings stored;
  stored.CheckDir = QString::fromStdString(in.native());
  stored.ProcessedDir = QString::fromStdString(out.native());
  ASSERT_FALSE(stored.SaveSettings().has_value());
  settings = StoredSettings();
  WatchCycle cycle(host, settings);
  cycle.ListFolders = {home / "lists"};
  cycle.Startup();
  cycle.Timer().stop();
  EXPECT_FALSE(fs::exists(in / "Rock/.song.mp3.sorvanto-Ab12Cd.tmp"));
  EXPECT_FALSE(fs::exists(out / "Rock/.moved.mp3.sorvanto-x9Y8z7.tmp"));
  EXPECT_TRUE(fs::exists(in / "Rock/.song.mp3.backup.tmp"));
  EXPECT_TRUE(fs::exists(in / "Rock/song.mp3"));
  ASSERT_EQ(host.log.size(), 5u);
  EXPECT_EQ(host.log.back(),
            (LogLine{LogState::Startup, QStringLiteral("2 temporary file(s) of an interrupted save removed")}));
}

TEST_F(Watch, AudioFilesOfAFolderComeBeforeItsSubFolders) {
  Put(in / "sub/b.OGG");
  Put(in / "a.mp3");
  Put(in / "readme.txt");
  Put(in / "c.Wma");
  Put(in / ".hidden/d.mp3");
  auto cycle = Start(false);
  cycle->Tick();
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[2], in / "sub/b.OGG");
  EXPECT_TRUE((handed[0] == in / "a.mp3" && handed[1] == in / "c.Wma") ||
              (handed[1] == in / "a.mp3" && handed[0] == in / "c.Wma"));
  // The eyes: lit for the tick, changed after each of the three files, dark at the end.
  EXPECT_EQ(host.eyeChanges, 1 + 3 + 1);
  EXPECT_FALSE(host.eye1 || host.eye2);
  EXPECT_TRUE(cycle->TimerEnabled());
}

TEST_F(Watch, FlacFilesAreAudioFilesOfTheWalk) {
  Put(in / "Album/01 - Song.flac");
  Put(in / "Album/02 - Song.FLAC");
  Put(in / "Album/notes.fla");
  Put(in / "Album/flac");
  auto cycle = Start(false);
  cycle->Tick();
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<fs::path>{in / "Album/01 - Song.flac", in / "Album/02 - Song.FLAC"}));
}

TEST_F(Watch, OnlySettledRegularFilesAreHandedOver) {
  Put(in / "fresh.mp3", "x", 0);
  Put(in / "old.mp3");
  ASSERT_EQ(::mkfifo((in / "pipe.mp3").c_str(), 0600), 0);
  fs::create_symlink(in / "old.mp3", in / "link.mp3");
  fs::create_directories(in / "loop");
  fs::create_directory_symlink(in, in / "loop/back"); // never followed
  auto cycle = Start(false);
  cycle->Tick();
  EXPECT_EQ(handed, std::vector<fs::path>{in / "old.mp3"});
  // Once it has settled, a later tick takes it.
  Put(in / "fresh.mp3");
  handed.clear();
  cycle->Tick();
  EXPECT_EQ(handed.size(), 2u);
}

TEST_F(Watch, RestFilesMoveIntoTheSameSubFolderAndEmptiedFoldersGo) {
  Put(in / "sub/readme.txt", "new");
  Put(out / "sub/readme.txt", "old");
  Put(in / "sub/deep/deeper/cover.jpg");
  Put(in / "sub/movie.part");
  auto cycle = Start(true);
  cycle->Tick();
  std::ifstream moved(out / "sub/readme.txt");
  std::string content;
  moved >> content;
  EXPECT_EQ(content, "new");
  // The older file gave way into the trash, not into nothing.
  EXPECT_TRUE(fs::exists(home / "data/Trash/files/readme.txt"));
  EXPECT_TRUE(fs::exists(out / "sub/deep/deeper/cover.jpg"));
  // A partial download stays, and so does its folder.
  EXPECT_TRUE(fs::exists(in / "sub/movie.part"));
  EXPECT_FALSE(fs::exists(in / "sub/deep"));
  // One line for each folder the rest files came from, naming it and its twin.
  auto movedFrom = [this](const char* folder) {
    return LogLine{LogState::Ok, QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".")
                                     .arg(QString::fromStdString((in / folder).native()),
                                          QString::fromStdString((out / folder).native()))};
  };
  EXPECT_EQ(host.log, (std::vector<LogLine>{movedFrom("sub/"), movedFrom("sub/deep/deeper/")}));
}

// Rest files from folders at different depths: each source folder is named once,
// and a folder whose files all stay (or whose only file cannot go) is named in no
// "moved" line.
TEST_F(Watch, EachRestFileLineNamesTheFolderItsFilesCameFrom) {
  Put(in / "Rock/notes.txt");
  Put(in / "Rock/cover.jpg");
  Put(in / "Pop/Sub/Deep/info.nfo");
  Put(in / "Jazz/album.part");
  Put(in / "Blues/booklet.pdf");
  Put(out / "Blues", "a file where the folder would be");
  auto cycle = Start(true);
  cycle->Tick();
  auto moved = [this](const char* folder) {
    return LogLine{LogState::Ok, QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".")
                                     .arg(QString::fromStdString((in / folder).native()),
                                          QString::fromStdString((out / folder).native()))};
  };
  std::vector<LogLine> movedLines;
  std::vector<LogLine> errors;
  for (const LogLine& line : host.log) (line.state == LogState::Ok ? movedLines : errors).push_back(line);
  std::sort(movedLines.begin(), movedLines.end(), [](const LogLine& a, const LogLine& b) { return a.text < b.text; });
  EXPECT_EQ(movedLines, (std::vector<LogLine>{moved("Pop/Sub/Deep/"), moved("Rock/")}));
  // The file that stays says where it was going and why, once.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Error moving file \"%1\" to \"%2\"! ")
                                            .arg(QString::fromStdString((in / "Blues/booklet.pdf").native()),
                                                 QString::fromStdString((out / "Blues/booklet.pdf").native()))))
      << errors[0];
  EXPECT_GT(errors[0].text.size(), errors[0].text.indexOf(QLatin1Char('!')) + 2) << "a reason follows";
  EXPECT_EQ(cycle->Failures(), 1u);
  EXPECT_TRUE(fs::exists(out / "Pop/Sub/Deep/info.nfo"));
  EXPECT_TRUE(fs::exists(in / "Blues/booklet.pdf"));
}

// An empty folder goes only once it has not changed for the settle time: one a
// user has just made to copy an album into stays, and so does the folder it
// lies in, without an Error line; a later walk removes them once they settled.
TEST_F(Watch, AnEmptyFolderGoesOnlyOnceItHasSettled) {
  auto cycle = Start(false);
  cycle->WalkEveryTick = true;
  fs::create_directories(in / "old");
  Age(in / "old");
  fs::create_directories(in / "fresh");
  fs::create_directories(in / "settled/just made");
  Age(in / "settled");
  cycle->Tick();
  EXPECT_FALSE(fs::exists(in / "old"));
  EXPECT_TRUE(fs::exists(in / "fresh"));
  EXPECT_TRUE(fs::exists(in / "settled/just made"));
  EXPECT_TRUE(host.log.empty()) << host.log.front();

  Age(in / "fresh", 3);
  Age(in / "settled/just made", 3);
  cycle->Tick();
  EXPECT_FALSE(fs::exists(in / "fresh"));
  EXPECT_FALSE(fs::exists(in / "settled"));
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Watch, WithoutRestFileMovingOnlyEmptyFoldersGo) {
  Put(in / "sub/readme.txt");
  fs::create_directories(in / "sub/deep/deeper");
  fs::create_directories(in / "empty");
  auto cycle = Start(false);
  cycle->Tick();
  EXPECT_TRUE(fs::exists(in / "sub/readme.txt"));
  EXPECT_FALSE(fs::exists(in / "sub/deep"));
  EXPECT_FALSE(fs::exists(in / "empty"));
  EXPECT_TRUE(fs::exists(in));
  EXPECT_TRUE(host.log.empty());
}

TEST_F(Watch, AFolderThatCannotBeRemovedIsReportedOnceUntilItChanges) {
  Put(in / "sub/.hidden/keep.txt"); // not counted, yet it keeps the folder
  auto cycle = Start(false);
  cycle->Tick();
  cycle->Tick();
  const LogLine error{LogState::Error, QString::fromStdString((in / "sub/").native()) +
                                           QStringLiteral(" konnte nicht gelöscht werden!")};
  EXPECT_EQ(host.log, std::vector<LogLine>{error});
  // A change to the folder logs it again, once the folder has settled (just
  // changed, it is left alone quietly).
  Put(in / "sub/.other");
  fs::remove(in / "sub/.other");
  cycle->Tick();
  EXPECT_EQ(host.log.size(), 1u);
  Age(in / "sub", 30);
  cycle->WalkEveryTick = true;
  cycle->Tick();
  EXPECT_EQ(host.log.size(), 2u);
}

TEST_F(Watch, ClosingStopsTheWalkBeforeTheNextFileAndWritesTheTotals) {
  Put(in / "a.mp3");
  Put(in / "b.mp3");
  auto cycle = Start(true);
  cycle->FilesProcessed = 2;
  cycle->MBProcessed = 6;
  cycle->ProcessFileHook = [&](const fs::path& f) {
    handed.push_back(f);
    cycle->Close();
  };
  cycle->Tick();
  EXPECT_EQ(handed.size(), 1u);
  EXPECT_FALSE(cycle->Engine);           // freed once the tick returned
  EXPECT_TRUE(fs::exists(in / "b.mp3")); // no rest-file move after the stop
  EXPECT_EQ(ReadSettingsString(QStringLiteral("FilesProcessed")), QStringLiteral("2"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("MBProcessed")), QStringLiteral("6"));
  WatchCycle again(host, settings);
  again.ReadTotals();
  EXPECT_EQ(again.FilesProcessed, 2u);
  EXPECT_EQ(again.MBProcessed, 6u);
}

TEST_F(Watch, HaltAndRestart) {
  auto cycle = Start(false);
  cycle->Timer().start();
  cycle->ToggleHalt();
  EXPECT_FALSE(cycle->TimerEnabled());
  EXPECT_EQ(host.color, EyeColor::Green);
  EXPECT_TRUE(host.eye1 && host.eye2);
  cycle->HaltForOptions();
  cycle->OptionsClosed();
  EXPECT_TRUE(cycle->TimerEnabled());
  EXPECT_EQ(host.color, EyeColor::Red);
  EXPECT_TRUE(host.eye1 && host.eye2); // still lit until the next tick ends
  const std::vector<LogLine> expected = {
      {LogState::Shutdown, QStringLiteral("BraskEngine HALTED")},
      {LogState::Shutdown, QStringLiteral("BraskEngine HALTED")},
      {LogState::Startup, QStringLiteral("BraskEngine RESTARTED")},
  };
  EXPECT_EQ(host.log, expected);
  cycle->ToggleHalt();
  cycle->ToggleHalt();
  EXPECT_TRUE(cycle->TimerEnabled());
}

TEST_F(Watch, AnErrorThatEscapesATickLeavesTheWatchHalted) {
  Put(in / "a.mp3");
  auto cycle = Start(false);
  cycle->ProcessFileHook = [](const fs::path&) { throw std::runtime_error("'x' is not a valid integer value"); };
  cycle->Timer().start();
  cycle->Tick();
  EXPECT_EQ(host.errors, QStringList{QStringLiteral("'x' is not a valid integer value")});
  EXPECT_FALSE(cycle->TimerEnabled());
  EXPECT_FALSE(cycle->TickRunning());
  cycle->ToggleHalt(); // a double click restarts it
  EXPECT_TRUE(cycle->TimerEnabled());
}

TEST_F(Watch, NothingHappensWithoutADirectory) {
  Put(in / "a.mp3");
  auto cycle = Start(false);
  settings.ProcessedDir.clear();
  cycle->Tick();
  EXPECT_TRUE(handed.empty());
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
