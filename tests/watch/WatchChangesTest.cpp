// The watch looks at the incoming tree only when something in it may have
// changed: every way a file arrives is taken exactly once, and a tree where
// nothing happens is not walked (counted by WatchCycle::Walks, never timed).

#include "RecordingHost.h"
#include "support/TempHome.h"

#include "platform/FileHelpers.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class WatchChanges : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    home = m_home.Root();
    in = home / "In/";
    out = home / "Out/";
    fs::create_directories(in);
    fs::create_directories(home / "lists");
  }

  // A cycle on stored settings whose disposition files each file it is handed
  // (into Out/, by name), as the real one would; nothing has been walked yet.
  std::unique_ptr<WatchCycle> Start(bool moveRestFiles = false) {
    // The folders of the incoming tree were made a minute before, as a user's are.
    for (const auto& entry : fs::recursive_directory_iterator(in))
      if (entry.is_directory()) Age(entry.path(), 60);
    Settings stored;
    stored.CheckDir = QString::fromStdString(in.native());
    stored.ProcessedDir = QString::fromStdString(out.native());
    stored.MoveRestFiles = moveRestFiles;
    EXPECT_FALSE(stored.SaveSettings().has_value());
    settings = StoredSettings();
    auto cycle = std::make_unique<WatchCycle>(host, settings);
    cycle->ListFolders = {home / "lists"};
    cycle->ProcessFileHook = [this](const fs::path& f) {
      taken.push_back(f);
      fs::rename(f, out / f.filename());
    };
    cycle->Startup();
    cycle->Timer().stop();
    host.log.clear();
    return cycle;
  }

  static void Ticks(WatchCycle& cycle, int n = 3) {
    for (int i = 0; i < n; ++i) cycle.Tick();
  }

  // A file last written a minute ago (or as many seconds as given).
  static void Put(const fs::path& p, int ageSeconds = 60) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    Age(p, ageSeconds);
  }
  static void Age(const fs::path& p, int seconds) {
    const struct timeval times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
    ::lutimes(p.c_str(), times);
  }

  fs::path home, in, out;
  RecordingHost host;
  CheckedSettings settings;
  std::vector<fs::path> taken;

private:
  TempHome m_home;
};

TEST_F(WatchChanges, AnIdleTreeIsNotWalked) {
  Put(in / "Album/cover.jpg");
  Put(in / "Album/notes.txt");
  Put(in / "Other/Disc 1/booklet.pdf");
  auto cycle = Start();
  Ticks(*cycle, 5);
  EXPECT_EQ(cycle->Walks(), 1u);
  // Reading the tree, as the walk itself and other programs do, changes nothing.
  std::ifstream(in / "Album/cover.jpg").get();
  PathList all;
  FindFiles(in, "*.*", true, all);
  Ticks(*cycle, 3);
  EXPECT_EQ(cycle->Walks(), 1u);
  // A changed time is a change: one walk, then quiet again.
  Age(in / "Other/Disc 1/booklet.pdf", 30);
  Ticks(*cycle, 3);
  EXPECT_EQ(cycle->Walks(), 2u);
  EXPECT_TRUE(taken.empty());
  EXPECT_TRUE(host.log.empty());
}

TEST_F(WatchChanges, AFileCreatedIsTakenOnce) {
  auto cycle = Start();
  Ticks(*cycle);
  Put(in / "a.mp3");
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{in / "a.mp3"});
}

TEST_F(WatchChanges, AFileMovedInIsTakenOnce) {
  Put(home / "Downloads/b.mp3");
  auto cycle = Start();
  Ticks(*cycle);
  fs::rename(home / "Downloads/b.mp3", in / "b.mp3");
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{in / "b.mp3"});
}

