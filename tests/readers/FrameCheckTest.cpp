#include "readers/FrameCheck.h"
#include "readers/MpegAudio.h"

#include "readers/MpegTestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

using mpegtest::Bytes;
using mpegtest::Fixture;
using mpegtest::Load;
using mpegtest::ScratchDir;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The coded result for a share of damaged bytes, worked out here from the byte
// counts: hundredths of a percent, rounded.
std::int32_t Coded(std::int64_t badBytes, std::int64_t fileSize) {
  const auto percent = static_cast<float>(static_cast<double>(badBytes) * 100.0 / static_cast<double>(fileSize));
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::nearbyint(static_cast<double>(percent) * 100.0)));
}

struct CleanCase {
  const char* file;
  std::int32_t result;
};

class CleanStreams : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanStreams, HaveNoErrors) {
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  EXPECT_EQ(check.CheckFile(Fixture(GetParam().file)), GetParam().result);
  EXPECT_EQ(check.ErrorResult(), GetParam().result);
  EXPECT_THAT(report, Contains(GetParam().result < 0 ? "-- Crc Ok --" : "-- Ok --"));
}

// Every frame of the CRC files carries a matching CRC-16; the MPEG-2, MPEG-2.5
// and Layer II streams are measured with their own tables.
INSTANTIATE_TEST_SUITE_P(Fixtures, CleanStreams,
                         testing::Values(CleanCase{"cbr128.mp3", 0}, CleanCase{"cbr128_plain.mp3", 0},
                                         CleanCase{"mono.mp3", 0}, CleanCase{"id3v1.mp3", 0},
                                         CleanCase{"id3v11.mp3", 0}, CleanCase{"id3v2_big.mp3", 0},
                                         CleanCase{"crc.mp3", -1}, CleanCase{"mpeg2_22k.mp3", 0},
                                         CleanCase{"mpeg25_11k.mp3", 0}, CleanCase{"mpeg2_crc.mp3", -1},
                                         CleanCase{"layer2.mp3", 0}));

TEST(CheckMP3, FullReportOfACleanFile) {
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  const auto path = Fixture("cbr128_plain.mp3");
  EXPECT_EQ(check.CheckFile(path), 0);
  // ffprobe counts 40 frames.
  EXPECT_THAT(report, ElementsAre("", "Testing " + path.string() + "...", "128kbit, 44100hz, Joint Stereo, Crc: No",
                                  "Frames: 40", "-- Ok --"));
  EXPECT_EQ(check.GoodBytes(), check.FileSize());
  EXPECT_EQ(check.RateText(), "128kbit, 44100hz, Joint Stereo, Crc: No");
}

TEST(CheckMP3, TagsAreSetAside) {
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  EXPECT_EQ(check.CheckFile(Fixture("id3v2_big.mp3")), 0);
  EXPECT_THAT(report, Contains("ID3v1 found: Tagged (Both Tags)"));
  EXPECT_THAT(report, Contains("ID3v2: 20138 Bytes"));
  EXPECT_EQ(check.GoodBytes(), check.FileSize());

  // An extended "TAG+" block in front of the ID3v1 tag.
  Bytes data = Load(Fixture("id3v1.mp3"));
  Bytes extended(227, 0);
  std::memcpy(extended.data(), "TAG+", 4);
  std::memcpy(extended.data() + 4, "  A longer title ", 17);
  std::memcpy(extended.data() + 64, "An artist", 9);
  data.insert(data.end() - 128, extended.begin(), extended.end());
  report.clear();
  EXPECT_EQ(check.CheckBuffer(data), 0);
  EXPECT_THAT(report, Contains("TAG+ found: A longer title (An artist)"));
  EXPECT_EQ(check.GoodBytes(), static_cast<std::int64_t>(data.size()));
}

TEST(CheckMP3, CrcMismatchCostsOneFrame) {
  const Bytes data = Load(Fixture("badcrc.mp3"));
  const auto starts = mpegtest::Cbr128FrameStarts(Load(Fixture("crc.mp3")));
  const std::size_t bad = starts[9];
  const std::int64_t badLength = static_cast<std::int64_t>(starts[10] - bad);
  // The frame the walk resynchronises on is walked but, like the broken one,
  // not counted among the sound bytes.
  const std::int64_t uncounted = static_cast<std::int64_t>(starts[11] - bad);
  std::vector<std::string> report;
  FrameCheck check(&report, 1);
  EXPECT_EQ(check.CheckBuffer(data), Coded(uncounted, static_cast<std::int64_t>(data.size())));
  EXPECT_EQ(check.GoodBytes(), static_cast<std::int64_t>(data.size()) - uncounted);
  EXPECT_THAT(report, ElementsAre("Resync: " + std::to_string(badLength) + " Bytes at " + std::to_string(bad) + " (" +
                                      std::to_string(bad * 100 / data.size()) + "%) (Crc check failed)",
                                  testing::StartsWith("Errors: 1 ("), "-- NOT OK --"));
}

