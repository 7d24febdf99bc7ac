// Undo on real files in a temporary folder: a run that saved a tag, made a
// folder and an undo script and moved two songs is written down the way the
// watch writes it, then taken back newest change first. Undone, every file is
// back with its bytes and time; a result changed since stays as the user left
// it, with the reason; nothing is undone twice; a dry run changes nothing.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalUndo.h"
#include "journal/UndoScript.h"

#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// An ID3v2.3 tag (ID3v2.3.0 section 3.1: "ID3", version, flags, a syncsafe
// size) holding one TIT2 frame with a Latin-1 title.
std::string Id3v23Tag(const std::string& title) {
  const std::size_t frameSize = 1 + title.size();
  std::string frame = "TIT2";
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((frameSize >> shift) & 0xff));
  frame += std::string(2, '\0') + '\0' + title;
  const std::size_t size = frame.size();
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((size >> shift) & 0x7f));
  return tag + frame;
}

const std::string kAudio = "\xff\xfb\x90\x64 the audio of the song, which no tag save touches";

// Every entry below root → its type, and for a file its permissions, time and
// bytes. Folders count by their names only.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string record = "folder";
    if (S_ISREG(st.st_mode))
      record = "file " + std::to_string(st.st_mode & 07777) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
               std::to_string(st.st_mtim.tv_nsec) + ' ' + ReadBytes(entry.path());
    entries[entry.path().lexically_relative(root).native()] = record;
  }
  return entries;
}

void SetTime(const fs::path& path, time_t sec, long nsec) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int Count(const UndoReport& report, UndoLine::Outcome outcome) {
  return static_cast<int>(std::count_if(report.Lines.begin(), report.Lines.end(),
                                        [&](const UndoLine& line) { return line.Result == outcome; }));
}

class JournalUndoTest : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_TRUE(m_temp.IsValid());
    root = m_temp.Path();
    in = root / "In";
    out = root / "Out";
    song = in / "Rock/01 - Band - Song.mp3";
    other = in / "Pop/it's \"other\"\n\xe9t\xe9.mp3";
    WriteBytes(song, Id3v23Tag("Song") + kAudio);
    WriteBytes(other, "another song");
    fs::create_directories(out);
    ::chmod(other.c_str(), 0640);
    SetTime(song, 1700000000, 123456789);
    SetTime(other, 1600000000, 5);
    folder = out / "Band";
    filed = folder / "Band - Song.mp3";
    filedOther = folder / "Band - Other.mp3";
  }

  // What a watch pass does to the two songs, each change written down first
  // and its result after: the song's tag saved, a folder and its undo script
  // made, both songs moved into it with their script lines.
  void FileBothSongs() {
    Journal journal(root / "state");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");

    const std::string oldTag = Id3v23Tag("Song");
    const std::vector<std::uint8_t> oldBytes(oldTag.begin(), oldTag.end());
    const auto hash = journal.StoreTag(oldBytes);
    ASSERT_TRUE(hash.has_value());
    JournalRecord tag;
    tag.Action = JournalAction::Tag;
    tag.Path = song;
    tag.Format = "id3v2";
    tag.Offset = 0;
    tag.OldHash = *hash;
    tag.OldSize = static_cast<std::int64_t>(oldBytes.size());
    tag.Before = FileIdentity::Of(song);
    const auto tagN = journal.Begin(tag);
    ASSERT_TRUE(tagN.has_value());
    ASSERT_FALSE(journal.Sync().has_value()); // the old tag is on the disk before the save
    WriteBytes(song, Id3v23Tag("Band - Song, repaired with a longer title") + kAudio);
    journal.Done(*tagN, FileIdentity::Of(song));

    JournalRecord made;
    made.Action = JournalAction::Folder;
    made.Path = folder;
    const auto folderN = journal.Begin(made);
    ASSERT_TRUE(folderN.has_value());
    fs::create_directories(folder);
    journal.Done(*folderN, FileIdentity::Of(folder));

    JournalRecord script;
    script.Action = JournalAction::Script;
    script.Path = folder / UndoScript::FileName;
    const auto scriptN = journal.Begin(script);
    ASSERT_TRUE(scriptN.has_value());
    UndoScript undoScript(folder, QStringLiteral("Sorvanto Version 1.0.0.0"));
    journal.Done(*scriptN, FileIdentity::Of(script.Path));

    for (const auto& [from, to] : {std::pair{song, filed}, std::pair{other, filedOther}}) {
      JournalRecord move;
      move.Action = JournalAction::Move;
      move.Path = from;
      move.To = to;
      move.Before = FileIdentity::Of(from);
      move.ScriptNew = to.filename().native();
      move.ScriptOld = from.filename().native();
      const auto n = journal.Begin(move);
      ASSERT_TRUE(n.has_value());
      fs::rename(from, to);
      undoScript.AppendMove(move.ScriptNew, move.ScriptOld);
      journal.Done(*n, FileIdentity::Of(to));
    }
    journal.EndRun();
    journal.Close();
  }

  UndoReport UndoLast(bool dryRun) {
    Journal journal(root / "state");
    JournalUndo undo(journal);
    const auto last = undo.LastRun();
    EXPECT_TRUE(last.has_value());
    return undo.Undo(last.value_or(""), dryRun);
  }

  // The user's incoming and processed folders.
  std::map<std::string, std::string> UserFiles() const {
    std::map<std::string, std::string> all;
    for (const fs::path& top : {in, out})
      for (const auto& [name, record] : Tree(top)) all[top.filename().native() + '/' + name] = record;
    return all;
  }

  std::string JournalText() const { return ReadBytes(root / "state/journal.jsonl"); }
  std::vector<JournalRun> Runs() const { return CollectRuns(Journal(root / "state").Read().Records); }

  fs::path root, in, out, song, other, folder, filed, filedOther;

