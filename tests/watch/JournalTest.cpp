// The journal of changes on real files in a temporary home: a filing pass is
// written down, and undoing its run leaves every file as it was, byte for byte,
// name for name; what changed since is skipped; a start looks at what a kill cut
// short; a damaged line of the journal is skipped.

#include "RecordingHost.h"
#include "support/TempHome.h"

#include "journal/Journal.h"
#include "journal/JournalUndo.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using SettingList = std::vector<std::pair<const char*, const char*>>;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Age(const fs::path& path) {
  const struct timeval times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ::lutimes(path.c_str(), times);
}

// Every entry below root (names as bytes) → its type, permissions and, for a
// file, its time and the hash of its bytes. Folders count by their names only: an undo makes
// them again, at a time of its own.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string record = S_ISDIR(st.st_mode) ? "folder" : "file " + std::to_string(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) {
      const std::string bytes = ReadBytes(it->path());
      record += ' ' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
                Journal::HashOf({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    entries[it->path().lexically_relative(root).native()] = record;
  }
  return entries;
}

class JournalTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    home = m_home.Root();
    in = home / "In/";
    out = home / "Out/";
    fs::create_directories(in);
    fs::create_directories(out);
    // A trash used before: its folders are there.
    fs::create_directories(home / "data/Trash/files");
    fs::create_directories(home / "data/Trash/info");
    WriteBytes(home / "lists/RemoveList.txt", "");
  }

  void TearDown() override { cycle.reset(); }

  WatchCycle& Start(const SettingList& changes = {}) {
    // The folders of the incoming tree were made a minute before, as a user's are.
    for (const auto& entry : fs::recursive_directory_iterator(in))
      if (entry.is_directory()) Age(entry.path());
    Settings stored;
    stored.CheckDir = QString::fromStdString(in.native());
    stored.ProcessedDir = QString::fromStdString(out.native());
    for (const auto& [name, value] : changes)
      EXPECT_FALSE(stored.SetValue(QLatin1String(name), QString::fromUtf8(value)).has_value()) << name;
    EXPECT_FALSE(stored.SaveSettings().has_value());
    settings = StoredSettings();
    cycle = std::make_unique<WatchCycle>(host, settings);
    cycle->ListFolders = {home / "lists"};
    cycle->WalkEveryTick = true;
    cycle->ReadTotals();
    cycle->Startup();
    cycle->Timer().stop();
    return *cycle;
  }

  fs::path Drop(const char* fixture, const std::string& name, mode_t mode = 0644) {
    const fs::path target = in / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / fixture, target);
    ::chmod(target.c_str(), mode);
    Age(target);
    return target;
  }

  // What a user has: the incoming and processed trees and the trash.
  std::map<std::string, std::string> Everything() const {
    std::map<std::string, std::string> all;
    for (const char* root : {"In", "Out", "data/Trash"})
      for (const auto& [path, record] : Tree(home / root)) all[std::string(root) + '/' + path] = record;
    return all;
  }

  UndoReport UndoLast(bool dryRun = false) {
    Journal journal(home / "state/Kelmor/Sorvanto");
    JournalUndo undo(journal);
    const auto last = undo.LastRun();
    EXPECT_TRUE(last.has_value());
    return undo.Undo(last.value_or(""), dryRun);
  }

  std::vector<JournalRun> Runs() const { return CollectRuns(Journal(home / "state/Kelmor/Sorvanto").Read().Records); }

  static int Count(const std::vector<UndoLine>& lines, UndoLine::Outcome outcome) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const UndoLine& l) { return l.Result == outcome; }));
  }

  fs::path home, in, out;
  RecordingHost host;
  CheckedSettings settings;
  std::unique_ptr<WatchCycle> cycle;

private:
  TempHome m_home;
};

// ---- A whole run, undone -------------------------------------------------------

class UndoneRun : public JournalTest, public ::testing::WithParamInterface<const char*> {};