TEST(CheckMP3, DamagedCopies) {
  const Bytes plain = Load(Fixture("cbr128_plain.mp3"));
  const auto starts = mpegtest::Cbr128FrameStarts(plain);
  ASSERT_EQ(starts.size(), 40u);
  const auto frameLength = [&](std::size_t i) { return static_cast<std::int64_t>(starts[i + 1] - starts[i]); };
  std::vector<std::string> report;
  FrameCheck check(&report, 1);

  // In each case the frame found by resynchronisation is not counted as sound.
  {
    SCOPED_TRACE("two stray bytes");
    EXPECT_EQ(check.CheckFile(Fixture("stray2.mp3")), 1);
    EXPECT_THAT(report, ElementsAre("Invalid bytes at end: 2", "Errors: 1 (0.01%)", "-- NOT OK --"));
  }
  {
    SCOPED_TRACE("200 zeroed bytes from 5000 on hide one frame header");
    std::size_t hit = 0;
    while (starts[hit] < 5000) ++hit;
    ASSERT_LT(starts[hit] + 4, 5200u);
    report.clear();
    EXPECT_EQ(check.CheckFile(Fixture("zeroed.mp3")), Coded(frameLength(hit) + frameLength(hit + 1), 16718));
    EXPECT_THAT(report,
                Contains("Resync: " + std::to_string(frameLength(hit)) + " Bytes at " + std::to_string(starts[hit]) +
                         " (" + std::to_string(starts[hit] * 100 / 16718) + "%)"));
  }
  {
    SCOPED_TRACE("333 junk bytes inserted at 6000");
    std::size_t hit = 0;
    while (starts[hit + 1] <= 6000) ++hit;
    report.clear();
    EXPECT_EQ(check.CheckFile(Fixture("junk_inserted.mp3")), Coded(333 + frameLength(hit + 1), 16718 + 333));
    EXPECT_THAT(report, Contains("Resync: 333 Bytes at " + std::to_string(starts[hit + 1]) + " (" +
                                 std::to_string(starts[hit + 1] * 100 / (16718 + 333)) + "%)"));
  }
  {
    SCOPED_TRACE("cut 100 bytes short: the last frame is incomplete, counted as sound");
    report.clear();
    EXPECT_EQ(check.CheckFile(Fixture("truncated.mp3")), FrameCheck::kNoErrors);
    EXPECT_THAT(report, ElementsAre("Last frame truncated by 100 Bytes", "-- Ok --"));
  }
  {
    SCOPED_TRACE("random bytes");
    report.clear();
    check.ReportLevel = 3;
    EXPECT_EQ(check.CheckFile(Fixture("garbage.mp3")), 10000);
    EXPECT_THAT(report, Contains("First frame invalid"));
    EXPECT_THAT(report, Contains("Invalid bytes at end: 4096"));
  }
}

