// FLAC in an Ogg container through the Ogg reader and writer: stream facts
// against what ogginfo reported for each fixture, the damage in the audio pages
// and libFLAC's decode of them, every cut of a good file, and the comment save
// checked by mutagen and by flac itself, with the header pages put back byte
// for byte.

#include "readers/FlacCheck.h"
#include "readers/OggVorbisFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace oggtest;

fs::path OggFlacFixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "oggflac" / name; }

fs::path CopyInto(const ScratchDir& dir, const std::string& fixture) {
  const fs::path target = dir.Path() / fixture;
  fs::copy_file(OggFlacFixture(fixture), target, fs::copy_options::overwrite_existing);
  return target;
}

bool HaveMutagen() {
  return fs::exists("/usr/bin/python3") && Run("/usr/bin/python3 -c 'import mutagen.oggflac'").Status == 0;
}

// The comments and pictures as mutagen's Ogg FLAC reader gives them, one line
// each ("name=value", "picture type mime bytes"), and the stream facts.
std::string MutagenView(const fs::path& path) {
  const std::string script =
      "import sys\n"
      "from mutagen.oggflac import OggFLAC\n"
      "from mutagen.flac import Picture\n"
      "f = OggFLAC(sys.argv[1])\n"
      "print(f.info.sample_rate, f.info.channels, round(f.info.length, 3))\n"
      "for k, v in f.tags:\n"
      "    print(k + '=' + v)\n";
  const RunResult r = Run("/usr/bin/python3 -c \"" + script + "\" " + Quoted(path));
  EXPECT_EQ(r.Status, 0) << r.Output;
  return r.Output;
}

// flac's own test of the stream: decodes every frame and compares the MD5.
bool FlacDecodes(const fs::path& path) {
  if (!fs::exists("/usr/bin/flac")) return true;
  return Run("/usr/bin/flac --silent --test " + Quoted(path) + " 2>&1").Status == 0;
}

struct FactsCase {
  const char* File;
  std::uint32_t Rate;
  std::uint8_t Channels;
  double Seconds;
  const char* Title;
  int BitRateLow; // the real average of the audio pages lies between these
  int BitRateHigh;
};

class OggFlacFacts : public ::testing::TestWithParam<FactsCase> {};

TEST_P(OggFlacFacts, AgreeWithOgginfo) {
  const FactsCase& c = GetParam();
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(OggFlacFixture(c.File)));
  EXPECT_EQ(ogg.NotAudio, "");
  EXPECT_EQ(ogg.Incomplete, "");
  EXPECT_EQ(ogg.Codec, OggCodec::Flac);
  EXPECT_EQ(ogg.CodecName(), "FLAC");
  EXPECT_EQ(ogg.SampleRate, c.Rate);
  EXPECT_EQ(ogg.Channels, c.Channels);
  EXPECT_EQ(ogg.BitsPerSample, 16);
  EXPECT_NEAR(ogg.GetDuration(), c.Seconds, 0.001);
  EXPECT_EQ(ogg.TotalSamples, static_cast<std::uint64_t>(std::lround(c.Seconds * c.Rate)));
  EXPECT_GE(ogg.GetBitRate(), c.BitRateLow);
  EXPECT_LE(ogg.GetBitRate(), c.BitRateHigh);
  EXPECT_EQ(ogg.Title, c.Title);
  EXPECT_EQ(ogg.Artist, "Band");
  EXPECT_EQ(ogg.Vendor, "reference libFLAC 1.4.2 20221022");
  // ogginfo's record of the same file.
  const Bytes info = ReadAll(OggFlacFixture(std::string(c.File) + ".ogginfo.txt"));
  const std::string text(info.begin(), info.end());
  EXPECT_NE(text.find("Rate: " + std::to_string(c.Rate)), std::string::npos);
  EXPECT_NE(text.find("Channels: " + std::to_string(c.Channels)), std::string::npos);
  EXPECT_NE(text.find(std::string("TITLE=") + c.Title), std::string::npos);
}

// ogginfo gives 54.3 kbit/s over the audio of in-ogg.ogg; the header pages
// are not counted.
INSTANTIATE_TEST_SUITE_P(Fixtures, OggFlacFacts,
                         ::testing::Values(FactsCase{"tagged.oga", 44100, 2, 1.0, "Song Title", 100, 200},
                                           FactsCase{"in-ogg.ogg", 22050, 1, 0.5, "In Ogg", 53, 56}));

TEST(OggFlac, ReadsEveryNamedComment) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(OggFlacFixture("tagged.oga")));
  EXPECT_EQ(ogg.Album, "Album");
  EXPECT_EQ(ogg.Track, 5);
  EXPECT_EQ(ogg.Date, "2003");
  EXPECT_EQ(ogg.Genre, "Rock");
  EXPECT_EQ(ogg.Comment, "a comment");
}

struct DamageCase {
  const char* File;
  OggDamage::Finding::Kind What;
  std::uint32_t Page;
};

class OggFlacDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(OggFlacDamage, PagesAndDecodeBothFindIt) {
  const DamageCase& c = GetParam();
  const OggDamage damage = OggVorbisFile::CheckPages(OggFlacFixture(c.File));
  ASSERT_FALSE(damage.Findings.empty());
  EXPECT_EQ(damage.Findings.front().What, c.What);
  EXPECT_EQ(damage.Findings.front().Page, c.Page);
  EXPECT_GT(damage.ErrorResult(), 0);
  std::vector<std::string> report;
  FlacCheck check(&report);
  EXPECT_GT(check.CheckOggFile(OggFlacFixture(c.File)), 0);
  EXPECT_GT(check.DamagedFrames(), 0u);
  EXPECT_TRUE(check.Md5Mismatch()); // as flac --test finds it
  EXPECT_TRUE(check.Damaged());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OggFlacDamage,
                         ::testing::Values(DamageCase{"flipped.oga", OggDamage::Finding::Kind::BadChecksum, 6},
                                           DamageCase{"gap.oga", OggDamage::Finding::Kind::SequenceGap, 7}));

TEST(OggFlac, SoundFilesShowNoDamage) {
  for (const char* name : {"tagged.oga", "in-ogg.ogg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OggVorbisFile::CheckPages(OggFlacFixture(name)).Findings.size(), 0u);
    std::vector<std::string> report;
    FlacCheck check(&report);
    EXPECT_EQ(check.CheckOggFile(OggFlacFixture(name)), 0);
    EXPECT_GT(check.Frames(), 0u);
    EXPECT_FALSE(check.Damaged());
  }
}

TEST(OggFlac, CutFileIsIncomplete) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(OggFlacFixture("cut.oga")));
  EXPECT_EQ(ogg.NotAudio, "");
  EXPECT_NE(ogg.Incomplete.find("the file ends inside the Ogg page"), std::string::npos) << ogg.Incomplete;
}

// Every prefix of a good file reads without a crash. One that ends inside a
// page is no stream or an incomplete one (a file ending where a page ends, or
// in the capture pattern of the next, reads as a shorter stream, as Vorbis
// does).
TEST(OggFlac, EveryCutReadsSafely) {
  const Bytes whole = ReadAll(OggFlacFixture("in-ogg.ogg"));
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos + 27 <= whole.size() && whole[pos] == 'O';) {
    starts.push_back(pos);
    std::size_t body = 0;
    for (std::size_t i = 0; i < whole[pos + 26]; ++i) body += whole[pos + 27 + i];
    pos += 27 + whole[pos + 26] + body;
  }
  ASSERT_GE(starts.size(), 4u);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    OggVorbisFile ogg;
    ogg.ReadFromBuffer(std::span(whole).first(size));
    const bool nearStart =
        std::any_of(starts.begin() + 1, starts.end(), [size](std::size_t s) { return size >= s && size < s + 4; });
    if (size > 0 && !nearStart) {
      EXPECT_TRUE(!ogg.NotAudio.empty() || !ogg.Incomplete.empty()) << size;
    }
  }
}

struct SaveCase {
  const char* File;
  std::size_t LongValue; // a comment this long moves the pages behind the comment block
};

class OggFlacSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(OggFlacSave, WritesNamesKeepsTheRestAndUndoes) {
  const SaveCase& c = GetParam();
  ScratchDir dir;
  const fs::path path = CopyInto(dir, c.File);
  const Bytes before = ReadAll(path);
  const auto pages = OggVorbisFile::ReadHeaderPages(path);
  ASSERT_TRUE(pages.has_value());
  const std::string beforeView = HaveMutagen() ? MutagenView(path) : std::string();

  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  ogg.Title = "New Title";
  ogg.AlbumArtist = std::string(c.LongValue, 'x');
  ogg.Compilation = "1";
  ASSERT_TRUE(ogg.SaveTag(path));

  OggVorbisFile again;
  ASSERT_TRUE(again.ReadFromFile(path));
  EXPECT_EQ(again.NotAudio, "");
  EXPECT_EQ(again.Title, "New Title");
  EXPECT_EQ(again.AlbumArtist, ogg.AlbumArtist);
  EXPECT_EQ(again.Compilation, "1");
  EXPECT_EQ(again.Artist, "Band");
  EXPECT_EQ(OggVorbisFile::CheckPages(path).Findings.size(), 0u);
  EXPECT_TRUE(FlacDecodes(path));
  if (HaveMutagen()) {
    // Every other comment in its place, the stream facts as they were.
    std::string expected = beforeView;
    const auto title = expected.find("TITLE=");
    expected.replace(title, expected.find('\n', title) - title, "TITLE=New Title");
    expected += "ALBUMARTIST=" + ogg.AlbumArtist + "\nCOMPILATION=1\n";
    EXPECT_EQ(MutagenView(path), expected);
  }
  if (std::string(c.File) == "tagged.oga" && fs::exists("/usr/bin/ogginfo")) {
    const RunResult r = oggtest::Run("/usr/bin/ogginfo " + Quoted(path));
    EXPECT_NE(r.Output.find("Picture: 3 (Cover (front))"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("WARNING"), std::string::npos) << r.Output;
  }

  std::string why;
  ASSERT_TRUE(OggVorbisFile::RestoreHeaderPages(path, pages->Position, pages->Bytes, &why)) << why;
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(dir.FileCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OggFlacSave,
                         ::testing::Values(SaveCase{"tagged.oga", 12}, SaveCase{"tagged.oga", 70000},
                                           SaveCase{"in-ogg.ogg", 12}, SaveCase{"in-ogg.ogg", 70000}));

} // namespace
