// The independent checks themselves: the committed fixtures read by mutagen as
// expected.json says, the checker noticing differences, and tags made by
// TagBuilder read by mutagen as built.

#include "MutagenCheck.h"
#include "TagBuilder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tagbuilder;
using mutagencheck::RunMutagenBatch;
using mutagencheck::RunMutagenCheck;

// SORVANTO_FIXTURES is a compile-time macro naming the committed fixture folder.
const fs::path kFixtures = fs::path(SORVANTO_FIXTURES) / "id3v2";

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
public:
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created path. Failure throws
  // instead of leaving an empty path.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sorvanto-id3v2-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  // SORVANTO_KEEP_TEMP=1 keeps the files for a look after a failure.
  ~TempDir() {
    std::error_code ec;
    // Only the variable's presence is checked, so any value, even "0", keeps the files. The
    // error_code overload keeps a failed removal from throwing in the destructor.
    if (!std::getenv("SORVANTO_KEEP_TEMP")) fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

private:
  fs::path m_path;
};

// plain.mp3 is appended as audio after each built tag. It is left out of the fixture check below.
Bytes Audio() { return ReadFileBytes(kFixtures / "plain.mp3"); }

// Each .mp3 fixture except plain.mp3 is checked against the shared expected.json. No name is
// given, so the script picks each entry by the file's base name.
TEST(MutagenCheck, EveryFixtureReadsAsRecorded) {
  SORVANTO_REQUIRE_MUTAGEN();
  std::vector<mutagencheck::Job> jobs;
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    if (entry.path().extension() == ".mp3" && entry.path().filename() != "plain.mp3")
      jobs.push_back({entry.path(), (kFixtures / "expected.json").string()});
  }
  // Requiring at least 10 jobs keeps a missing or empty folder from passing with nothing checked.
  ASSERT_GE(jobs.size(), 10u); // the folder is really there
  const auto r = RunMutagenBatch(jobs);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The single-file form answers the same.
  const auto single = RunMutagenCheck(kFixtures / "crafted-v23-unsync.mp3", (kFixtures / "expected.json").string());
  EXPECT_EQ(single.exitCode, 0) << single.output;
}

// An expectation that must fail for the fixture, and a word that the lines about its job must
// contain.
struct Mismatch {
  const char* name;
  std::string expectation;
  const char* mentions;
};

// All six cases run against one file in a single batch. The unordered job is appended last, at
// index cases.size(), and must alone print "ok". The batch exits 1 because the other jobs differ.
TEST(MutagenCheck, DifferencesFail) {
  SORVANTO_REQUIRE_MUTAGEN();
  const fs::path file = kFixtures / "mutagen-v24-encodings.mp3";
  const std::vector<Mismatch> cases = {
      {"Version", R"({"version": 3})", "version"},
      {"MissingFrame", R"({"frames": [{"id": "TIT2"}, {"id": "TPE1"}]})", "frame IDs"},
      {"Text", R"({"frames": [{"id": "TIT2", "text": ["Beyonce"]}, {"id": "TPE1"}, {"id": "TALB"},
                  {"id": "TCON"}, {"id": "COMM"}]})",
       "Beyonce"},
      {"Encoding", R"({"frames": [{"id": "TIT2", "encoding": 3}, {"id": "TPE1"}, {"id": "TALB"},
                      {"id": "TCON"}, {"id": "COMM"}]})",
       "encoding"},
      {"Order", R"({"frames": [{"id": "TPE1"}, {"id": "TIT2"}, {"id": "TALB"}, {"id": "TCON"},
                   {"id": "COMM"}]})",
       "frame IDs"},
      {"Audio", R"({"audio_md5": "00000000000000000000000000000000"})", "audio_md5"},
  };
  std::vector<mutagencheck::Job> jobs;
  for (const Mismatch& c : cases) jobs.push_back({file, c.expectation});
  // The same frames in another order pass when order is not asked for.
  jobs.push_back({file, R"({"unordered": true, "frames": [{"id": "TPE1"}, {"id": "TIT2"},
      {"id": "TALB"}, {"id": "TCON"}, {"id": "COMM"}]})"});
  const auto r = RunMutagenBatch(jobs);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NE(r.Item(i).find(cases[i].mentions), std::string::npos) << r.output;
  }
  EXPECT_EQ(r.Item(cases.size()), "ok\n") << r.output;
  // A single check of a difference exits 1 and says why.
  const auto single = RunMutagenCheck(file, R"({"version": 3})");
  EXPECT_EQ(single.exitCode, 1);
  EXPECT_NE(single.output.find("version"), std::string::npos) << single.output;
}