// Tags repaired (ID3v2 and Ogg), a Double ID, a read-only file made writable, a
// file set aside (into "Deleted", or the trash), a rest file that sends an older
// one to the trash, folders and undo scripts made: undone, every file is back
// where it was with the bytes, time and permissions it had, and the processed
// tree and the trash hold nothing the run put there.
TEST_P(UndoneRun, LeavesEveryFileAsItWas) {
  Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  Drop("analysis/complete.mp3", "Rock/complete.mp3", 0444);
  Drop("analysis/title-split.ogg", "Rock/02 - x.ogg");
  Drop("mpeg/mpeg2_22k.mp3", "Live/03 - Band - Low.mp3");
  Drop("analysis/junk-title.mp3", "just a title.mp3");
  WriteBytes(in / "Rock/notes.txt", "new notes");
  Age(in / "Rock/notes.txt");
  WriteBytes(out / "Rock/notes.txt", "older notes, filed before");
  WriteBytes(out / "Old/kept.mp3", "filed long ago");
  const auto before = Everything();

  Start({{"DontDelete", GetParam()}, {"CreateUndoFile", "1"}, {"MoveRestFiles", "1"}, {"MinKBps", "32"}});
  cycle->Tick();
  ASSERT_TRUE(fs::is_empty(in)) << "the pass filed everything";
  const std::vector<JournalRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_GE(runs[0].Filed, 3);
  EXPECT_EQ(runs[0].SetAside, 1);
  EXPECT_EQ(runs[0].RestFiles, 1);
  EXPECT_GE(runs[0].Tags, 3);
  // The newcomer of the Double ID pair is moved under its twin name; the song
  // filed first keeps its name.
  EXPECT_TRUE(std::any_of(runs[0].Actions.begin(), runs[0].Actions.end(), [](const JournalActionState& a) {
    return a.Begin.Action == JournalAction::Move &&
           a.Begin.To.filename().native().find(" (Double ID") != std::string::npos;
  }));
  EXPECT_TRUE(std::none_of(runs[0].Actions.begin(), runs[0].Actions.end(),
                           [](const JournalActionState& a) { return a.Begin.Action == JournalAction::DoubleId; }));
  EXPECT_TRUE(fs::exists(out / "Rock/UndoRename.sh"));

  const auto filed = Everything();
  const UndoReport plan = UndoLast(true);
  EXPECT_EQ(plan.Skipped, 0);
  EXPECT_GT(plan.Undone, 0);
  EXPECT_EQ(Everything(), filed) << "a dry run changes nothing";

  const UndoReport report = UndoLast();
  for (const UndoLine& line : report.Lines)
    EXPECT_NE(line.Result, UndoLine::Outcome::Skipped) << line.Text.toStdString();
  EXPECT_EQ(report.Undone, plan.Undone);
  EXPECT_EQ(Everything(), before);

  // Nothing is undone twice.
  const UndoReport again = UndoLast();
  EXPECT_EQ(again.Undone, 0);
  EXPECT_EQ(again.Skipped, 0);
  EXPECT_EQ(Everything(), before);
  EXPECT_EQ(Runs()[0].UndoneCount, Runs()[0].Made);
}

INSTANTIATE_TEST_SUITE_P(SetAside, UndoneRun, ::testing::Values("1", "0"), [](const auto& test) {
  return std::string(test.param[0] == '1' ? "IntoDeleted" : "IntoTheTrash");
});

// An Opus comment save is journaled as an Ogg one (its header pages) and undone
// byte for byte.
TEST_F(JournalTest, AnOpusTagRepairIsUndoneByteForByte) {
  const fs::path dropped = Drop("opus/title-split.opus", "Rock/x.opus");
  const std::string before = ReadBytes(dropped);
  Start();
  cycle->Tick();
  const fs::path filed = out / "Rock/Band - Song.opus";
  ASSERT_TRUE(fs::exists(filed));
  EXPECT_NE(ReadBytes(filed), before) << "the tags were repaired";
  const std::vector<JournalRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Tags, 1);

  const UndoReport report = UndoLast();
  for (const UndoLine& line : report.Lines)
    EXPECT_NE(line.Result, UndoLine::Outcome::Skipped) << line.Text.toStdString();
  ASSERT_TRUE(fs::exists(dropped));
  EXPECT_EQ(ReadBytes(dropped), before);
}