TEST(CheckMP3, VariableBitRateIsNoDamage) {
  // The bit rate of a VBR stream changes from frame to frame by design: no
  // error, no byte lost, with or without a Xing header, MPEG-1 and MPEG-2.
  for (const char* name : {"vbr_noxing.mp3", "vbr_xing.mp3", "vbr_mpeg2_xing.mp3"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> report;
    FrameCheck check(&report, 3);
    EXPECT_EQ(check.CheckFile(Fixture(name)), FrameCheck::kNoErrors);
    EXPECT_EQ(check.GoodBytes(), check.FileSize());
    EXPECT_THAT(report, testing::Not(Contains("Rate change error!")));
    EXPECT_THAT(report, Contains("Variable bit rate"));
    EXPECT_THAT(report, Contains("-- Ok --"));
    EXPECT_THAT(report, testing::Not(Contains(testing::StartsWith("Resync"))));
  }
}

TEST(CheckMP3, Id3v2SizePastTheAudio) {
  Bytes data = Load(Fixture("id3v2_big.mp3"));
  data[6] = 0x7F; // the size now points far past the end
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  const auto size = static_cast<std::int64_t>(data.size());
  // The walk starts at byte 0 and resynchronises behind the tag, which then
  // counts as damage; the share is of the audio (the ID3v1 tag at the end left
  // out).
  const std::int64_t firstFrame = 417 + ((data[20138 + 2] >> 1) & 1);
  EXPECT_EQ(check.CheckBuffer(data), Coded(20138 + firstFrame, size - 128));
  EXPECT_THAT(report, Contains("ID3v2 length error!"));
  EXPECT_THAT(report, Contains("First frame invalid"));
  EXPECT_THAT(report, Contains("Resync: 20138 Bytes at 0 (0%)"));
}

TEST(CheckMP3, InvalidFirstFrameBehindAnId3v2Tag) {
  Bytes data = Load(Fixture("id3v2_big.mp3"));
  const std::size_t first = 20138;
  ASSERT_EQ(data[first], 0xFF);
  const std::size_t second = first + 417 + ((data[first + 2] >> 1) & 1);
  ASSERT_EQ(data[second], 0xFF);
  data[first] = 0;
  std::vector<std::string> report;
  FrameCheck check(&report, 1);
  const std::int64_t secondLength = 417 + ((data[second + 2] >> 1) & 1);
  // The tag stays set aside: only the broken frame and the one the walk
  // resynchronises on are unaccounted, a share of the audio alone.
  EXPECT_EQ(check.CheckBuffer(data), Coded(static_cast<std::int64_t>(second - first) + secondLength,
                                           static_cast<std::int64_t>(data.size() - 128 - first)));
  EXPECT_THAT(report, Contains("Resync: " + std::to_string(second - first) + " Bytes at 20138 (" +
                               std::to_string(first * 100 / (data.size() - 128)) + "%)"));
}

TEST(CheckMP3, EarlyEnds) {
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  const Bytes plain = Load(Fixture("cbr128_plain.mp3"));
  EXPECT_EQ(check.CheckBuffer(Bytes(plain.begin(), plain.begin() + 199)), FrameCheck::kEarlyEnd);
  EXPECT_EQ(check.ErrorResult(), 0);
  EXPECT_THAT(report, ElementsAre("Not an mp3 file (Size: 199 Bytes)!"));
  report.clear();
  EXPECT_EQ(check.CheckFile({}), FrameCheck::kEarlyEnd);
  EXPECT_THAT(report, ElementsAre("No buffer or filename given!"));
  // 200 bytes is long enough to be walked.
  EXPECT_NE(check.CheckBuffer(Bytes(plain.begin(), plain.begin() + 200)), FrameCheck::kEarlyEnd);
}

TEST(CheckMP3, ReportLevels) {
  for (std::uint8_t level = 0; level <= 3; ++level) {
    std::vector<std::string> report;
    FrameCheck check(&report, level);
    check.CheckFile(Fixture("stray2.mp3"));
    const std::size_t expected[] = {0, 3, 5, 7};
    EXPECT_EQ(report.size(), expected[level]) << int{level};
  }
  FrameCheck silent(nullptr, 3);
  EXPECT_EQ(silent.CheckFile(Fixture("stray2.mp3")), 1);
}

TEST(CheckMP3, UnreadableFilesRaise) {
  ScratchDir dir;
  FrameCheck check;
  try {
    check.CheckFile(dir.Path() / "missing.mp3");
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_THAT(e.what(), HasSubstr("missing.mp3"));
  }
  EXPECT_THROW(check.CheckFile(dir.Path()), std::system_error);
}

// A CRC-protected frame at the very end whose side information is cut off is
// invalid, and nothing past the bytes is read (the sanitizer build sees to it).
TEST(CheckMP3, CrcFrameCutInItsSideInformation) {
  const Bytes crc = Load(Fixture("crc.mp3"));
  const auto starts = mpegtest::Cbr128FrameStarts(crc);
  Bytes cut(crc.begin(), crc.begin() + static_cast<std::ptrdiff_t>(starts.back() + 20));
  std::vector<std::string> report;
  FrameCheck check(&report, 1);
  EXPECT_EQ(check.CheckBuffer(cut), Coded(20, static_cast<std::int64_t>(cut.size())));
  EXPECT_THAT(report, Contains("Invalid bytes at end: 20"));
}

TEST(CheckMP3, FileAndBufferAgreeAcrossTheReadWindow) {
  // About 1.6 MB: many copies of a stream with damage near and across the
  // 256 KiB window borders, and a stretch without any sync byte longer than
  // the window.
  const Bytes plain = Load(Fixture("crc.mp3"));
  Bytes big;
  for (int i = 0; i < 80; ++i) {
    big.insert(big.end(), plain.begin(), plain.end());
    if (i % 13 == 5) {
      const Bytes junk = mpegtest::RandomBytes(static_cast<std::size_t>(50 + i), static_cast<unsigned>(i));
      big.insert(big.end(), junk.begin(), junk.end());
    }
    if (i == 60) big.insert(big.end(), 300000, 0);
  }
  for (const std::size_t at : {262144u, 524287u, 786430u}) big[at] ^= 0x5A;
  ScratchDir dir;
  const auto path = dir.Write("big.mp3", big);
  std::vector<std::string> fromFile;
  std::vector<std::string> fromBuffer;
  FrameCheck fileCheck(&fromFile, 3);
  FrameCheck bufferCheck(&fromBuffer, 3);
  const std::int32_t result = fileCheck.CheckFile(path);
  EXPECT_EQ(result, bufferCheck.CheckBuffer(big));
  EXPECT_GT(result, 0);
  EXPECT_EQ(fileCheck.GoodBytes(), bufferCheck.GoodBytes());
  ASSERT_GE(fromFile.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(fromFile.begin() + 2, fromFile.end()), fromBuffer);
  const auto longResync = std::find_if(fromBuffer.begin(), fromBuffer.end(), [](const std::string& line) {
    return line.starts_with("Resync: ") && std::stoll(line.substr(8)) >= 300000;
  });
  EXPECT_NE(longResync, fromBuffer.end());
}

TEST(CheckMP3, SurvivesEveryTruncationAndGarbage) {
  FrameCheck check;
  for (const char* name : {"mpeg2_crc.mp3", "id3v1.mp3"}) {
    const Bytes full = Load(Fixture(name));
    for (std::size_t length = 1; length <= full.size(); ++length) {
      const std::int32_t result = check.CheckBuffer(std::span(full.data(), length));
      ASSERT_TRUE(result == FrameCheck::kEarlyEnd || (result >= -1 && result <= 10000)) << name << " " << length;
      // A cut last frame counts in full, so sound bytes may pass the end by at
      // most one frame (the longest is 2881 bytes).
      ASSERT_LE(check.GoodBytes(), check.FileSize() + 2881);
    }
  }
  for (unsigned seed = 1; seed <= 200; ++seed) {
    Bytes noise = mpegtest::RandomBytes(200 + seed * 37, seed);
    // Plant headers so that the walk gets past its first steps.
    for (std::size_t i = seed % 7; i + 4 < noise.size(); i += 97 + seed % 11) {
      noise[i] = 0xFF;
      noise[i + 1] = static_cast<std::uint8_t>(0xE2 | (seed & 0x1C) | (seed & 1));
    }
    const std::int32_t result = check.CheckBuffer(noise);
    ASSERT_TRUE(result >= -1 && result <= 10000) << seed;
    ASSERT_LE(check.GoodBytes(), check.FileSize() + 2881);
  }
}

} // namespace

