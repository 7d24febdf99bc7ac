#include "readers/OggVorbisFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace oggtest;

// Stream facts against what ffprobe reported when the fixture was made.
class OggStreamFacts : public ::testing::TestWithParam<std::string> {};

TEST_P(OggStreamFacts, MatchFfprobe) {
  const std::string stem = GetParam();
  const auto facts = FfprobeFacts(stem);
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture(stem + ".ogg")));
  EXPECT_EQ(ogg.SampleRate, std::stoul(facts.at("sample_rate")));
  EXPECT_EQ(ogg.Channels, std::stoul(facts.at("channels")));
  EXPECT_EQ(ogg.Samples, std::stoll(facts.at("duration_ts")));
  EXPECT_EQ(ogg.FileSize, std::stoll(facts.at("size")));
  // ffprobe shows an unset nominal bit rate (-1) as 4294967295.
  const auto nominal = std::stoll(facts.at("bit_rate"));
  EXPECT_EQ(ogg.BitRateNominal, nominal >= 0x80000000LL ? 0u : static_cast<std::uint32_t>(nominal / 1000));
  EXPECT_DOUBLE_EQ(ogg.GetDuration(), std::stod(facts.at("duration_ts")) / std::stod(facts.at("sample_rate")));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OggStreamFacts,
                         ::testing::Values("tagged", "unicode", "performer", "longvalue", "mono22k", "hires96k",
                                           "surround", "cover", "count-too-large"));

TEST(OggVorbisRead, CommentsOfATaggedFile) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("tagged.ogg")));
  EXPECT_EQ(ogg.Title, "Song Title"); // stored as "title=": names are matched in any case
  EXPECT_EQ(ogg.Artist, "Band");
  EXPECT_EQ(ogg.Album, "Album");
  EXPECT_EQ(ogg.Track, 5); // 5/12
  EXPECT_EQ(ogg.Date, "2003");
  EXPECT_EQ(ogg.Genre, "Rock");
  EXPECT_EQ(ogg.Comment, "a comment");
  EXPECT_EQ(ogg.Vendor, "Xiph.Org libVorbis I 20200704 (Reducing Environment)");
  EXPECT_EQ(ogg.ID3v2Size, 0);
  EXPECT_EQ(ogg.ChannelModeText(), "Stereo");
  // 6548 bytes in 1.0 s: 6548 / 125 = 52.384 kbit/s.
  EXPECT_EQ(ogg.GetBitRate(), 52);
}

TEST(OggVorbisRead, NonLatinTextIncludingFourByteCharacters) {
  const auto facts = FfprobeFacts("unicode");
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("unicode.ogg")));
  EXPECT_EQ(ogg.Title, facts.at("TAG:title"));
  EXPECT_EQ(ogg.Title, "Песня – 歌 🎵");
  EXPECT_EQ(ogg.Artist, facts.at("TAG:artist"));
  EXPECT_EQ(ogg.Album, facts.at("TAG:album"));
  EXPECT_EQ(ogg.Track, 7);
}

// A value that is not UTF-8 is read as Latin-1 rather than cut at its first
// accented letter (which a later save would write back, losing the rest).
TEST(OggVorbisRead, Latin1ValuesKeepEveryCharacter) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("latin1.ogg")));
  EXPECT_EQ(ogg.Genre, "Röck");
  EXPECT_EQ(ogg.Title, "Song Title");
}

TEST(OggVorbisRead, PerformerAndDescriptionStandInForMissingArtistAndComment) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("performer.ogg")));
  EXPECT_EQ(ogg.Artist, "The Performer");
  EXPECT_EQ(ogg.Comment, "described");
  EXPECT_EQ(ogg.Title, "Only Performer");
}

TEST(OggVorbisRead, LongValuesAreReadInFull) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("longvalue.ogg")));
  EXPECT_EQ(ogg.Comment, std::string(300, 'c'));
  EXPECT_EQ(ogg.Track, 0); // "x"
}