private:
  TempFolder m_temp;
};

TEST_F(JournalUndoTest, TakesTheRunBackNewestFirstAndOnlyOnce) {
  const auto before = UserFiles();
  FileBothSongs();
  const auto filedTree = UserFiles();
  ASSERT_NE(filedTree, before);
  ASSERT_TRUE(fs::exists(folder / UndoScript::FileName));
  const std::string journalFiled = JournalText();

  const UndoReport plan = UndoLast(true);
  EXPECT_TRUE(plan.Found);
  EXPECT_TRUE(plan.Error.isEmpty()) << plan.Error.toStdString();
  EXPECT_EQ(plan.Undone, 5);
  EXPECT_EQ(plan.Skipped, 0);
  EXPECT_EQ(Count(plan, UndoLine::Outcome::WouldUndo), 5);
  EXPECT_EQ(UserFiles(), filedTree) << "a dry run changes nothing";
  EXPECT_EQ(JournalText(), journalFiled) << "a dry run writes nothing down";

  const UndoReport report = UndoLast(false);
  EXPECT_TRUE(report.Error.isEmpty()) << report.Error.toStdString();
  EXPECT_EQ(report.Undone, 5);
  EXPECT_EQ(report.Skipped, 0);
  ASSERT_EQ(report.Lines.size(), 5u);
  const std::vector<JournalAction> order{JournalAction::Move, JournalAction::Move, JournalAction::Script,
                                         JournalAction::Folder, JournalAction::Tag};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const UndoLine& line = report.Lines[i];
    EXPECT_EQ(line.N, order.size() - i) << "newest first";
    EXPECT_EQ(line.Action, order[i]);
    EXPECT_EQ(line.Result, UndoLine::Outcome::Undone) << line.Text.toStdString();
  }
  EXPECT_EQ(report.Lines[0].Restored, other);
  EXPECT_EQ(report.Lines[1].Restored, song);
  EXPECT_EQ(UserFiles(), before) << "every file back with its bytes, time and permissions; the folder and script gone";
  const std::vector<JournalRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].UndoneCount, runs[0].Made);

  const std::string journalUndone = JournalText();
  const UndoReport again = UndoLast(false);
  EXPECT_EQ(again.Undone, 0);
  EXPECT_EQ(again.Skipped, 0);
  EXPECT_EQ(Count(again, UndoLine::Outcome::AlreadyUndone), 5);
  EXPECT_EQ(UserFiles(), before);
  EXPECT_EQ(JournalText(), journalUndone) << "an undo with nothing to do writes nothing down";
}

