// One line of the journal: a record rendered as a JSON line and read back keeps
// every field, names that are not UTF-8 included; a line that is not a record
// is refused with a reason, and the journal is read past it.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
#include "journal/JournalRuns.h"
#include "journal/JournalUndo.h"
#include "platform/PathText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace fs = std::filesystem;

namespace {

void ExpectSameRecord(const JournalRecord& got, const JournalRecord& want) {
  EXPECT_EQ(got.Kind, want.Kind);
  EXPECT_EQ(got.Run, want.Run);
  EXPECT_EQ(got.N, want.N);
  EXPECT_EQ(got.Time, want.Time);
  EXPECT_EQ(got.By, want.By);
  EXPECT_EQ(got.Version, want.Version);
  EXPECT_EQ(got.Action, want.Action);
  EXPECT_EQ(got.Path.native(), want.Path.native());
  EXPECT_EQ(got.To.native(), want.To.native());
  EXPECT_EQ(got.Before, want.Before);
  EXPECT_EQ(got.Format, want.Format);
  EXPECT_EQ(got.Offset, want.Offset);
  EXPECT_EQ(got.OldHash, want.OldHash);
  EXPECT_EQ(got.OldSize, want.OldSize);
  EXPECT_EQ(got.Unknown, want.Unknown);
  EXPECT_EQ(got.Rest, want.Rest);
  EXPECT_EQ(got.ScriptNew, want.ScriptNew);
  EXPECT_EQ(got.ScriptOld, want.ScriptOld);
  EXPECT_EQ(got.OldMode, want.OldMode);
  EXPECT_EQ(got.After, want.After);
  EXPECT_EQ(got.AfterAsBefore, want.AfterAsBefore);
  EXPECT_EQ(got.Where.native(), want.Where.native());
  EXPECT_EQ(got.TrashInfo.native(), want.TrashInfo.native());
  EXPECT_EQ(got.Recovered, want.Recovered);
  EXPECT_EQ(got.Error, want.Error);
}

// The keys of a JSON line, sorted and joined by spaces.
std::string KeysOf(const std::string& line) {
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
  QStringList keys = object.keys();
  keys.sort();
  return keys.join(QLatin1Char(' ')).toStdString();
}

FileIdentity Identity(std::int64_t size, std::int64_t sec, std::int64_t nsec, std::uint64_t inode) {
  FileIdentity id;
  id.Size = size;
  id.MtimeSec = sec;
  id.MtimeNsec = nsec;
  id.Inode = inode;
  return id;
}

const std::string kRun = "20250612-153012";
const std::string kTime = "2025-06-12T13:30:12.345Z";
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

struct RecordCase {
  const char* name;
  JournalRecord record;
  const char* keys; // the keys its line holds
  friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }
};

RecordCase Case(const char* name, JournalRecord::Op kind, const char* keys, void (*fill)(JournalRecord&)) {
  JournalRecord record;
  record.Kind = kind;
  record.Run = kRun;
  record.Time = kTime;
  if (kind != JournalRecord::Op::Run && kind != JournalRecord::Op::End) record.N = 7;
  fill(record);
  return {name, record, keys};
}

