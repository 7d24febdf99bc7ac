// The start-up check of a move into the trash that a kill cut short, on a real
// freedesktop.org trash in a temporary XDG_DATA_HOME. The file is found in the
// trash by its .trashinfo even when the pass had removed the folder it came
// from, is written down as done, and the undo gives it back, the folder made
// again; a .trashinfo left empty by a kill is removed, and no other record is.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalUndo.h"
#include "platform/FileHelpers.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void SetTime(const fs::path& path, time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string TrashRecord(const fs::path& original) {
  return "[Trash Info]\nPath=" + original.native() + "\nDeletionDate=2024-01-02T03:04:05\n";
}

class TrashRecovery : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_TRUE(m_temp.IsValid());
    m_oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((m_temp.Path() / "data").native()));
    fs::create_directories(m_temp.Path() / "data/Trash");
  }
  void TearDown() override {
    for (const fs::path& path : m_leftInSharedTrash) ::unlink(path.c_str());
    qputenv("XDG_DATA_HOME", m_oldDataHome);
  }

  fs::path StateFolder() const { return m_temp.Path() / "state"; }

  // What a pass does up to the kill: the "begin" of the move into the trash
  // on the disk, then the move; its "done" never written.
  std::string BeginTrashMove(const fs::path& file) {
    Journal journal(StateFolder());
    EXPECT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    JournalRecord what;
    what.Action = JournalAction::Trash;
    what.Path = file;
    what.Before = FileIdentity::Of(file);
    EXPECT_TRUE(journal.Begin(what).has_value());
    EXPECT_FALSE(journal.Sync().has_value());
    const std::string run = journal.CurrentRun(); // named with its first action
    journal.Close();
    return run;
  }

  std::vector<UndoLine> StartUpCheck() {
    Journal journal(StateFolder());
    EXPECT_FALSE(journal.Open().has_value());
    JournalUndo undo(journal);
    std::vector<UndoLine> lines = undo.RecoverUnfinished();
    journal.Close();
    return lines;
  }

  // The recovered result of an action as the journal holds it now.
  JournalActionState StateOf(const std::string& run) {
    const Journal journal(StateFolder());
    std::vector<JournalRun> runs = CollectRuns(journal.Read().Records);
    for (const JournalRun& r : runs)
      if (r.Id == run && !r.Actions.empty()) return r.Actions.front();
    ADD_FAILURE() << "run " << run << " not in the journal";
    return {};
  }

protected:
  TempFolder m_temp;
  std::vector<fs::path> m_leftInSharedTrash; // entries made in a trash outside the temporary folder

private:
  QByteArray m_oldDataHome;
};

// Where the music lies: beside the home trash, or on another file system,
// whose trash is at the top of its mount.
struct Place {
  const char* Name;
  bool OtherMount;
};

class TrashRecoveryByPlace : public TrashRecovery, public ::testing::WithParamInterface<Place> {};