TEST_F(WatchChanges, AFolderMovedInIsTakenWithItsFilesOnce) {
  Put(home / "Downloads/Album/1.mp3");
  Put(home / "Downloads/Album/CD2/2.ogg");
  auto cycle = Start();
  Ticks(*cycle);
  fs::rename(home / "Downloads/Album", in / "Album");
  Ticks(*cycle);
  EXPECT_EQ(taken, (std::vector<fs::path>{in / "Album/1.mp3", in / "Album/CD2/2.ogg"}));
  // Its folders are watched from then on.
  Put(in / "Album/CD2/3.wma");
  Ticks(*cycle);
  EXPECT_EQ(taken.size(), 3u);
}

TEST_F(WatchChanges, AFileWrittenInSeveralPiecesIsTakenOnceAfterItsLastWrite) {
  auto cycle = Start();
  Ticks(*cycle);
  const fs::path file = in / "slow.mp3";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (int piece = 0; piece < 3; ++piece) {
    ASSERT_EQ(::write(fd, "part", 4), 4);
    Ticks(*cycle);
    EXPECT_TRUE(taken.empty()) << "taken while being written, after piece " << piece;
  }
  ::close(fd);
  Ticks(*cycle);
  EXPECT_TRUE(taken.empty());
  Age(file, 60); // its last write long past
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{file});
}

TEST_F(WatchChanges, ASettlingFileIsTakenOnceItHasSettledWithoutAnyEvent) {
  auto cycle = Start();
  cycle->SettleSeconds = 1;
  Put(in / "fresh.mp3", 0);
  cycle->Tick();
  ASSERT_TRUE(taken.empty());
  // Nothing happens in the tree any more: only the settle time asks for a walk.
  for (int i = 0; i < 40 && taken.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cycle->Tick();
  }
  EXPECT_EQ(taken, std::vector<fs::path>{in / "fresh.mp3"});
  const std::size_t walks = cycle->Walks();
  Ticks(*cycle, 2); // the file's own move, seen once
  Ticks(*cycle, 3);
  EXPECT_LE(cycle->Walks(), walks + 1);
}

TEST_F(WatchChanges, ASubFolderMadeAndFilledAfterTheStartIsWatched) {
  auto cycle = Start();
  Ticks(*cycle);
  Put(in / "New/keep.txt"); // keeps the folder: without MoveRestFiles it stays
  Ticks(*cycle);
  const std::size_t walks = cycle->Walks();
  // A change inside it, and nowhere else, is seen.
  Put(in / "New/c.mp3");
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{in / "New/c.mp3"});
  EXPECT_GT(cycle->Walks(), walks);
}

TEST_F(WatchChanges, ARenamedFolderStaysWatched) {
  Put(in / "Old/keep.txt");
  auto cycle = Start();
  Ticks(*cycle);
  fs::rename(in / "Old", in / "New");
  Ticks(*cycle);
  Put(in / "New/d.mp3");
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{in / "New/d.mp3"});
}

TEST_F(WatchChanges, AFolderMovedOutOfTheTreeOrALinkedOneIsNotWatched) {
  Put(in / "Leaving/keep.txt");
  Put(home / "Elsewhere/keep.txt");
  fs::create_directory_symlink(home / "Elsewhere", in / "Linked");
  auto cycle = Start();
  Ticks(*cycle);
  fs::rename(in / "Leaving", home / "Left");
  Ticks(*cycle);
  const std::size_t walks = cycle->Walks();
  Put(home / "Left/e.mp3");
  Put(home / "Elsewhere/f.mp3");
  Ticks(*cycle);
  EXPECT_EQ(cycle->Walks(), walks);
  EXPECT_TRUE(taken.empty());
}

TEST_F(WatchChanges, AfterAQueueOverflowTheTreeIsWalkedAndWatchedAfresh) {
  Put(in / "Sub/keep.txt");
  auto cycle = Start();
  Ticks(*cycle);
  Put(in / "Sub/g.mp3");
  cycle->Changes().SimulateOverflow(); // the event of g.mp3 is lost
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{in / "Sub/g.mp3"});
  Put(in / "Sub/h.mp3");
  Ticks(*cycle);
  EXPECT_EQ(taken, (std::vector<fs::path>{in / "Sub/g.mp3", in / "Sub/h.mp3"}));
}