// ---- Runs on the same song, undone newest first ---------------------------------------

// A tag save as the watch makes it: written down, the old tag stored and synced,
// then the file rebuilt beside itself and renamed over (a new inode).
void SaveTitle(Journal& journal, const fs::path& song, const std::string& title) {
  const std::string bytes = ReadBytes(song);
  const std::string oldTag = bytes.substr(0, bytes.size() - kAudio.size());
  const auto hash = journal.StoreTag(std::vector<std::uint8_t>(oldTag.begin(), oldTag.end()));
  ASSERT_TRUE(hash.has_value());
  JournalRecord tag;
  tag.Action = JournalAction::Tag;
  tag.Path = song;
  tag.Format = "id3v2";
  tag.OldHash = *hash;
  tag.OldSize = static_cast<std::int64_t>(oldTag.size());
  tag.Before = FileIdentity::Of(song);
  const auto n = journal.Begin(tag);
  ASSERT_TRUE(n.has_value());
  ASSERT_FALSE(journal.Sync().has_value());
  // The replaced file is kept under another name, so that no later file can
  // be given its inode number and pass for it by chance.
  const fs::path kept = song.parent_path().parent_path().parent_path() / "kept" / title;
  fs::create_directories(kept.parent_path());
  fs::create_hard_link(song, kept);
  const fs::path beside = song.parent_path() / ".rebuilt";
  WriteBytes(beside, Id3v23Tag(title) + kAudio);
  fs::rename(beside, song);
  journal.Done(*n, FileIdentity::Of(song));
}

// The first run saved the song's tag but could not move it (the processed
// folder was full); the second saved it again and filed it. Undoing the first
// alone would take back a tag the second run built on: it says which run to
// undo first. Undone newest first, the song is back as it was, though every
// tag put back and the move back gave it a new inode.
TEST_F(JournalUndoTest, RunsOnTheSameSongComposeNewestFirst) {
  const auto before = UserFiles();
  std::string firstRun, secondRun;
  {
    Journal journal(root / "state");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    SaveTitle(journal, song, "Song, first repair");
    firstRun = journal.CurrentRun();
    JournalRecord move;
    move.Action = JournalAction::Move;
    move.Path = song;
    move.To = filed;
    move.Before = FileIdentity::Of(song);
    const auto n = journal.Begin(move);
    ASSERT_TRUE(n.has_value());
    journal.Failed(*n, QStringLiteral("No space left on device"));
    journal.EndRun();

    journal.BeginRun("watch", "1.0.0.0");
    SaveTitle(journal, song, "Band - Song, the second repair with a longer title");
    secondRun = journal.CurrentRun();
    ASSERT_NE(firstRun, secondRun);
    JournalRecord made;
    made.Action = JournalAction::Folder;
    made.Path = folder;
    const auto folderN = journal.Begin(made);
    ASSERT_TRUE(folderN.has_value());
    fs::create_directories(folder);
    journal.Done(*folderN, FileIdentity::Of(folder));
    move.Before = FileIdentity::Of(song);
    const auto moveN = journal.Begin(move);
    ASSERT_TRUE(moveN.has_value());
    fs::rename(song, filed);
    journal.Done(*moveN, FileIdentity::Of(filed));
    journal.EndRun();
    journal.Close();
  }
  const auto filedTree = UserFiles();

  Journal journal(root / "state");
  JournalUndo undo(journal);
  const UndoReport olderFirst = undo.Undo(firstRun, false);
  ASSERT_EQ(olderFirst.Skipped, 1);
  EXPECT_TRUE(
      olderFirst.Lines[0].Text.contains(QStringLiteral("undo run %1 first").arg(QString::fromStdString(secondRun))))
      << olderFirst.Lines[0].Text.toStdString();
  EXPECT_EQ(UserFiles(), filedTree) << "nothing of the first run is taken back under the second";

  const UndoReport second = undo.Undo(secondRun, false);
  EXPECT_EQ(second.Undone, 3);
  EXPECT_EQ(second.Skipped, 0);
  const UndoReport first = undo.Undo(firstRun, false);
  EXPECT_EQ(first.Undone, 1) << (first.Lines.empty() ? std::string() : first.Lines[0].Text.toStdString());
  EXPECT_EQ(first.Skipped, 0);
  EXPECT_EQ(UserFiles(), before) << "the song back with its own tag and time";
}