TEST_P(TrashRecoveryByPlace, FindsTheFileByItsRecordWhenItsFolderIsGoneAndTheUndoGivesItBack) {
  std::optional<QTemporaryDir> other;
  fs::path music = m_temp.Path() / "music";
  if (GetParam().OtherMount) {
    struct stat a {
    }, b{};
    if (::stat("/dev/shm", &b) != 0 || ::stat(m_temp.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
      GTEST_SKIP() << "no second file system here";
    other.emplace(QStringLiteral("/dev/shm/sorvanto-test-XXXXXX"));
    ASSERT_TRUE(other->isValid());
    music = other->path().toStdString();
  }
  // A name of its own for each run: a mount's trash outlives the test.
  const std::string stem = "bad song " + music.filename().native();
  const fs::path folder = music / "In/Some Album";
  const fs::path song = folder / (stem + ".mp3");
  const std::string bytes = "\xff\xfb\x90\x64 a song below the limits";
  WriteBytes(song, bytes);
  SetTime(song, 1700000000, 250000000);

  const std::string run = BeginTrashMove(song);
  fs::path where;
  fs::path info;
  ASSERT_FALSE(DeleteToRecycleBin(song, &where, &info).has_value());
  const fs::path trash = where.parent_path().parent_path();
  if (GetParam().OtherMount) {
    EXPECT_NE(trash, m_temp.Path() / "data/Trash");
    m_leftInSharedTrash = {where, info};
  } else {
    EXPECT_EQ(trash, m_temp.Path() / "data/Trash");
  }
  // The pass went on and removed the folder it had emptied.
  ASSERT_TRUE(fs::remove(folder));

  // Another program's entry for the same place, the same size, another time:
  // an earlier file of that name, which is not ours to give back.
  const fs::path otherFile = trash / "files" / (stem + ".7.mp3");
  const fs::path otherInfo = trash / "info" / (stem + ".7.mp3.trashinfo");
  WriteBytes(otherFile, std::string(bytes.size(), 'x'));
  SetTime(otherFile, 1600000000, 0);
  const std::string recordedPath =
      GetParam().OtherMount ? song.lexically_relative(trash.parent_path()).native() : song.native();
  WriteBytes(otherInfo, TrashRecord(recordedPath));
  m_leftInSharedTrash.push_back(otherFile);
  m_leftInSharedTrash.push_back(otherInfo);

  const std::vector<UndoLine> lines = StartUpCheck();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Result, UndoLine::Outcome::Checked);
  EXPECT_TRUE(lines[0].Text.contains(QStringLiteral("cut short after it was made: written down as done")))
      << lines[0].Text.toStdString();
  const JournalActionState state = StateOf(run);
  EXPECT_EQ(state.Outcome, JournalActionState::Result::Done);
  EXPECT_EQ(state.End.Where, where);
  EXPECT_EQ(state.End.TrashInfo, info);
  EXPECT_TRUE(state.End.Recovered);

  Journal journal(StateFolder());
  JournalUndo undo(journal);
  const UndoReport report = undo.Undo(run, false);
  EXPECT_EQ(report.Undone, 1);
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_TRUE(report.Error.isEmpty()) << report.Error.toStdString();
  // Back in the folder made again, with its bytes and time; out of the trash
  // with its record; the other program's entry untouched.
  EXPECT_EQ(ReadBytes(song), bytes);
  EXPECT_EQ(FileIdentity::Of(song).MtimeNsec, 250000000);
  EXPECT_FALSE(Exists(where));
  EXPECT_FALSE(Exists(info));
  EXPECT_EQ(ReadBytes(otherFile), std::string(bytes.size(), 'x'));
  EXPECT_EQ(ReadBytes(otherInfo), TrashRecord(recordedPath));
}

INSTANTIATE_TEST_SUITE_P(Places, TrashRecoveryByPlace,
                         ::testing::Values(Place{"HomeTrash", false}, Place{"TrashOfAnotherMount", true}),
                         [](const ::testing::TestParamInfo<Place>& row) { return std::string(row.param.Name); });

TEST_F(TrashRecovery, AFileTrashedByAnotherProgramIsNotTakenForOurs) {
  // The same place and name, but not the size and time the begin gave: the
  // move is written down as not made, and the entry stays in the trash.
  const fs::path song = m_temp.Path() / "music/In/gone/bad.mp3";
  WriteBytes(song, "our song");
  const std::string run = BeginTrashMove(song);
  fs::remove_all(song.parent_path());
  const fs::path trash = m_temp.Path() / "data/Trash";
  WriteBytes(trash / "files/bad.mp3", "their song, longer");
  WriteBytes(trash / "info/bad.mp3.trashinfo", TrashRecord(song));

  const std::vector<UndoLine> lines = StartUpCheck();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].Text.contains(QStringLiteral("not in the trash"))) << lines[0].Text.toStdString();
  EXPECT_EQ(StateOf(run).Outcome, JournalActionState::Result::Failed);
  EXPECT_EQ(ReadBytes(trash / "files/bad.mp3"), "their song, longer");
  EXPECT_EQ(ReadBytes(trash / "info/bad.mp3.trashinfo"), TrashRecord(song));
}

TEST_F(TrashRecovery, AnEmptyRecordLeftByAKillIsRemovedAndNoOtherRecord) {
  // Killed between reserving the record's name and writing it: the file is
  // still in its folder, an empty .trashinfo in the trash.
  const fs::path song = m_temp.Path() / "music/In/Album/bad.mp3";
  WriteBytes(song, "our song");
  const std::string run = BeginTrashMove(song);
  const fs::path trash = m_temp.Path() / "data/Trash";
  fs::create_directories(trash / "files");

  struct Record {
    const char* Name;
    std::string Text;
    bool WithFile;
    bool Removed;
  };
  const std::vector<Record> records = {
      {"bad.mp3", "", false, true},                                         // ours, cut short
      {"bad.3.mp3", "", false, true},                                       // ours, a later free name
      {"bad.4.mp3", "", true, false},                                       // empty, but its file is there
      {"notes.txt", "", false, false},                                      // empty, a name ours never gives
      {"bad.2.mp3", TrashRecord("/elsewhere/bad.mp3"), false, false},       // another program's record
      {"bad.5.mp3", TrashRecord(m_temp.Path() / "other.mp3"), true, false}, // another program's entry
  };
  for (const Record& record : records) {
    WriteBytes(trash / "info" / (std::string(record.Name) + ".trashinfo"), record.Text);
    if (record.WithFile) WriteBytes(trash / "files" / record.Name, "a file");
  }

  const std::vector<UndoLine> lines = StartUpCheck();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].Text.contains(QStringLiteral("the file is still where it was"))) << lines[0].Text.toStdString();
  EXPECT_EQ(StateOf(run).Outcome, JournalActionState::Result::Failed);
  EXPECT_EQ(ReadBytes(song), "our song");
  for (const Record& record : records) {
    const fs::path infoFile = trash / "info" / (std::string(record.Name) + ".trashinfo");
    EXPECT_EQ(Exists(infoFile), !record.Removed) << record.Name;
    if (!record.Removed) {
      EXPECT_EQ(ReadBytes(infoFile), record.Text) << record.Name;
    }
    if (record.WithFile) {
      EXPECT_TRUE(Exists(trash / "files" / record.Name)) << record.Name;
    }
  }
}

} // namespace