std::vector<RecordCase> RecordCases() {
  using Op = JournalRecord::Op;
  return {
      Case("Run", Op::Run, "by op run t version",
           [](JournalRecord& r) {
             r.By = "analyse";
             r.Version = "1.2.3.4";
           }),
      Case("TagSave", Op::Begin, "act before format n offset old old_size op path run t",
           [](JournalRecord& r) {
             r.Action = JournalAction::Tag;
             r.Path = "/music/In/Rock/01 - Band - Song.mp3";
             r.Before = Identity(123456, 1718199012, 999999999, 4242);
             r.Format = "ogg";
             r.Offset = 58;
             r.OldHash = kHash;
             r.OldSize = 1034;
           }),
      // Names are bytes: Latin-1 bytes and a name part cut inside a sequence
      // are no UTF-8 and go as base64; quotes, a line break, a backslash, a tab
      // and a control byte are escaped; a noncharacter and a character beyond
      // the BMP are UTF-8 like any other.
      Case("MoveWithNamesOfEveryKind", Op::Begin, "act before n op path_b64 run script_new_b64 script_old t to unknown",
           [](JournalRecord& r) {
             r.Action = JournalAction::Move;
             r.Path = "/music/In/Caf\xe9/\xe9t\xe9 - \xc0 la plage.mp3";
             r.To = "/music/Out/It's \"x\"\nback\\slash\t\x01 \xef\xbf\xbe \xf0\x9f\x8e\xb5.mp3";
             r.Before = Identity(0, -5, 0, (std::uint64_t{1} << 62) + 12345);
             r.Unknown = true;
             r.ScriptNew = "half \xc3";
             r.ScriptOld = "01 - Band - Song.mp3";
           }),
      Case("RestFileIntoTheTrash", Op::Begin, "act before n op path rest run t",
           [](JournalRecord& r) {
             r.Action = JournalAction::Trash;
             r.Path = "/music/Out/Rock/notes.txt";
             r.Before = Identity(9, 1, 2, 3);
             r.Rest = true;
           }),
      Case("DoubleId", Op::Begin, "act before n op path run script_new t to",
           [](JournalRecord& r) {
             r.Action = JournalAction::DoubleId;
             r.Path = "/music/Out/Rock/Band - Song.mp3";
             r.To = "/music/Out/Rock/Band - Song (Double ID1).mp3";
             r.Before = Identity(10, 11, 12, 13);
             r.ScriptNew = "Band - Song.mp3";
           }),
      Case("ModeOfAFolderWithoutIdentity", Op::Begin, "act n old_mode op path run t",
           [](JournalRecord& r) {
             r.Action = JournalAction::Mode;
             r.Path = "/music/In/read-only.mp3";
             r.OldMode = 0444;
           }),
      Case("DoneIntoTheTrash", Op::Done, "after n op recovered run t trashinfo where_b64",
           [](JournalRecord& r) {
             r.After = Identity(77, 1718199013, 5, 99);
             r.Where = "/home/u/.local/share/Trash/files/\xe9t\xe9.mp3";
             r.TrashInfo = "/home/u/.local/share/Trash/info/\xc3\xa9t\xc3\xa9.mp3.trashinfo";
             r.Recovered = true;
           }),
      Case("Failed", Op::Failed, "error n op recovered run t",
           [](JournalRecord& r) {
             r.Error = QStringLiteral("Cannot move \"Caf\u00e9\":\nPermission denied \u2013 \U0001F3B5");
             r.Recovered = true;
           }),
      // A rename leaves the file as the begin record found it: said in one
      // character instead of a second identity.
      Case("DoneUnchanged", Op::Done, "after n op run t", [](JournalRecord& r) { r.AfterAsBefore = true; }),
      Case("UndoBegun", Op::UndoBegin, "n op run t", [](JournalRecord&) {}),
      // File systems that hand out 64-bit file IDs (CIFS, some FUSE ones) give
      // inodes past the largest signed 64-bit number.
      Case("UndoneOnAFileWithAHugeInode", Op::Undone, "after n op run t",
           [](JournalRecord& r) { r.After = Identity(1, 2, 3, 0x8000000000001234u); }),
      Case("UndoSkipped", Op::UndoSkipped, "error n op run t",
           [](JournalRecord& r) { r.Error = QStringLiteral("\"/x\" has changed since"); }),
      Case("End", Op::End, "op run t", [](JournalRecord&) {}),
  };
}

class RecordLine : public ::testing::TestWithParam<RecordCase> {};

// Written and read back, a record keeps every field; its line is one line of
// valid UTF-8 with exactly the keys the journal's format names.
TEST_P(RecordLine, KeepsEveryFieldReadBack) {
  const JournalRecord& record = GetParam().record;
  const std::string line = record.Render();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_TRUE(IsValidUtf8(line)) << line;
  EXPECT_EQ(KeysOf(line), GetParam().keys) << line;

  QString why;
  const auto read = JournalRecord::Parse(std::string_view(line).substr(0, line.size() - 1), &why);
  ASSERT_TRUE(read.has_value()) << why.toStdString() << '\n' << line;
  ExpectSameRecord(*read, record);
  EXPECT_EQ(read->Render(), line);
}