// A file the user edited after the run stays as the user left it; the rest of
// the run is undone.
TEST_F(JournalTest, AFileChangedSinceIsSkippedAndTheRestComesBack) {
  const fs::path kept = Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  const fs::path edited = Drop("analysis/no-track.mp3", "Pop/02 - Other - Tune.mp3");
  const std::string keptBytes = ReadBytes(kept);
  Start();
  cycle->Tick();
  ASSERT_TRUE(fs::exists(out / "Pop/Band - Song.mp3"));
  std::ofstream(out / "Pop/Band - Song.mp3", std::ios::binary | std::ios::app) << "the user's own bytes";
  const std::string editedBytes = ReadBytes(out / "Pop/Band - Song.mp3");

  const UndoReport report = UndoLast();
  EXPECT_GE(report.Skipped, 1);
  EXPECT_TRUE(std::any_of(report.Lines.begin(), report.Lines.end(), [](const UndoLine& l) {
    return l.Result == UndoLine::Outcome::Skipped && l.Text.contains(QStringLiteral("has changed since"));
  }));
  EXPECT_EQ(ReadBytes(kept), keptBytes);
  EXPECT_EQ(ReadBytes(out / "Pop/Band - Song.mp3"), editedBytes);
  EXPECT_FALSE(fs::exists(edited));
}

// Names are bytes: quotes, a line break and Latin-1 bytes that are no UTF-8
// come back exactly, folder names too, and the undo script loses their lines.
TEST_F(JournalTest, NamesWithQuotesLineBreaksAndInvalidUtf8ComeBackByteForByte) {
  Drop("analysis/untagged.mp3", "Caf\xe9/it's \"quoted\" - Song.mp3");
  Drop("analysis/untagged.mp3", "line\nbreak - Tune.mp3");
  Drop("mpeg/mono.mp3", "Caf\xe9/\xe9t\xe9 - \xc0 la plage.mp3");
  const auto before = Everything();
  Start({{"CreateUndoFile", "1"}});
  cycle->Tick();
  ASSERT_TRUE(fs::is_empty(in));

  // Every line of the journal is JSON of valid UTF-8.
  const std::string journal = ReadBytes(home / "state/Kelmor/Sorvanto/journal.jsonl");
  EXPECT_TRUE(IsValidUtf8(journal));
  EXPECT_NE(journal.find("\"path_b64\""), std::string::npos);

  const UndoReport report = UndoLast();
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_EQ(Everything(), before);
}

// The window's "Undo": a question first; no changes nothing; yes takes the run
// back, says so in the log, and the next pass leaves the files put back alone.
TEST_F(JournalTest, TheWindowsUndoAsksFirstAndLeavesTheFilesPutBackAlone) {
  const fs::path file = Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  const std::string bytes = ReadBytes(file);
  Start();
  cycle->Tick();
  ASSERT_FALSE(fs::exists(file));
  const std::string run = cycle->RunOfPass(cycle->CurrentPass());
  ASSERT_FALSE(run.empty());

  host.undoAnswer = false;
  cycle->UndoRun(run);
  EXPECT_EQ(host.undoQuestions.size(), 1);
  EXPECT_TRUE(host.undoQuestions[0].contains(QString::fromStdString(run)));
  EXPECT_FALSE(fs::exists(file));

  host.undoAnswer = true;
  host.log.clear();
  cycle->UndoRun(run);
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_TRUE(std::any_of(host.log.begin(), host.log.end(), [](const LogLine& l) {
    return l.state == LogState::Ok && l.text.startsWith(QStringLiteral("Undo: moved back: "));
  }));
  cycle->Tick();
  EXPECT_EQ(ReadBytes(file), bytes) << "left alone until it changes";
}