// A run larger than the batches an undo makes its reversals in: songs given a
// new tag and moved into three folders, each with its undo script. Undone, every
// song is back with its own bytes and time, the scripts and folders are gone,
// each action was written down as begun before it was written down as undone,
// and a second undo finds nothing left.
TEST_F(JournalUndoTest, ARunOfManyBatchesComesBackWhole) {
  constexpr int kSongs = 300;
  for (int i = 0; i < kSongs; ++i) {
    const fs::path path = in / ("Album " + std::to_string(i % 3)) / ("song " + std::to_string(i) + ".mp3");
    WriteBytes(path, Id3v23Tag("Song " + std::to_string(i)) + kAudio);
    SetTime(path, 1700000000 + i, i);
  }
  const auto before = UserFiles();
  {
    Journal journal(root / "state");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    std::map<fs::path, std::unique_ptr<UndoScript>> scripts;
    for (int i = 0; i < kSongs; ++i) {
      const fs::path from = in / ("Album " + std::to_string(i % 3)) / ("song " + std::to_string(i) + ".mp3");
      const fs::path target = out / ("Band " + std::to_string(i % 3));
      SaveTitle(journal, from, "Band - Song " + std::to_string(i) + ", repaired");
      if (scripts.count(target) == 0) {
        for (const JournalAction kind : {JournalAction::Folder, JournalAction::Script}) {
          JournalRecord made;
          made.Action = kind;
          made.Path = kind == JournalAction::Folder ? target : target / UndoScript::FileName;
          const auto n = journal.Begin(made);
          ASSERT_TRUE(n.has_value());
          if (kind == JournalAction::Folder) {
            fs::create_directories(target);
          } else {
            scripts[target] = std::make_unique<UndoScript>(target, QStringLiteral("Sorvanto Version 1.0.0.0"));
          }
          journal.Done(*n, FileIdentity::Of(made.Path));
        }
      }
      JournalRecord move;
      move.Action = JournalAction::Move;
      move.Path = from;
      move.To = target / ("Band - Song " + std::to_string(i) + ".mp3");
      move.Before = FileIdentity::Of(from);
      move.ScriptNew = move.To.filename().native();
      move.ScriptOld = from.filename().native();
      const auto n = journal.Begin(move);
      ASSERT_TRUE(n.has_value());
      fs::rename(from, move.To);
      scripts[target]->AppendMove(move.ScriptNew, move.ScriptOld);
      journal.Done(*n, FileIdentity::Of(move.To));
    }
    journal.EndRun();
    journal.Close();
  }

  const UndoReport report = UndoLast(false);
  EXPECT_EQ(report.Undone, 2 * kSongs + 6);
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_TRUE(report.Error.isEmpty()) << report.Error.toStdString();
  EXPECT_EQ(UserFiles(), before) << "every song back with its own tag and time, nothing left in the processed folder";

  // Each action: one "undo" record, and after it one "undone".
  std::map<std::uint32_t, int> begun;
  std::map<std::uint32_t, int> undone;
  for (const JournalRecord& record : Journal(root / "state").Read().Records) {
    if (record.Kind == JournalRecord::Op::UndoBegin) ++begun[record.N];
    if (record.Kind == JournalRecord::Op::Undone) {
      EXPECT_EQ(begun[record.N], 1) << "action " << record.N << " undone before it was written down";
      ++undone[record.N];
    }
  }
  EXPECT_EQ(undone.size(), static_cast<std::size_t>(2 * kSongs + 6));
  for (const auto& [n, times] : undone) EXPECT_EQ(times, 1) << "action " << n;

  const UndoReport again = UndoLast(false);
  EXPECT_EQ(again.Undone, 0);
  EXPECT_EQ(again.Skipped, 0);
  EXPECT_EQ(UserFiles(), before);
}