INSTANTIATE_TEST_SUITE_P(Journal, RecordLine, ::testing::ValuesIn(RecordCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Lines that are no record ---------------------------------------------------

struct DamagedLine {
  const char* name;
  const char* line;
  friend void PrintTo(const DamagedLine& c, std::ostream* out) { *out << c.name; }
};

class NotARecord : public ::testing::TestWithParam<DamagedLine> {};

TEST_P(NotARecord, IsRefusedWithItsReason) {
  QString why;
  EXPECT_FALSE(JournalRecord::Parse(GetParam().line, &why).has_value());
  EXPECT_FALSE(why.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Journal, NotARecord,
    ::testing::Values(
        DamagedLine{"Empty", ""}, DamagedLine{"CutShort", R"({"op":"begin","run":"20250612-153012","n":1,"act":"fol)"},
        DamagedLine{"Garbage", "\x01\xff garbage"}, DamagedLine{"AnArray", "[1,2,3]"},
        DamagedLine{"UnknownOp", R"({"op":"rename","run":"r","n":1,"t":""})"},
        DamagedLine{"NoRun", R"({"op":"done","n":1,"t":""})"},
        DamagedLine{"NoNumber", R"({"op":"done","run":"r","t":""})"},
        DamagedLine{"UnknownAction", R"({"op":"begin","run":"r","n":1,"t":"","act":"copy","path":"/x"})"},
        DamagedLine{"NoPath", R"({"op":"begin","run":"r","n":1,"t":"","act":"folder"})"},
        DamagedLine{"NameNotBase64", R"({"op":"begin","run":"r","n":1,"t":"","act":"folder","path_b64":"@@"})"},
        DamagedLine{"MoveWithoutTarget", R"({"op":"begin","run":"r","n":1,"t":"","act":"move","path":"/x"})"},
        DamagedLine{"TagSaveWithoutOldBytes",
                    R"({"op":"begin","run":"r","n":1,"t":"","act":"tag","path":"/x","format":"id3v2","offset":0})"}),
    [](const auto& test) { return std::string(test.param.name); });

// Records as older versions wrote them, identities as objects and the result of
// a rename with its identity repeated, are read as ever, and a rename's result
// that says "as before" gives the identity of its begin record.
TEST(JournalFile, ReadsTheRecordsOfOlderVersions) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const std::string old =
      R"({"op":"run","run":"20250612-153012","t":"2025-06-12T13:30:12.345Z","by":"watch","version":"1.0.0.0"})"
      "\n"
      R"({"op":"begin","run":"20250612-153012","n":1,"t":"2025-06-12T13:30:12.345Z","act":"move",)"
      R"("path":"/In/a/cover.jpg","to":"/Out/a/cover.jpg",)"
      R"("before":{"size":12,"mtime":1797414690,"mtime_ns":889276266,"ino":11479251},"rest":true})"
      "\n"
      R"({"op":"done","run":"20250612-153012","n":1,"t":"2025-06-12T13:30:12.346Z",)"
      R"("after":{"size":12,"mtime":1797414690,"mtime_ns":889276266,"ino":11479251}})"
      "\n"
      R"({"op":"begin","run":"20250612-153012","n":2,"t":"2025-06-12T13:30:12.346Z","act":"move",)"
      R"("path":"/In/a/notes.txt","to":"/Out/a/notes.txt","before":[7,1797414691,5,11479252],"rest":true})"
      "\n"
      R"({"op":"done","run":"20250612-153012","n":2,"t":"2025-06-12T13:30:12.347Z","after":"="})"
      "\n"
      R"({"op":"end","run":"20250612-153012","t":"2025-06-12T13:30:12.347Z"})"
      "\n";
  WriteBytes(temp.Path() / "journal.jsonl", old);
  const Journal::Contents contents = Journal(temp.Path()).Read();
  EXPECT_TRUE(contents.DamagedLines.empty());
  ASSERT_EQ(contents.Records.size(), 6u);
  EXPECT_EQ(contents.Records[1].Before, Identity(12, 1797414690, 889276266, 11479251));
  EXPECT_EQ(contents.Records[2].After, Identity(12, 1797414690, 889276266, 11479251));
  EXPECT_FALSE(contents.Records[2].AfterAsBefore);
  EXPECT_TRUE(contents.Records[4].AfterAsBefore);

  const std::vector<JournalRun> runs = CollectRuns(contents.Records);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].Actions.size(), 2u);
  EXPECT_EQ(runs[0].RestFiles, 2u);
  EXPECT_EQ(runs[0].Actions[0].End.After, Identity(12, 1797414690, 889276266, 11479251));
  EXPECT_EQ(runs[0].Actions[1].End.After, Identity(7, 1797414691, 5, 11479252));
}