// "Undo this file": of a run that filed two songs with repaired tags and an undo
// script, one comes back byte for byte with its own changes only; the other
// stays filed with its folder and script line; the rest of the run is taken
// back later, and the whole tree is as it was. A file the run did not make is
// refused, and without a run the newest run that made the file is found.
TEST_F(JournalTest, OneFileOfARunIsTakenBackAlone) {
  const fs::path first = Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  const fs::path second = Drop("analysis/untagged.mp3", "Rock/02 - Band - Tune.mp3");
  const auto before = Everything();
  const std::string firstBytes = ReadBytes(first);
  Start({{"CreateUndoFile", "1"}});
  cycle->Tick();
  const fs::path filedFirst = out / "Rock/Band - Song.mp3";
  const fs::path filedSecond = out / "Rock/Band - Tune.mp3";
  ASSERT_TRUE(fs::exists(filedFirst));
  ASSERT_TRUE(fs::exists(filedSecond));
  const std::string secondFiled = ReadBytes(filedSecond);
  const std::string run = cycle->RunOfPass(cycle->CurrentPass());
  cycle.reset();

  Journal journal(home / "state/Kelmor/Sorvanto");
  JournalUndo undo(journal);
  EXPECT_FALSE(undo.Undo(run, false, out / "Rock/Nothing.mp3").FileFound);
  EXPECT_FALSE(undo.Undo({}, true, out / "Rock/Nothing.mp3").FileFound);
  const UndoReport dry = undo.Undo({}, true, filedFirst);
  EXPECT_EQ(dry.Run, run) << "the newest run that left a file there";

  const UndoReport one = undo.Undo(run, false, filedFirst);
  EXPECT_TRUE(one.FileFound);
  EXPECT_EQ(one.Skipped, 0);
  EXPECT_GE(one.Undone, 2) << "its move and its tag save";
  EXPECT_EQ(ReadBytes(first), firstBytes);
  EXPECT_FALSE(fs::exists(filedFirst));
  EXPECT_EQ(ReadBytes(filedSecond), secondFiled);
  const std::string script = ReadBytes(out / "Rock/UndoRename.sh");
  EXPECT_EQ(script.find("Band - Song.mp3"), std::string::npos);
  EXPECT_NE(script.find("Band - Tune.mp3"), std::string::npos);
  EXPECT_EQ(undo.Undo(run, false, filedFirst).Undone, 0) << "nothing is taken back twice";

  const UndoReport rest = undo.Undo(run, false);
  EXPECT_EQ(rest.Skipped, 0);
  EXPECT_EQ(Everything(), before);
}

// Each folder the pass made is named once when its run is undone: songs, their
// undo script and rest files going into one folder, and a rest file into a
// folder three levels deep.
TEST_F(JournalTest, AnUndoNamesEachFolderItRemovesOnce) {
  Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  Drop("analysis/no-track.mp3", "Rock/02 - Other - Tune.mp3");
  WriteBytes(in / "Rock/notes.txt", "notes");
  Age(in / "Rock/notes.txt");
  WriteBytes(in / "Pop/Sub/Deep/cover.jpg", "a picture");
  Age(in / "Pop/Sub/Deep/cover.jpg");
  Drop("mpeg/mpeg2_22k.mp3", "Pop/Sub/Deep/03 - Band - Low.mp3");
  Start({{"CreateUndoFile", "1"}, {"MoveRestFiles", "1"}, {"DontDelete", "1"}});
  cycle->Tick();
  ASSERT_TRUE(fs::is_empty(in)) << "the pass filed everything";
  const std::string run = cycle->RunOfPass(cycle->CurrentPass());
  ASSERT_FALSE(run.empty());
  host.log.clear();
  cycle->UndoRun(run);
  std::map<QString, int> removed;
  for (const LogLine& line : host.log)
    if (line.text.startsWith(QStringLiteral("Undo: folder removed: "))) ++removed[line.text.mid(22)];
  const auto text = [this](const char* folder) { return QString::fromStdString((out / folder).native()); };
  const std::map<QString, int> once = {{text("Rock"), 1},
                                       {text("Pop"), 1},
                                       {text("Pop/Sub"), 1},
                                       {text("Pop/Sub/Deep"), 1},
                                       {text("Pop/Sub/Deep/Deleted"), 1}};
  EXPECT_EQ(removed, once);
  EXPECT_TRUE(fs::is_empty(out));
}