// A run longer than the undo reads at a time: its lines go to the sink as they
// are made, each once and newest first, the report keeps only the counts, and
// the dry run and the undo agree.
TEST_F(JournalUndoTest, ALongRunsLinesGoToTheSinkNewestFirst) {
  constexpr int kSongs = 700;
  {
    Journal journal(root / "state");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    for (int i = 0; i < kSongs; ++i) {
      JournalRecord move;
      move.Action = JournalAction::Move;
      move.Path = in / ("song " + std::to_string(i) + ".mp3");
      move.To = out / ("Song " + std::to_string(i) + ".mp3");
      WriteBytes(move.Path, "song " + std::to_string(i));
      move.Before = FileIdentity::Of(move.Path);
      const auto n = journal.Begin(move);
      ASSERT_TRUE(n.has_value());
      fs::rename(move.Path, move.To);
      journal.Done(*n, FileIdentity::Of(move.To));
    }
    journal.EndRun();
    journal.Close();
  }
  for (const bool dryRun : {true, false}) {
    Journal journal(root / "state");
    JournalUndo undo(journal);
    std::vector<std::uint32_t> numbers;
    const UndoReport report = undo.Undo("", dryRun, {}, [&numbers](UndoLine&& line) { numbers.push_back(line.N); });
    EXPECT_TRUE(report.Lines.empty());
    EXPECT_EQ(report.Undone, kSongs);
    EXPECT_EQ(report.Skipped, 0);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kSongs));
    EXPECT_TRUE(std::is_sorted(numbers.rbegin(), numbers.rend())) << "newest first";
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "each line once";
  }
  EXPECT_TRUE(Tree(out).empty());
  for (int i = 0; i < kSongs; ++i)
    EXPECT_EQ(ReadBytes(in / ("song " + std::to_string(i) + ".mp3")), "song " + std::to_string(i));
}