// Two runs with a damaged line between them: each line stands alone, so the
// damaged one is skipped and named (its line and what is wrong with it), and
// every record after it is read.
constexpr const char* kRunA = "20250101-000000";
constexpr const char* kRunB = "20250101-000001";

std::string RunLines(const std::string& run, const char* path) {
  return R"({"op":"run","run":")" + run +
         R"(","t":"2025-01-01T00:00:00.000Z","by":"watch","version":"1"})"
         "\n" +
         R"({"op":"begin","run":")" + run + R"(","n":1,"t":"","act":"folder","path":")" + path + "\"}\n" +
         R"({"op":"done","run":")" + run +
         R"(","n":1,"t":""})"
         "\n" +
         R"({"op":"end","run":")" + run +
         R"(","t":""})"
         "\n";
}

struct MiddleDamage {
  const char* name;
  const char* line; // written as line 5, between the runs
  const char* why;  // a part of what the damage is said to be
  friend void PrintTo(const MiddleDamage& c, std::ostream* out) { *out << c.name; }
};

class DamagedInTheMiddle : public ::testing::TestWithParam<MiddleDamage> {};

TEST_P(DamagedInTheMiddle, IsSkippedAndTheLinesAfterItAreRead) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  WriteBytes(temp.Path() / "journal.jsonl", RunLines(kRunA, "/a") + GetParam().line + "\n" + RunLines(kRunB, "/b"));
  Journal journal(temp.Path());
  const Journal::Contents contents = journal.Read();
  ASSERT_EQ(contents.Records.size(), 8u);
  ASSERT_EQ(contents.RecordLines.size(), 8u);
  EXPECT_EQ(contents.RecordLines[3], 4u);
  EXPECT_EQ(contents.RecordLines[4], 6u);
  ASSERT_EQ(contents.DamagedLines.size(), 1u);
  EXPECT_EQ(contents.DamagedLines[0].Line, 5u);
  EXPECT_TRUE(contents.DamagedLines[0].Why.contains(QString::fromUtf8(GetParam().why)))
      << contents.DamagedLines[0].Why.toStdString();
  EXPECT_TRUE(contents.Damage.contains(QStringLiteral("line 5 is damaged"))) << contents.Damage.toStdString();
  EXPECT_FALSE(contents.UnfinishedLastLine);

  const std::vector<JournalRun> runs = CollectRuns(contents.Records);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].Id, kRunB);
  ASSERT_EQ(runs[1].Actions.size(), 1u);
  EXPECT_EQ(runs[1].Actions[0].Outcome, JournalActionState::Result::Done);
  EXPECT_EQ(runs[0].Actions.size(), 1u); // the damaged line adds nothing to the run before it
  EXPECT_EQ(JournalUndo(journal).LastRun(), std::optional<std::string>(kRunB));
}