// A pass remembers the folders and undo scripts it made, and forgets them as the
// next begins: a folder the user removed in between is made again, with its
// script, both written down in the run that made them, which takes them back.
TEST_F(JournalTest, AFolderRemovedBetweenPassesIsMadeAgainAndWrittenDown) {
  Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  Start({{"CreateUndoFile", "1"}});
  cycle->Tick();
  ASSERT_TRUE(fs::exists(out / "Rock/Band - Song.mp3"));
  fs::remove_all(out / "Rock");
  Drop("analysis/no-track.mp3", "Rock/02 - Other - Tune.mp3");
  const auto before = Everything();

  cycle->Tick();
  ASSERT_FALSE(fs::exists(in / "Rock/02 - Other - Tune.mp3")) << "the second pass filed the song";
  ASSERT_TRUE(fs::exists(out / "Rock/Band - Song.mp3"));
  const std::string script = ReadBytes(out / "Rock/UndoRename.sh");
  EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << "made again with its header";
  const std::size_t moveLine = script.find("mv -n -- ");
  ASSERT_NE(moveLine, std::string::npos);
  EXPECT_TRUE(script.ends_with(" '02 - Other - Tune.mp3'\n")) << script;
  EXPECT_EQ(script.find("mv -n -- ", moveLine + 1), std::string::npos) << "one line, for the song of this pass";

  const std::vector<JournalRun> runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  const auto made = [&](JournalAction action) {
    return std::count_if(runs[1].Actions.begin(), runs[1].Actions.end(),
                         [&](const JournalActionState& a) { return a.Begin.Action == action; });
  };
  EXPECT_EQ(made(JournalAction::Folder), 1);
  EXPECT_EQ(made(JournalAction::Script), 1);
  const UndoReport report = UndoLast();
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_EQ(Everything(), before);
}

// The undo script of a folder stays open for the pass, its files sharing it: an
// earlier program killed in the middle of a line left it torn, and the torn line
// goes before the first line of the pass; every file of the pass gets a whole
// line of its own.
TEST_F(JournalTest, TheFilesOfAPassShareTheirFoldersUndoScriptAndATornLineGoesFirst) {
  WriteBytes(out / "Rock/UndoRename.sh", "#!/bin/sh\nmv -n -- 'torn");
  Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  Drop("analysis/no-track.mp3", "Rock/02 - Other - Tune.mp3");
  Drop("analysis/complete.mp3", "Rock/complete.mp3");
  Start({{"CreateUndoFile", "1"}});
  cycle->Tick();
  ASSERT_TRUE(fs::is_empty(in)) << "the pass filed everything";
  const std::string script = ReadBytes(out / "Rock/UndoRename.sh");
  EXPECT_EQ(script.find("torn"), std::string::npos);
  std::vector<std::string> lines;
  std::istringstream text(script);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << script;
  EXPECT_EQ(lines[0], "#!/bin/sh");
  std::set<std::string> olds;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("mv -n -- '", 0), 0u) << lines[i];
    olds.insert(lines[i].substr(lines[i].rfind(" '") + 1));
  }
  EXPECT_EQ(olds, (std::set<std::string>{"'01 - Band - Song.mp3'", "'02 - Other - Tune.mp3'", "'complete.mp3'"}));
  EXPECT_EQ(script.back(), '\n');
}

// A pass over more folders than it keeps undo scripts open for: each folder's
// script holds its header and the line of its own song, and the run is taken
// back whole.
TEST_F(JournalTest, APassOverManyFoldersWritesEachFoldersUndoScript) {
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) Drop("analysis/untagged.mp3", "F" + std::to_string(i) + "/01 - Band - Song.mp3");
  const auto before = Everything();
  Start({{"CreateUndoFile", "1"}});
  cycle->Tick();
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = out / ("F" + std::to_string(i));
    ASSERT_TRUE(fs::exists(folder / "Band - Song.mp3")) << folder;
    const std::string script = ReadBytes(folder / "UndoRename.sh");
    EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << folder;
    EXPECT_TRUE(script.ends_with("mv -n -- 'Band - Song.mp3' '01 - Band - Song.mp3'\n")) << script;
    EXPECT_EQ(script.find("mv -n -- "), script.rfind("mv -n -- ")) << "one line: " << script;
  }
  const UndoReport report = UndoLast();
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_EQ(Everything(), before);
}

