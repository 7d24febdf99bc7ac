#include "readers/FrameCheck.h"
#include "readers/MpegAudio.h"
#include "readers/MpegFile.h"
#include "readers/MpegStream.h"

#include "readers/MpegTestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>

using mpegtest::Bytes;
using mpegtest::Fixture;
using mpegtest::Load;
using mpegtest::ScratchDir;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// The judged stream of each fixture. Averages are bounded by what ffprobe's
// packets and mutagen say (judged.md); the frame check's result is that of a
// clean stream whatever tags surround it.
struct StreamCase {
  const char* file;
  const char* notAudio; // "" for audio
  bool vbr;
  std::int32_t lowest;  // average bit rate, kbit/s, at least
  std::int32_t highest; // and at most
  std::int32_t check;   // the frame check's result
};

class JudgedStream : public testing::TestWithParam<StreamCase> {};

TEST_P(JudgedStream, FromTheContent) {
  const StreamCase& c = GetParam();
  MpegAudio reader;
  reader.SetFileName(Fixture(c.file));
  const MpegStreamInfo& s = reader.Data().Stream;
  EXPECT_EQ(s.NotAudio, c.notAudio);
  EXPECT_EQ(s.Incomplete, "");
  EXPECT_EQ(s.Vbr, c.vbr);
  EXPECT_GE(s.AverageBitRate, c.lowest);
  EXPECT_LE(s.AverageBitRate, c.highest);
  if (c.check != FrameCheck::kEarlyEnd) {
    std::vector<std::string> report;
    FrameCheck check(&report, 3);
    EXPECT_EQ(check.CheckFile(Fixture(c.file)), c.check);
    EXPECT_THAT(report, Not(Contains("Rate change error!")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, JudgedStream,
    testing::Values(StreamCase{"cbr128.mp3", "", false, 128, 128, 0},       // LAME "Info" header
                    StreamCase{"cbr128_plain.mp3", "", false, 128, 128, 0}, // no header: the frames
                    StreamCase{"vbr_xing.mp3", "", true, 55, 58, 0},        // mutagen 56.4
                    StreamCase{"vbr_mpeg2_xing.mp3", "", true, 20, 40, 0},
                    StreamCase{"vbr_noxing.mp3", "", true, 50, 62, 0},
                    StreamCase{"vbr_ffmpeg_noxing.mp3", "", true, 148, 152, 0}, // ffprobe 149.9
                    StreamCase{"vbri.mp3", "", true, 125, 131, 0},              // mutagen 128.4
                    StreamCase{"id3v24_footer.mp3", "", false, 128, 128, 0},
                    StreamCase{"ape_lyrics.mp3", "", false, 128, 128, 0},
                    StreamCase{"id3v2_big.mp3", "", false, 128, 128, 0},
                    StreamCase{"html.mp3", "no run of MPEG audio frames", false, 0, 0, FrameCheck::kEarlyEnd},
                    StreamCase{"jpeg.mp3", "no run of MPEG audio frames", false, 0, 0, FrameCheck::kEarlyEnd},
                    StreamCase{"garbage.mp3", "no run of MPEG audio frames", false, 0, 0, FrameCheck::kEarlyEnd},
                    StreamCase{"empty.mp3", "empty file", false, 0, 0, FrameCheck::kEarlyEnd}),
    [](const testing::TestParamInfo<StreamCase>& row) {
      std::string name = row.param.file;
      name.erase(name.find('.'));
      std::erase(name, '_');
      return name;
    });

TEST(JudgedStream, TagsAroundTheAudioAreSetAside) {
  // The regions found are those the writers made, and a stream between them.
  MpegFile file;
  ASSERT_EQ(file.Open(Fixture("ape_lyrics.mp3")), 0);
  const MpegAudioBounds b = FindAudioBounds(file);
  // mutagen appends its APEv2 tag behind the ID3v1 tag that was there.
  ASSERT_EQ(b.Tags.size(), 3u);
  EXPECT_EQ(b.Tags[0].Kind, MpegTagKind::Ape);
  EXPECT_EQ(b.Tags[1].Kind, MpegTagKind::Id3v1);
  EXPECT_EQ(b.Tags[2].Kind, MpegTagKind::Lyrics3v2);
  EXPECT_EQ(b.Start, 0);
  EXPECT_EQ(b.End, static_cast<std::int64_t>(std::filesystem::file_size(Fixture("cbr128_plain.mp3"))));

  ASSERT_EQ(file.Open(Fixture("id3v24_footer.mp3")), 0);
  const MpegAudioBounds f = FindAudioBounds(file);
  ASSERT_EQ(f.Tags.size(), 1u);
  EXPECT_EQ(f.Tags[0].Kind, MpegTagKind::Id3v2);
  // The audio begins just behind the footer: the first frame is LAME's.
  const auto head = file.View(f.Start, 2);
  ASSERT_TRUE(head && head->size() == 2);
  EXPECT_EQ((*head)[0], 0xFF);
  EXPECT_EQ(f.End, file.Size());

  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  EXPECT_EQ(check.CheckFile(Fixture("ape_lyrics.mp3")), 0);
  EXPECT_THAT(report, Contains(HasSubstr("APE tag found")));
  EXPECT_THAT(report, Contains(HasSubstr("Lyrics3 found")));
  EXPECT_THAT(report, Contains("-- Ok --"));
}

TEST(JudgedStream, AnAppendedId3v2TagIsSetAside) {
  // The tag of id3v24_footer.mp3 moved behind the audio, where its "3DI"
  // footer finds it.
  const Bytes tagged = Load(Fixture("id3v24_footer.mp3"));
  MpegFile probe;
  ASSERT_EQ(probe.Open(Fixture("id3v24_footer.mp3")), 0);
  const auto tagEnd = static_cast<std::size_t>(FindAudioBounds(probe).Start);
  Bytes moved(tagged.begin() + static_cast<std::ptrdiff_t>(tagEnd), tagged.end());
  moved.insert(moved.end(), tagged.begin(), tagged.begin() + static_cast<std::ptrdiff_t>(tagEnd));
  std::vector<std::string> report;
  FrameCheck check(&report, 3);
  EXPECT_EQ(check.CheckBuffer(moved), 0);
  EXPECT_THAT(report, Contains("ID3v2 at end: " + std::to_string(tagEnd) + " Bytes"));
}

TEST(JudgedStream, ADownloadCutAtAQuarter) {
  MpegAudio reader;
  reader.SetFileName(Fixture("cut_quarter.mp3"));
  const MpegStreamInfo& s = reader.Data().Stream;
  EXPECT_EQ(s.NotAudio, "");
  EXPECT_EQ(s.HeaderKind, "Xing");
  EXPECT_EQ(s.HeaderFrames, 116u);
  EXPECT_THAT(s.Incomplete, HasSubstr("the Xing header counts 116 frames, the file holds "));
  // ffprobe reads 26 packets out of it.
  EXPECT_GE(s.WalkedFrames, 25);
  EXPECT_LE(s.WalkedFrames, 27);
  // The whole file is no cut: a last frame short by a few bytes does not count.
  reader.SetFileName(Fixture("vbr_xing.mp3"));
  EXPECT_EQ(reader.Data().Stream.Incomplete, "");
  reader.SetFileName(Fixture("truncated.mp3"));
  EXPECT_EQ(reader.Data().Stream.Incomplete, "");
}

TEST(JudgedStream, RandomBytesAndZerosAreNoAudio) {
  ScratchDir dir;
  MpegAudio reader;
  reader.SetFileName(dir.Write("random.mp3", mpegtest::RandomBytes(200 * 1024, 5)));
  EXPECT_EQ(reader.Data().Stream.NotAudio, "no run of MPEG audio frames");

  // 2 GB of zeros that take no disk space: judged without reading them all.
  const auto sparse = dir.Path() / "zeros.mp3";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 2LL * 1024 * 1024 * 1024), 0);
    ::close(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  reader.SetFileName(sparse);
  EXPECT_EQ(reader.Data().Stream.NotAudio, "no run of MPEG audio frames");
  FrameCheck check;
  EXPECT_GT(check.CheckFile(sparse), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

TEST(JudgedStream, OneLuckySyncWordIsNoStream) {
  // Two chained frame headers (of a real file) inside 50 KB of text: not a run.
  const Bytes plain = Load(Fixture("cbr128_plain.mp3"));
  Bytes data(50000, 'a');
  data.insert(data.begin() + 1000, plain.begin(), plain.begin() + 417 * 2);
  MpegAudio reader;
  reader.ReadBuffer(data, "lucky.mp3");
  EXPECT_EQ(reader.Data().Stream.NotAudio, "no run of MPEG audio frames");
}

TEST(JudgedStream, SurvivesEveryTruncation) {
  const Bytes data = Load(Fixture("vbri.mp3"));
  MpegAudio reader;
  for (std::size_t length = 0; length < 3000; length += 7) {
    reader.ReadBuffer(std::span(data).first(length), "cut.mp3");
    const MpegStreamInfo& s = reader.Data().Stream;
    EXPECT_LE(s.AudioEnd, static_cast<std::int64_t>(length));
    EXPECT_EQ(s.NotAudio.empty(), s.AverageBitRate > 0) << length;
  }
}

} // namespace