INSTANTIATE_TEST_SUITE_P(
    Journal, DamagedInTheMiddle,
    ::testing::Values(
        MiddleDamage{"Garbage", "\x01\xff garbage", "not JSON"}, MiddleDamage{"EmptyLine", "", "not JSON"},
        MiddleDamage{"NoNumber", R"({"op":"begin","run":"20250101-000000","t":"","act":"folder","path":"/y"})",
                     "no \"n\""},
        MiddleDamage{"NegativeNumber",
                     R"({"op":"begin","run":"20250101-000000","n":-1,"t":"","act":"folder","path":"/y"})",
                     "out of range"},
        MiddleDamage{"NumberOutOfOrder",
                     R"({"op":"begin","run":"20250101-000000","n":1,"t":"","act":"folder","path":"/y"})",
                     "comes after its action 1"},
        MiddleDamage{"RunBegunTwice",
                     R"({"op":"run","run":"20250101-000000","t":"2025-01-01T00:00:00.000Z","by":"x","version":"1"})",
                     "began before, on line 1"}),
    [](const auto& test) { return std::string(test.param.name); });

// Several damaged lines are all named; a journal not written yet is no damage.
TEST(JournalFile, NamesEveryDamagedLine) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  WriteBytes(temp.Path() / "journal.jsonl", "[1,2,3]\n" + RunLines(kRunA, "/a") + "{\"op\":\"done\",\"run\n" +
                                                RunLines(kRunB, "/b") + "{\"op\":\"done\",\"run\":\"2025");
  const Journal::Contents contents = Journal(temp.Path()).Read();
  EXPECT_EQ(contents.Records.size(), 8u);
  ASSERT_EQ(contents.DamagedLines.size(), 2u);
  EXPECT_EQ(contents.DamagedLines[0].Line, 1u);
  EXPECT_TRUE(contents.DamagedLines[0].Why.contains(QStringLiteral("not a JSON object")));
  EXPECT_EQ(contents.DamagedLines[1].Line, 6u);
  EXPECT_TRUE(contents.UnfinishedLastLine); // line 11: no damage of its own
  EXPECT_TRUE(contents.Damage.contains(QStringLiteral("2 lines are damaged and skipped, the first of them line 1")))
      << contents.Damage.toStdString();
  EXPECT_TRUE(contents.Damage.contains(QStringLiteral("the last line (11) is unfinished")))
      << contents.Damage.toStdString();

  const Journal::Contents none = Journal(temp.Path() / "never").Read();
  EXPECT_TRUE(none.Missing);
  EXPECT_TRUE(none.Damage.isEmpty());
  EXPECT_TRUE(none.Records.empty());
}

// Pruning reads past a damaged line: the old run goes, the damaged line stays
// byte for byte, the unfinished last line is cut off.
TEST(JournalFile, PruneKeepsADamagedLineAsItIs) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  std::string newer = RunLines(kRunB, "/b");
  const std::string stamp = "2025-01-01T00:00:00.000Z";
  newer.replace(newer.find(stamp), stamp.size(), "2025-06-01T00:00:00.000Z");
  WriteBytes(temp.Path() / "journal.jsonl", RunLines(kRunA, "/a") + "garbage\n" + newer + "{\"op\":");
  Journal journal(temp.Path());
  Journal::PruneResult result;
  ASSERT_FALSE(journal.Prune("2025-03-01T00:00:00.000Z", result).has_value());
  EXPECT_EQ(result.RunsDropped, 1u);
  EXPECT_EQ(result.RunsKept, 1u);
  EXPECT_EQ(result.DamagedKept, 1u);
  EXPECT_EQ(ReadBytes(temp.Path() / "journal.jsonl"), "garbage\n" + newer);
}

// A new run is given an ID later than every run's, even when the last run
// line is damaged.
TEST(JournalFile, ANewRunFollowsEveryRunPastADamagedRunLine) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const std::string future = "20990101-000000";
  WriteBytes(temp.Path() / "journal.jsonl", RunLines(future, "/a") + R"({"op":"run","run":"20990101-000000" damaged})"
                                                                     "\n");
  Journal journal(temp.Path());
  ASSERT_FALSE(journal.Open().has_value());
  journal.BeginRun("watch", "1");
  JournalRecord folder;
  folder.Action = JournalAction::Folder;
  folder.Path = "/c";
  ASSERT_TRUE(journal.Begin(folder).has_value());
  EXPECT_EQ(journal.CurrentRun(), future + "-2");
  journal.Close();
}

} // namespace