TEST_F(WatchChanges, WhenFoldersCannotBeWatchedItSaysSoOnceAndWalksEveryTick) {
  Put(in / "Sub/keep.txt");
  auto cycle = Start();
  cycle->Changes().Limit = 1; // the incoming folder, not Sub
  Ticks(*cycle, 3);
  EXPECT_EQ(cycle->Walks(), 3u);
  const LogLine said{
      LogState::Startup,
      QStringLiteral("Changes in \"%1\" cannot be watched: the user's limit of inotify watches is "
                     "reached (fs.inotify.max_user_watches). The incoming folder is walked every second.")
          .arg(QString::fromStdString((in / "Sub/").native()))};
  EXPECT_EQ(host.log, std::vector<LogLine>{said});
  Put(in / "Sub/i.mp3");
  Ticks(*cycle);
  EXPECT_EQ(taken, std::vector<fs::path>{in / "Sub/i.mp3"});
  EXPECT_EQ(host.log.size(), 1u);
}

TEST_F(WatchChanges, ARestartOrAChangedSettingWalks) {
  Put(in / "Album/cover.jpg");
  auto cycle = Start();
  Ticks(*cycle);
  cycle->HaltForOptions();
  cycle->OptionsClosed();
  cycle->Tick();
  EXPECT_EQ(cycle->Walks(), 2u);
  // Rest files moved from now on: the walk that moves them comes at once.
  settings.MoveRestFiles = true;
  cycle->Tick();
  EXPECT_EQ(cycle->Walks(), 3u);
  EXPECT_TRUE(fs::exists(out / "Album/cover.jpg"));
  EXPECT_FALSE(fs::exists(in / "Album"));
}

TEST_F(WatchChanges, TheWalkingModeWalksEveryTickAndWatchesNothing) {
  Put(in / "Album/cover.jpg");
  auto cycle = Start();
  cycle->WalkEveryTick = true;
  Ticks(*cycle, 4);
  EXPECT_EQ(cycle->Walks(), 4u);
  EXPECT_EQ(cycle->Changes().Watches(), 0u);
  EXPECT_TRUE(host.log.empty());
}

// The removal of emptied folders goes by the counts of the walk: what arrives
// after a folder was counted is found when the folder will not go.
TEST_F(WatchChanges, WhatArrivesAfterAFolderWasCountedIsSeenByItsRemoval) {
  Put(in / "A/song.mp3");
  Put(in / "B/song2.mp3");
  auto cycle = Start();
  // Each folder is counted before its files are handed over; while they are,
  // A gets an empty sub-folder and B a file.
  cycle->ProcessFileHook = [this](const fs::path& f) {
    taken.push_back(f);
    fs::rename(f, out / f.filename());
    if (f.filename() == "song.mp3") fs::create_directories(in / "A/Late");
    if (f.filename() == "song2.mp3") Put(in / "B/late.txt");
  };
  cycle->Tick();
  EXPECT_EQ(taken.size(), 2u);
  // The empty sub-folder was made just now: it stays, and A with it, until it
  // has settled (a user may be about to copy into it); B stays for its file.
  // Neither is an error.
  EXPECT_TRUE(fs::exists(in / "A/Late"));
  EXPECT_TRUE(fs::exists(in / "B/late.txt"));
  EXPECT_TRUE(host.log.empty());
  // Settled, the empty sub-folder goes, and then A, as a count made now would
  // have had them.
  Age(in / "A/Late", 60);
  Age(in / "A", 60);
  cycle->WalkEveryTick = true;
  cycle->Tick();
  EXPECT_FALSE(fs::exists(in / "A"));
  EXPECT_TRUE(fs::exists(in / "B/late.txt"));
  EXPECT_TRUE(host.log.empty());
}

} // namespace