// A change that cannot be written down is not made: with the journal shut, the
// song stays where it is, untouched, and the log says why.
TEST_F(JournalTest, NothingChangesWhenTheJournalCannotBeWritten) {
  const fs::path file = Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  const std::string bytes = ReadBytes(file);
  const fs::path journal = home / "state/Kelmor/Sorvanto/journal.jsonl";
  WriteBytes(journal, "");
  // Shut for root too: the immutable attribute.
  const int fd = ::open(journal.c_str(), O_RDONLY);
  int flags = 0;
  const bool shut = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) == 0;
  if (fd >= 0) ::close(fd);
  if (!shut) GTEST_SKIP() << "this file system has no immutable attribute";
  Start({{"CreateUndoFile", "1"}});
  cycle->Tick();
  const int unshut = ::open(journal.c_str(), O_RDONLY);
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(unshut, FS_IOC_SETFLAGS, &flags);
  ::close(unshut);

  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_TRUE(std::any_of(host.log.begin(), host.log.end(), [](const LogLine& l) {
    return l.state == LogState::Error && l.text.contains(QStringLiteral("journal of changes cannot be written"));
  }));
}

// ---- Start-up after a kill ---------------------------------------------------------

struct CutShortCase {
  const char* name;
  bool moved;     // the file reached its target
  bool copyLeft;  // a temporary copy lies beside the target
  bool bothWhole; // killed between linking the copy in and removing the source
  bool sourceEdited;
  bool done;        // written down as done
  const char* left; // what is left in the target folder, names joined by "|"
};

class CutShort : public JournalTest, public ::testing::WithParamInterface<CutShortCase> {};

// A move begun and not finished is looked at on disk when the watch starts:
// written down as done or not, with a log line; a leftover copy goes only while
// its source is whole.
TEST_P(CutShort, AMoveIsCheckedAtStartup) {
  const CutShortCase& c = GetParam();
  const fs::path source = in / "Rock/song.mp3";
  const fs::path target = out / "Rock/Band - Song.mp3";
  WriteBytes(source, "the song's bytes");
  fs::create_directories(target.parent_path());
  {
    Journal journal(home / "state/Kelmor/Sorvanto");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "test");
    JournalRecord move;
    move.Action = JournalAction::Move;
    move.Path = source;
    move.To = target;
    move.Before = FileIdentity::Of(source);
    ASSERT_TRUE(journal.Begin(move).has_value());
    journal.Close(); // killed: no result, no end
  }
  if (c.moved) fs::rename(source, target);
  if (c.bothWhole) fs::copy_file(source, target);
  if (c.copyLeft) WriteBytes(target.parent_path() / ".Band - Song.mp3.sorvanto-Ab12Cd.tmp", "the song's");
  if (c.sourceEdited) std::ofstream(source, std::ios::app) << " and more";

  Start({{"MinKBps", "8"}});
  EXPECT_TRUE(std::any_of(host.log.begin(), host.log.end(), [&](const LogLine& l) {
    return l.state == LogState::Startup && l.text.contains(c.done ? QStringLiteral("written down as done")
                                                                  : QStringLiteral("written down as not done"));
  }));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : "|") + n;
  EXPECT_EQ(joined, c.left);
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Actions[0].Outcome, c.done ? JournalActionState::Result::Done : JournalActionState::Result::Failed);
  EXPECT_TRUE(runs[0].Ended);
}