TEST(OggVorbisRead, CommentPacketSpanningPages) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("cover.ogg")));
  EXPECT_EQ(ogg.Title, "Song Title");
  EXPECT_EQ(ogg.Artist, "Band");
  EXPECT_EQ(ogg.Track, 5);
  OggFileInfo info;
  ASSERT_TRUE(OggVorbisFile::GetFileInfo(Fixture("cover.ogg"), info));
  EXPECT_TRUE(info.CommentPacketComplete);
  EXPECT_GT(info.CommentPacket.size(), 70000u);
  ASSERT_FALSE(info.Entries.empty());
  EXPECT_EQ(info.Entries.back().Name, "METADATA_BLOCK_PICTURE");
}

TEST(OggVorbisRead, Id3v2TagInFront) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("id3front.ogg")));
  EXPECT_EQ(ogg.ID3v2Size, 2058);
  EXPECT_EQ(ogg.Title, "Song Title");
  EXPECT_EQ(ogg.SampleRate, 44100u);
  EXPECT_EQ(ogg.Samples, 44100);
  EXPECT_EQ(ogg.GetBitRate(), static_cast<int>(std::nearbyint((8606 - 2058) / 125.0)));

  // The footer flag adds ten bytes more; a size beyond the file gives 0.
  ScratchDir dir;
  const auto path = dir.Copy("id3front.ogg");
  Bytes data = ReadAll(path);
  data[5] = 0x10;
  WriteAll(path, data);
  InputFile file;
  file.OpenOrThrow(path);
  EXPECT_EQ(OggVorbisFile::GetID3v2Size(file), 2068);
  data[6] = 0x7F;
  WriteAll(path, data);
  InputFile big;
  big.OpenOrThrow(path);
  EXPECT_EQ(OggVorbisFile::GetID3v2Size(big), 0);
}

TEST(OggVorbisRead, NoPageInTheSearchedTailFallsBackToTheNominalRate) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("trailing-garbage.ogg")));
  EXPECT_EQ(ogg.Samples, 0);
  EXPECT_EQ(ogg.BitRateNominal, 24u);
  EXPECT_EQ(ogg.ChannelModeText(), "Mono");
  // (file size) / nominal kbit/s / channels / 125 x 2
  EXPECT_DOUBLE_EQ(ogg.GetDuration(), 17497.0 / 24 / 1 / 125 * 2);
  EXPECT_EQ(ogg.GetBitRate(), 12);
}

TEST(OggVorbisRead, RatesAboveSixteenBitsAndUnsetNominalRate) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("hires96k.ogg")));
  EXPECT_EQ(ogg.SampleRate, 96000u);
  EXPECT_EQ(ogg.BitRateNominal, 0u);
  EXPECT_DOUBLE_EQ(ogg.GetDuration(), 0.5);
}

TEST(OggVorbisRead, MoreThanTwoChannelsHaveNoName) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("surround.ogg")));
  EXPECT_EQ(ogg.Channels, 6);
  EXPECT_EQ(ogg.ChannelModeText(), "Unknown");
}

TEST(OggVorbisRead, CountLargerThanTheFieldsPresentStopsAtTheEndOfThePacket) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture("count-too-large.ogg")));
  EXPECT_EQ(ogg.Title, "Song Title");
  EXPECT_EQ(ogg.Track, 5);
  OggFileInfo info;
  ASSERT_TRUE(OggVorbisFile::GetFileInfo(Fixture("count-too-large.ogg"), info));
  // The nine comments present; the framing byte is too short for another length.
  EXPECT_EQ(info.Entries.size(), 9u);
  EXPECT_EQ(info.ParsedSize, info.CommentPacket.size());
}