// Bit 0 of byte 30 is flipped in each CRC fixture, and the cut file keeps only the first 200
// bytes. The expectation "{}" asks for nothing, so the failures come from reading alone: "crc" for
// jobs 0 and 1, and "declares" for job 2.
TEST(MutagenCheck, WrongCrcAndTruncatedTagFail) {
  SORVANTO_REQUIRE_MUTAGEN();
  TempDir dir;
  std::vector<mutagencheck::Job> jobs;
  for (const char* name : {"crafted-v23-crc.mp3", "crafted-v24-crc.mp3"}) {
    Bytes bytes = ReadFileBytes(kFixtures / name);
    bytes[30] ^= 0x01; // a byte inside the first frame
    WriteFileBytes(dir.Path() / name, bytes);
    jobs.push_back({dir.Path() / name, "{}"});
  }
  const Bytes whole = ReadFileBytes(kFixtures / "id3v2-v23-latin1.mp3");
  WriteFileBytes(dir.Path() / "cut.mp3", Bytes(whole.begin(), whole.begin() + 200));
  jobs.push_back({dir.Path() / "cut.mp3", "{}"});
  const auto r = RunMutagenBatch(jobs);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.Item(0).find("crc"), std::string::npos) << r.output;
  EXPECT_NE(r.Item(1).find("crc"), std::string::npos) << r.output;
  EXPECT_NE(r.Item(2).find("declares"), std::string::npos) << r.output;
}

// TagBuilder is the tests' independent source of tag bytes: mutagen must read
// what it builds, including the features no tagging tool writes.
struct BuiltTag {
  const char* name;
  Bytes tag;
  std::string expectation;
};

TEST(TagBuilderCheck, MutagenReadsWhatItBuilds) {
  SORVANTO_REQUIRE_MUTAGEN();
  // The literal is split so that "ber" is not read as more hex digits of \xDC.
  const Bytes title = TextData(0, Latin1("\xFF\xE0\xFF\xFF \xDC"
                                         "ber"));                                  // "ÿàÿÿ Über"
  const Bytes artist = TextData(1, Utf16LeBom(u"\u0421\u043F\u043B\u0438\u043D")); // "Сплин"
  const Bytes comment = CommentData(3, "eng", Utf8("d\xC3\xA9sc"), Utf8("Comment \xE2\x9C\x93"));
  const std::string frames = R"("frames": [
      {"id": "TIT2", "text": ["ÿàÿÿ Über"], "encoding": 0},
      {"id": "TPE1", "text": ["Сплин"], "encoding": 1},
      {"id": "COMM", "lang": "eng", "desc": "désc", "text": ["Comment ✓"], "encoding": 3}])";
  const std::vector<BuiltTag> cases = {
      {"V3Plain", TagBuilder(3).Frame("TIT2", title).Frame("TPE1", artist).Frame("COMM", comment).Padding(20).Build(),
       R"({"version": 3, "flags": 0, )" + frames + "}"},
      {"V3UnsyncCrc",
       TagBuilder(3)
           .Unsynchronised()
           .ExtendedHeaderV3(20, true)
           .Frame("TIT2", title)
           .Frame("TPE1", artist)
           .Frame("COMM", comment)
           .Padding(20)
           .Build(),
       R"({"version": 3, "flags": 192, )" + frames + "}"},
      {"V3Compressed",
       TagBuilder(3)
           .Frame("TIT2", Compressed(title, 9), 0x00, 0x80, BigEndian32(static_cast<std::uint32_t>(title.size())))
           .Frame("TPE1", artist, 0x80, 0x00) // tag alter preservation
           .Frame("COMM", Compressed(comment, 0), 0x00, 0x80, BigEndian32(static_cast<std::uint32_t>(comment.size())))
           .Build(),
       R"({"version": 3, )" + frames + "}"},
      {"V4FrameUnsyncDataLength",
       TagBuilder(4)
           .Frame("TIT2", UnsyncBytes(title, true), 0x00, 0x03, Syncsafe(title.size()))
           .Frame("TPE1", UnsyncBytes(artist), 0x00, 0x02)
           .Frame("COMM", comment, 0x40, 0x01, Syncsafe(comment.size()))
           .Padding(10)
           .Build(),
       R"({"version": 4, "flags": 0, )" + frames + "}"},
      {"V4ExtendedHeaderCompressedFooter",
       TagBuilder(4)
           .ExtendedHeaderV4(true, true, std::uint8_t{0x05})
           .Frame("TIT2", Compressed(title), 0x00, 0x09, Syncsafe(title.size()))
           .Frame("TPE1", artist)
           .Frame("COMM", comment)
           .Footer()
           .Build(),
       R"({"version": 4, "flags": 80, )" + frames + "}"},
  };
  // Each tag is written with the plain audio after it to a file named after its case.
  TempDir dir;
  std::vector<mutagencheck::Job> jobs;
  for (const BuiltTag& c : cases) {
    const fs::path file = dir.Path() / (std::string(c.name) + ".mp3");
    WriteFileBytes(file, Concat({c.tag, Audio()}));
    jobs.push_back({file, c.expectation});
  }
  const auto r = RunMutagenBatch(jobs);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each job's lines are compared exactly with "ok\n". A mismatch fails under its own case name
    // and shows mutagen's dump of that file.
    if (r.Item(i) != "ok\n") ADD_FAILURE() << r.Item(i) << mutagencheck::MutagenDump(jobs[i].file);
  }
}

} // namespace
