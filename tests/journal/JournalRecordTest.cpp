// One line of the journal: a record rendered as a JSON line and read back keeps
// every field, names that are not UTF-8 included; a line that is not a record
// is refused with a reason, and the journal is read up to it.

#include "JournalTestSupport.h"

#include "journal/Journal.h"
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

// A damaged line in the middle of the journal: the records before it are read,
// none after it, and the damage names its line and what follows it.
TEST(JournalFile, IsReadUpToADamagedLine) {
  TempFolder temp;
  ASSERT_TRUE(temp.IsValid());
  const std::string good =
      R"({"op":"run","run":"20250101-000000","t":"2025-01-01T00:00:00.000Z","by":"watch","version":"1"})"
      "\n"
      R"({"op":"begin","run":"20250101-000000","n":1,"t":"","act":"folder","path":"/x"})"
      "\n";
  const std::string after = R"({"op":"done","run":"20250101-000000","n":1,"t":""})"
                            "\n"
                            R"({"op":"end","run":"20250101-000000","t":""})"
                            "\n";
  WriteBytes(temp.Path() / "journal.jsonl", good + "{\"op\":\"done\",\"run\n" + after);
  const Journal::Contents contents = Journal(temp.Path()).Read();
  ASSERT_EQ(contents.Records.size(), 2u);
  EXPECT_EQ(contents.Records[1].Kind, JournalRecord::Op::Begin);
  EXPECT_FALSE(contents.UnfinishedLastLine);
  EXPECT_FALSE(contents.Missing);
  EXPECT_TRUE(contents.Damage.contains(QStringLiteral("line 3 is damaged"))) << contents.Damage.toStdString();
  EXPECT_TRUE(contents.Damage.contains(QStringLiteral("2 line(s) after it are not read")))
      << contents.Damage.toStdString();

  // A journal not written yet is no damage.
  const Journal::Contents none = Journal(temp.Path() / "never").Read();
  EXPECT_TRUE(none.Missing);
  EXPECT_TRUE(none.Damage.isEmpty());
  EXPECT_TRUE(none.Records.empty());
}

} // namespace