namespace {

// The frames of a clean constant-rate file, each as its own bytes.
std::vector<Bytes> SplitFrames(const Bytes& file) {
  std::vector<Bytes> frames;
  std::size_t pos = 0;
  while (pos + 4 <= file.size()) {
    const std::uint32_t header = (std::uint32_t{file[pos]} << 24) | (std::uint32_t{file[pos + 1]} << 16) |
                                 (std::uint32_t{file[pos + 2]} << 8) | file[pos + 3];
    MpegAudioInfo data;
    data.FileLength = static_cast<std::int64_t>(file.size());
    data.FileDate = 1; // a file's date is part of what makes a header valid
    if (!MpegAudio::DecodeHeader(header, data)) break;
    const auto length = static_cast<std::size_t>(
        MpegAudio::CalcFrameLength(data.Version, data.Layer, data.SampleRate, data.BitRate, data.Padding));
    if (length == 0 || pos + length > file.size()) break;
    frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                        file.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return frames;
}

} // namespace

TEST(CheckMP3, FramesGainingACrcAreARateChange) {
  // Ten frames without CRC, then ten with a correct one, all at 128 kbit/s.
  const std::vector<Bytes> plain = SplitFrames(Load(Fixture("cbr128_plain.mp3")));
  const std::vector<Bytes> protectedFrames = SplitFrames(Load(Fixture("crc.mp3")));
  ASSERT_GE(plain.size(), 10u);
  ASSERT_GE(protectedFrames.size(), 11u);
  Bytes file;
  for (std::size_t i = 0; i < 10; ++i) file.insert(file.end(), plain[i].begin(), plain[i].end());
  // The first frame of crc.mp3 is the encoder's information frame; the audio follows.
  for (std::size_t i = 1; i <= 10; ++i) file.insert(file.end(), protectedFrames[i].begin(), protectedFrames[i].end());

  std::vector<std::string> report;
  FrameCheck check(&report, 1);
  check.CheckBuffer(file);
  EXPECT_THAT(report, Contains("Rate change error!"));
  EXPECT_THAT(report, Contains("-- NOT OK --"));
  EXPECT_GT(check.ErrorResult(), 0);
}