TEST(OggVorbisRead, TrackNumbers) {
  struct Row {
    const char* text;
    int track;
  };
  const Row rows[] = {{"7", 7},
                      {"5/12", 5},
                      {"x", 0},
                      {"300", 44},
                      {"", 0},
                      {"5/x", 5},
                      {"/5", 0},
                      {"-1", 0},
                      {"+3", 0},
                      {"007", 7},
                      {"99999999999999999999", 255},
                      {"7 ", 0}};
  for (const Row& row : rows) EXPECT_EQ(OggVorbisFile::TrackFromText(row.text), row.track) << row.text;
}

TEST(OggVorbisRead, DurationCases) {
  OggVorbisFile ogg;
  ogg.SampleRate = 44100;
  ogg.Samples = 441000;
  EXPECT_DOUBLE_EQ(ogg.GetDuration(), 10.0);
  ogg.SampleRate = 0;
  EXPECT_EQ(ogg.GetDuration(), 0.0);
  EXPECT_EQ(ogg.GetBitRate(), 0);
  ogg.SampleRate = 44100;
  ogg.Samples = 1; // a duration of one sample must not overflow the rate
  ogg.FileSize = 2'000'000'000;
  EXPECT_GT(ogg.GetBitRate(), 0);
  ogg.Samples = -1; // "no packet ends here" on the last page
  ogg.BitRateNominal = 0;
  EXPECT_EQ(ogg.GetDuration(), 0.0);
}

TEST(OggVorbisRead, NotOggAndMissingFiles) {
  ScratchDir dir;
  const auto path = dir.Path() / "garbage.ogg";
  WriteAll(path, Bytes(5000, 0x41));
  OggVorbisFile ogg;
  ogg.Title = "stale";
  EXPECT_FALSE(ogg.ReadFromFile(path));
  EXPECT_TRUE(ogg.Title.empty());
  EXPECT_EQ(ogg.FileSize, 0);
  EXPECT_EQ(ogg.ChannelModeText(), "Unknown");
  EXPECT_THROW(ogg.ReadFromFile(dir.Path() / "missing.ogg"), std::filesystem::filesystem_error);
  EXPECT_THROW(ogg.ReadFromFile(dir.Path()), std::filesystem::filesystem_error);
}

// Every cut of a small file: never a crash or a read outside the bytes, the
// stream facts as soon as the identification header is whole.
TEST(OggVorbisRead, EveryTruncationLength) {
  ScratchDir dir;
  const Bytes whole = ReadAll(Fixture("tagged.ogg"));
  const auto path = dir.Path() / "cut.ogg";
  WriteAll(path, whole);
  for (std::size_t length = whole.size() + 1; length-- > 0;) {
    std::filesystem::resize_file(path, length);
    OggVorbisFile ogg;
    const bool read = ogg.ReadFromFile(path);
    // "OggS" and the marker of the identification header (27 + 1 + 7 bytes).
    EXPECT_EQ(read, length >= 35) << length;
    if (length >= 58) {
      EXPECT_EQ(ogg.SampleRate, 44100u) << length;
    }
    if (length == whole.size()) {
      EXPECT_EQ(ogg.Title, "Song Title");
    }
  }
}

TEST(OggVorbisRead, GarbageInTheHeaders) {
  ScratchDir dir;
  const Bytes whole = ReadAll(Fixture("cover.ogg"));
  const auto path = dir.Path() / "noise.ogg";
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    Bytes data = whole;
    // Scribble over the first pages, where every size and count is read.
    for (int i = 0; i < 12; ++i) {
      const std::size_t at = random() % 9000;
      data[at] = static_cast<std::uint8_t>(random());
    }
    if (round % 3 == 0) data.resize(random() % data.size());
    WriteAll(path, data);
    OggVorbisFile ogg;
    (void)ogg.ReadFromFile(path);
  }
  // Pure noise, with and without a capture pattern in front.
  for (int round = 0; round < 50; ++round) {
    Bytes data(random() % 20000);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    if (round % 2 == 0 && data.size() > 4) data[0] = 'O', data[1] = 'g', data[2] = 'g', data[3] = 'S';
    WriteAll(path, data);
    OggVorbisFile ogg;
    (void)ogg.ReadFromFile(path);
  }
}

} // namespace