// Earlier versions gave a song already filed a "(Double IDn)" name and the
// newcomer its name, and wrote the rename down as such (its undo script line
// following the older song). Their journals are still undone: the newcomer goes
// back to the incoming folder, the older song gets its name back, and its
// undo script line follows it there.
TEST_F(JournalUndoTest, AnOlderVersionsDoubleIdRenameIsGivenBack) {
  FileBothSongs();
  const std::string script = ReadBytes(folder / UndoScript::FileName);
  const fs::path newcomer = in / "Rock/1 - Band - Song.mp3";
  WriteBytes(newcomer, "the same song, arrived again");
  SetTime(newcomer, 1650000000, 42);
  const auto before = UserFiles();
  const fs::path twin = folder / "Band - Song (Double ID7).mp3";
  {
    Journal journal(root / "state");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    JournalRecord rename;
    rename.Action = JournalAction::DoubleId;
    rename.Path = filed;
    rename.To = twin;
    rename.Before = FileIdentity::Of(filed);
    const auto renameN = journal.Begin(rename);
    ASSERT_TRUE(renameN.has_value());
    fs::rename(filed, twin);
    ASSERT_TRUE(UndoScript::FollowRename(folder, filed.filename().native(), twin.filename().native()));
    journal.Done(*renameN, FileIdentity::Of(twin));

    JournalRecord move;
    move.Action = JournalAction::Move;
    move.Path = newcomer;
    move.To = filed;
    move.Before = FileIdentity::Of(newcomer);
    move.ScriptNew = filed.filename().native();
    move.ScriptOld = newcomer.filename().native();
    const auto moveN = journal.Begin(move);
    ASSERT_TRUE(moveN.has_value());
    fs::rename(newcomer, filed);
    UndoScript(folder, QStringLiteral("Sorvanto Version 1.0.0.0")).AppendMove(move.ScriptNew, move.ScriptOld);
    journal.Done(*moveN, FileIdentity::Of(filed));
    journal.EndRun();
    journal.Close();
  }
  ASSERT_TRUE(fs::exists(twin));

  const UndoReport report = UndoLast(false);
  EXPECT_TRUE(report.Error.isEmpty()) << report.Error.toStdString();
  EXPECT_EQ(report.Undone, 2);
  EXPECT_EQ(report.Skipped, 0);
  ASSERT_EQ(report.Lines.size(), 2u);
  EXPECT_EQ(report.Lines[0].Action, JournalAction::Move);
  EXPECT_EQ(report.Lines[1].Action, JournalAction::DoubleId);
  // The script was rewritten (a new time); its lines are those it had.
  EXPECT_EQ(ReadBytes(folder / UndoScript::FileName), script);
  auto withoutScript = [this](std::map<std::string, std::string> files) {
    files.erase("Out/Band/" + std::string(UndoScript::FileName));
    return files;
  };
  EXPECT_EQ(withoutScript(UserFiles()), withoutScript(before));
}

// A folder the user removed before the undo is not reported as taken back,
// and no later undo looks at it again.
TEST_F(JournalUndoTest, AFolderAlreadyGoneIsNotCountedAsTakenBack) {
  FileBothSongs();
  fs::rename(filed, song);
  fs::rename(filedOther, other);
  fs::remove_all(folder);
  const UndoReport report = UndoLast(false);
  EXPECT_EQ(report.Undone, 1) << "only the tag is put back";
  EXPECT_EQ(report.Skipped, 2) << "the two songs are gone from where the run left them";
  ASSERT_EQ(report.Lines.size(), 5u);
  for (const std::size_t i : {2u, 3u}) {
    EXPECT_EQ(report.Lines[i].Result, UndoLine::Outcome::AlreadyUndone);
    EXPECT_TRUE(report.Lines[i].Text.startsWith(QStringLiteral("already gone: ")))
        << report.Lines[i].Text.toStdString();
  }
  const UndoReport again = UndoLast(false);
  EXPECT_EQ(again.Undone, 0);
  EXPECT_EQ(Count(again, UndoLine::Outcome::AlreadyUndone), 3);
}

// A run that wrote the same folder down twice: the undo removes it once and
// says so once, in a dry run too.
TEST_F(JournalUndoTest, AFolderWrittenDownTwiceIsRemovedOnce) {
  {
    Journal journal(root / "state");
    ASSERT_FALSE(journal.Open().has_value());
    journal.BeginRun("watch", "1.0.0.0");
    for (int i = 0; i < 2; ++i) {
      JournalRecord made;
      made.Action = JournalAction::Folder;
      made.Path = folder;
      const auto n = journal.Begin(made);
      ASSERT_TRUE(n.has_value());
      fs::create_directories(folder);
      journal.Done(*n, FileIdentity::Of(folder));
    }
    journal.EndRun();
    journal.Close();
  }
  for (const bool dryRun : {true, false}) {
    const UndoReport report = UndoLast(dryRun);
    EXPECT_EQ(report.Undone, 1) << "dry run " << dryRun;
    EXPECT_EQ(Count(report, UndoLine::Outcome::AlreadyUndone), 1) << "dry run " << dryRun;
  }
  EXPECT_FALSE(fs::exists(folder));
}

// ---- A result that is not as the run left it ---------------------------------------