INSTANTIATE_TEST_SUITE_P(Kill, CutShort,
                         ::testing::Values(CutShortCase{"Moved", true, false, false, false, true, "Band - Song.mp3"},
                                           CutShortCase{"NotMoved", false, false, false, false, false, ""},
                                           CutShortCase{"CopyLeftSourceWhole", false, true, false, false, false, ""},
                                           CutShortCase{"CopyLeftSourceChanged", false, true, false, true, false,
                                                        "Band - Song.mp3 (copy kept 1)"},
                                           CutShortCase{"CopyLinkedInSourceStill", false, false, true, false, false,
                                                        ""}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- The journal file ----------------------------------------------------------------

struct DamageCase {
  const char* name;
  const char* tail; // appended after two good records
  std::size_t read; // records read
  bool unfinished;  // only the last line is unfinished
};

class Damaged : public JournalTest, public ::testing::WithParamInterface<DamageCase> {};

// A damaged line is skipped and named, the lines after it are read; a writer
// cuts an unfinished last line off before it appends.
TEST_P(Damaged, IsReadUpToTheDamage) {
  const fs::path folder = home / "state/Kelmor/Sorvanto";
  const std::string good =
      "{\"op\":\"run\",\"run\":\"20250101-000000\",\"t\":\"2025-01-01T00:00:00.000Z\",\"by\":\"watch\",\"version\":"
      "\"1\"}\n"
      "{\"op\":\"begin\",\"run\":\"20250101-000000\",\"n\":1,\"t\":\"2025-01-01T00:00:00.000Z\",\"act\":\"folder\","
      "\"path\":\"/x\"}\n";
  WriteBytes(folder / "journal.jsonl", good + GetParam().tail);
  Journal journal(folder);
  const Journal::Contents contents = journal.Read();
  EXPECT_EQ(contents.Records.size(), GetParam().read);
  EXPECT_FALSE(contents.Damage.isEmpty());
  EXPECT_EQ(contents.UnfinishedLastLine, GetParam().unfinished);

  ASSERT_FALSE(journal.Open().has_value());
  journal.Close();
  if (GetParam().unfinished) {
    EXPECT_EQ(ReadBytes(folder / "journal.jsonl"), good);
  }
}

INSTANTIATE_TEST_SUITE_P(Journal, Damaged,
                         ::testing::Values(DamageCase{"TornLastLine", "{\"op\":\"done\",\"run\":\"2025", 2, true},
                                           DamageCase{"GarbageInTheMiddle",
                                                      "\x01\xff garbage\n{\"op\":\"end\",\"run\":\"x\",\"t\":\"\"}\n",
                                                      3, false},
                                           DamageCase{"NotARecord", "[1,2,3]\n", 2, false},
                                           DamageCase{"BadBase64Name",
                                                      "{\"op\":\"begin\",\"run\":\"20250101-000000\",\"n\":2,\"t\":"
                                                      "\"\",\"act\":\"folder\",\"path_b64\":\"@@\"}\n",
                                                      2, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Pruning drops the older runs and the stored tags only they needed.
TEST_F(JournalTest, PruneDropsOlderRunsAndTheirStoredTags) {
  Drop("analysis/untagged.mp3", "Rock/01 - Band - Song.mp3");
  Start();
  cycle->Tick();
  const std::string cutoff = JournalTimeNow();
  ::usleep(2000);
  Drop("analysis/no-track.mp3", "Pop/02 - Other - Tune.mp3");
  cycle->Tick();
  ASSERT_EQ(Runs().size(), 2u);
  const fs::path tags = home / "state/Kelmor/Sorvanto/tags";
  const auto stored = [&] { return std::distance(fs::directory_iterator(tags), fs::directory_iterator()); };
  ASSERT_EQ(stored(), 2);

  Journal journal(home / "state/Kelmor/Sorvanto");
  Journal::PruneResult result;
  ASSERT_FALSE(journal.Prune(cutoff, result).has_value());
  EXPECT_EQ(result.RunsDropped, 1u);
  EXPECT_EQ(result.RunsKept, 1u);
  EXPECT_EQ(result.TagsRemoved, 1u);
  EXPECT_EQ(stored(), 1);
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // What is kept can still be undone.
  const UndoReport report = UndoLast();
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_TRUE(fs::exists(in / "Pop/02 - Other - Tune.mp3"));
}

} // namespace