struct Obstacle {
  const char* name;
  void (*make)(const JournalUndoTest&);  // done to the second song after the run
  const char* reason;                    // in the skipped line and the journal
  void (*clear)(const JournalUndoTest&); // what lets a later undo take it back, if anything
  friend void PrintTo(const Obstacle& c, std::ostream* out) { *out << c.name; }
};

class UndoObstacle : public JournalUndoTest, public ::testing::WithParamInterface<Obstacle> {};

// The second song is skipped with its reason, and with it the script that still
// names it and the folder that still holds them; the first song and its tag
// come back. Each later undo tries the skipped ones again and nothing else.
TEST_P(UndoObstacle, IsSkippedWithItsReasonAndTheRestComesBack) {
  const Obstacle& c = GetParam();
  const std::string songBytes = ReadBytes(song);
  FileBothSongs();
  c.make(*this);
  const auto obstructed = Tree(out);

  const UndoReport report = UndoLast(false);
  EXPECT_TRUE(report.Error.isEmpty()) << report.Error.toStdString();
  EXPECT_EQ(report.Undone, 2);
  EXPECT_EQ(report.Skipped, 3);
  ASSERT_EQ(report.Lines.size(), 5u);
  const UndoLine& skipped = report.Lines[0];
  EXPECT_EQ(skipped.Action, JournalAction::Move);
  EXPECT_EQ(skipped.Result, UndoLine::Outcome::Skipped);
  EXPECT_TRUE(skipped.Text.contains(QString::fromUtf8(c.reason))) << skipped.Text.toStdString();
  EXPECT_EQ(report.Lines[1].Result, UndoLine::Outcome::Undone);
  EXPECT_EQ(report.Lines[2].Result, UndoLine::Outcome::Skipped) << "the script still names the second song";
  EXPECT_EQ(report.Lines[3].Result, UndoLine::Outcome::Skipped) << "the folder still holds it";
  EXPECT_EQ(report.Lines[4].Result, UndoLine::Outcome::Undone);
  EXPECT_EQ(ReadBytes(song), songBytes);
  EXPECT_FALSE(fs::exists(filed));
  EXPECT_EQ(Tree(out).count("Band/Band - Other.mp3"), obstructed.count("Band/Band - Other.mp3"));
  if (fs::exists(filedOther)) {
    EXPECT_EQ(Tree(out).at("Band/Band - Other.mp3"), obstructed.at("Band/Band - Other.mp3"));
  }

  const std::vector<JournalRun> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const JournalActionState& state = runs[0].Actions.back();
  EXPECT_EQ(state.UndoState, JournalActionState::Undo::None);
  EXPECT_TRUE(state.LastUndoSkip.contains(QString::fromUtf8(c.reason))) << state.LastUndoSkip.toStdString();

  const UndoReport again = UndoLast(false);
  EXPECT_EQ(Count(again, UndoLine::Outcome::AlreadyUndone), 2);
  EXPECT_EQ(again.Undone, 0);
  EXPECT_EQ(again.Skipped, 3);
  if (!c.clear) return;
  c.clear(*this);
  const UndoReport cleared = UndoLast(false);
  EXPECT_EQ(cleared.Undone, 3);
  EXPECT_EQ(cleared.Skipped, 0);
  EXPECT_EQ(ReadBytes(other), "another song");
  EXPECT_FALSE(fs::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Journal, UndoObstacle,
    ::testing::Values(Obstacle{"ChangedSince",
                               [](const JournalUndoTest& test) {
                                 std::ofstream(test.filedOther, std::ios::app) << " and the user's edit";
                               },
                               "has changed since", nullptr},
                      Obstacle{"Gone", [](const JournalUndoTest& test) { fs::remove(test.filedOther); }, "is gone",
                               nullptr},
                      Obstacle{"AFileInTheWay",
                               [](const JournalUndoTest& test) { WriteBytes(test.other, "a newer song of that name"); },
                               "a file is in the way", [](const JournalUndoTest& test) { fs::remove(test.other); }}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
