#include "readers/MpegAudio.h"

#include "readers/MpegTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using mpegtest::Bytes;
using mpegtest::Fixture;
using mpegtest::Load;
using mpegtest::ScratchDir;

namespace {

// A record that passes the file checks of IsValidHeader, so that only the
// header decides.
MpegAudioInfo FileRecord(std::int64_t length = 100000) {
  MpegAudioInfo data;
  data.FileLength = length;
  data.FileDate = 1;
  return data;
}

struct HeaderCase {
  const char* name;
  std::uint32_t header;
  bool valid;
  std::uint8_t version;
  std::uint8_t layer;
  std::int32_t sampleRate;
  std::int32_t bitRate;
  std::uint16_t frameLength;
};

class DecodeHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(DecodeHeader, GivesStreamFields) {
  const HeaderCase& c = GetParam();
  MpegAudioInfo data = FileRecord();
  EXPECT_EQ(MpegAudio::DecodeHeader(c.header, data), c.valid);
  EXPECT_EQ(data.Version, c.version);
  EXPECT_EQ(data.Layer, c.layer);
  EXPECT_EQ(data.SampleRate, c.sampleRate);
  EXPECT_EQ(data.BitRate, c.bitRate);
  EXPECT_EQ(data.FrameLength, c.frameLength);
}

INSTANTIATE_TEST_SUITE_P(Headers, DecodeHeader,
                         testing::Values(HeaderCase{"Mpeg1Layer3At128", 0xFFFB9064, true, 1, 3, 44100, 128, 417},
                                         HeaderCase{"Mpeg1Layer3At128Padded", 0xFFFB9264, true, 1, 3, 44100, 128, 418},
                                         HeaderCase{"Mpeg2Layer3At64", 0xFFF38064, true, 2, 3, 22050, 64, 208},
                                         HeaderCase{"Mpeg2Layer3At64Padded", 0xFFF38264, true, 2, 3, 22050, 64, 209},
                                         HeaderCase{"Mpeg1Layer1At32", 0xFFFF1000, true, 1, 1, 44100, 32, 32},
                                         HeaderCase{"Mpeg1Layer1At32Padded", 0xFFFF1200, true, 1, 1, 44100, 32, 36},
                                         HeaderCase{"Mpeg1Layer2At384", 0xFFFDE000, true, 1, 2, 44100, 384, 1253},
                                         HeaderCase{"Mpeg25Layer3At8", 0xFFE31800, true, 3, 3, 8000, 8, 72},
                                         HeaderCase{"Mpeg2Layer1At256", 0xFFF7E400, true, 2, 1, 24000, 256, 512},
                                         // Invalid: reserved version, reserved layer, free format, forbidden
                                         // bit rate, reserved sampling rate, no sync.
                                         HeaderCase{"ReservedVersion", 0xFFEB9064, false, 0, 0, 0, 0, 0},
                                         HeaderCase{"ReservedLayer", 0xFFF99064, false, 1, 0, 44100, 0, 0},
                                         HeaderCase{"FreeFormat", 0xFFFB0064, false, 1, 3, 44100, 0, 0},
                                         HeaderCase{"ForbiddenBitRate", 0xFFFBF064, false, 1, 3, 44100, 0, 0},
                                         HeaderCase{"ReservedSampleRate", 0xFFFB9C64, false, 1, 3, 0, 128, 0},
                                         HeaderCase{"NoSync", 0xFFDB9064, false, 0, 0, 0, 0, 0}),
                         [](const testing::TestParamInfo<HeaderCase>& row) { return std::string(row.param.name); });

TEST(DecodeHeader, DurationFromFileLengthAndBitRate) {
  MpegAudioInfo data = FileRecord(16718);
  ASSERT_TRUE(MpegAudio::DecodeHeader(0xFFFB9064, data));
  EXPECT_EQ(data.Duration, 16718 * 8 / 128000);
  // The play time of a 300 MB file at 32 kbit/s does not fit 16 bits: it is
  // kept modulo 65536, with no overflow on the way.
  data = FileRecord(300LL * 1024 * 1024);
  ASSERT_TRUE(MpegAudio::DecodeHeader(0xFFFB1064, data));
  EXPECT_EQ(data.Duration, static_cast<std::uint16_t>(300LL * 1024 * 1024 * 8 / 32000));
}

TEST(DecodeHeader, NeedsAKnownFile) {
  MpegAudioInfo data = FileRecord(5);
  EXPECT_FALSE(MpegAudio::DecodeHeader(0xFFFB9064, data));
  data = FileRecord();
  data.FileDate = 0;
  EXPECT_FALSE(MpegAudio::DecodeHeader(0xFFFB9064, data));
}

TEST(ReadData, ReadsCleanStreamsAsFfprobeDoes) {
  struct Row {
    const char* file;
    std::uint8_t version;
    std::uint8_t layer;
    std::int32_t sampleRate;
    std::int32_t bitRate;
    std::uint8_t mode;
    std::uint8_t protectionBit;
  };
  // Sample and bit rates as ffprobe reports them (ffprobe.md); channel modes as
  // lame writes them (joint stereo unless mono).
  const Row rows[] = {
      {"cbr128.mp3", 1, 3, 44100, 128, 1, 1},   {"cbr128_plain.mp3", 1, 3, 44100, 128, 1, 1},
      {"mpeg2_22k.mp3", 2, 3, 22050, 64, 1, 1}, {"mpeg25_11k.mp3", 3, 3, 11025, 32, 1, 1},
      {"mono.mp3", 1, 3, 44100, 64, 3, 1},      {"crc.mp3", 1, 3, 44100, 128, 1, 0},
      {"mpeg2_crc.mp3", 2, 3, 22050, 64, 1, 0}, {"layer2.mp3", 1, 2, 44100, 128, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    MpegAudio reader;
    reader.OnReadError = [](const MpegAudioInfo&) {
      ADD_FAILURE() << "read error";
      return MpegAudio::kIgnore;
    };
    reader.SetFileName(Fixture(row.file));
    const MpegAudioInfo& d = reader.Data();
    EXPECT_EQ(d.Version, row.version);
    EXPECT_EQ(d.Layer, row.layer);
    EXPECT_EQ(d.SampleRate, row.sampleRate);
    EXPECT_EQ(d.BitRate, row.bitRate);
    EXPECT_EQ(d.Mode, row.mode);
    EXPECT_EQ(d.ProtectionBit, row.protectionBit);
    EXPECT_EQ(d.FileLength, static_cast<std::int64_t>(std::filesystem::file_size(Fixture(row.file))));
    EXPECT_EQ(d.Duration, d.FileLength * 8 / (row.bitRate * 1000));
    EXPECT_EQ(d.FrameLength,
              MpegAudio::CalcFrameLength(row.version, row.layer, row.sampleRate, row.bitRate, d.Padding));
    EXPECT_EQ(reader.FirstFramePos(), 0);
    EXPECT_NE(d.FileDate, 0);
    EXPECT_EQ(d.FileName, Fixture(row.file));
    // No ID3v1 tag: the title is the file name, the queries give the defaults.
    EXPECT_FALSE(reader.HasTag());
    EXPECT_EQ(d.Title, row.file);
    EXPECT_EQ(reader.GetTitle(), "Unknown Title");
    EXPECT_EQ(reader.GetArtist(), "Unknown Artist");
  }
}

TEST(ReadData, FrameLengthsOfTheFixtures) {
  MpegAudio reader;
  reader.SetFileName(Fixture("mpeg2_22k.mp3"));
  EXPECT_EQ(reader.Data().FrameLength, 208 + reader.Data().Padding);
  reader.SetFileName(Fixture("cbr128_plain.mp3"));
  EXPECT_EQ(reader.Data().FrameLength, 417 + reader.Data().Padding);
  EXPECT_EQ(reader.ModeText(), "Joint-Stereo");
  EXPECT_EQ(reader.LayerText(), "III");
  EXPECT_EQ(MpegAudio::VersionText[reader.Data().Version], "1.0");
}

TEST(ReadData, XingHeaderGivesAverageAndPlayTime) {
  MpegAudio reader;
  EXPECT_EQ(reader.ReadData(), -1); // nothing named yet: not found
  reader.SetFileName(Fixture("vbr_xing.mp3"));
  const MpegAudioInfo& d = reader.Data();
  // The Xing header of this mono file counts 116 frames; ffprobe plays 3.03 s.
  EXPECT_EQ(d.BitRate, -1);
  EXPECT_EQ(d.Duration, 3);
  EXPECT_EQ(d.FrameLength, 21792 / 116);
  EXPECT_EQ(d.Mode, 3);
}

TEST(ReadData, XingHeaderOfAnMpeg2File) {
  MpegAudio reader;
  reader.SetFileName(Fixture("vbr_mpeg2_xing.mp3"));
  const MpegAudioInfo& d = reader.Data();
  // Xing at offset 13 (MPEG-2 mono) counts 117 frames of 576 samples at
  // 22050 Hz: 3.056 s, as ffprobe plays it.
  EXPECT_EQ(d.Version, 2);
  EXPECT_EQ(d.BitRate, -1);
  EXPECT_EQ(d.Duration, 3);
  EXPECT_EQ(d.FrameLength, 13184 / 117);
}

TEST(ReadData, XingWithoutFrameCountFails) {
  Bytes data = Load(Fixture("vbr_xing.mp3"));
  ASSERT_EQ(std::memcmp(data.data() + 21, "Xing", 4), 0);
  data[21 + 7] &= 0xFE; // clear flag bit 0 (frame count present)
  ScratchDir dir;
  MpegAudio reader;
  int asked = 0;
  reader.OnReadError = [&](const MpegAudioInfo& record) {
    ++asked;
    EXPECT_EQ(record.BitRate, -1);
    return MpegAudio::kIgnore;
  };
  reader.SetFileName(dir.Write("noframes.mp3", data));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(reader.ReadData(), MpegAudio::kIgnore);
}

TEST(ReadData, Id3v1Tags) {
  MpegAudio reader;
  reader.SetFileName(Fixture("id3v1.mp3"));
  const MpegAudioInfo& d = reader.Data();
  ASSERT_TRUE(reader.HasTag());
  EXPECT_EQ(d.Tag, "TAG");
  EXPECT_EQ(d.Title, "Song Title");
  EXPECT_EQ(d.Artist, "The Artist");
  EXPECT_EQ(d.Album, "An Album");
  EXPECT_EQ(d.Year, "2003");
  // The comment fills all 30 bytes, so the "track" is its last byte.
  EXPECT_EQ(d.Comment, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");
  EXPECT_EQ(d.Track, '4');
  EXPECT_EQ(d.Genre, 17);
  EXPECT_EQ(reader.GetTitle(), "Song Title");
  EXPECT_EQ(reader.GetArtist(), "The Artist");

  reader.SetFileName(Fixture("id3v11.mp3"));
  EXPECT_EQ(reader.Data().Comment, "Short comment");
  EXPECT_EQ(reader.Data().Track, 7);
  EXPECT_EQ(reader.Data().Album, "An Album");
}

TEST(ReadData, Id3v1TextEncodings) {
  MpegAudio reader;
  reader.SetFileName(Fixture("id3v1_utf8.mp3"));
  EXPECT_EQ(reader.Data().Title, "Caf\u00e9 \u2013 \u00dcn\u00efcode");
  EXPECT_EQ(reader.Data().Artist, "\u00d8rsted");
  EXPECT_EQ(reader.Data().Year, "1999");
  EXPECT_EQ(reader.Data().Genre, 255);
  reader.SetFileName(Fixture("id3v1_latin1.mp3"));
  EXPECT_EQ(reader.Data().Title, "Caf\u00e9 M\u00fcller");
  EXPECT_EQ(reader.Data().Artist, "\u00d8rsted");
}

TEST(ReadData, SearchRunsThroughAnId3v2Tag) {
  MpegAudio reader;
  reader.SetFileName(Fixture("id3v2_big.mp3"));
  // ID3v2 size 00 01 1D 20 (syncsafe) = 20128, plus the 10-byte header.
  EXPECT_EQ(reader.FirstFramePos(), 20138);
  EXPECT_EQ(reader.Data().BitRate, 128);
  EXPECT_TRUE(reader.HasTag());
  EXPECT_EQ(reader.Data().Title, "Tagged");
  EXPECT_EQ(reader.Data().Artist, "Both Tags");
}

TEST(ReadData, TinyFiles) {
  ScratchDir dir;
  MpegAudio reader;
  int asked = 0;
  reader.OnReadError = [&](const MpegAudioInfo&) { return ++asked, MpegAudio::kIgnore; };

  // Five bytes or less: success with an empty record and no question.
  reader.SetFileName(dir.Write("five.mp3", {0xFF, 0xFB, 0x90, 0x64, 0x00}));
  EXPECT_EQ(reader.ReadData(), 0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(reader.Data().Title, "[notag]");
  EXPECT_EQ(reader.Data().FileLength, 0);
  EXPECT_EQ(reader.Data().FileDate, 0);
  EXPECT_EQ(reader.Data().Genre, 255);
  EXPECT_EQ(reader.Data().Year, "    ");

  // A frame pair in a file shorter than 129 bytes: no tag is looked for.
  Bytes pair(100, 0);
  const std::uint8_t header[4] = {0xFF, 0xFF, 0x10, 0x00}; // MPEG-1 Layer I, 32 kbit/s: 32 bytes
  std::memcpy(pair.data(), header, 4);
  std::memcpy(pair.data() + 32, header, 4);
  reader.SetFileName(dir.Write("pair.mp3", pair));
  EXPECT_EQ(reader.ReadData(), 0);
  EXPECT_EQ(reader.Data().Layer, 1);
  EXPECT_EQ(reader.Data().FrameLength, 32);
  EXPECT_EQ(reader.Data().Title, "[notag]");
  EXPECT_EQ(asked, 0);
}

TEST(ReadData, SearchResumesOneByteAfterAHeaderWithoutSuccessor) {
  // A valid header at 0 whose successor (417 bytes on) is not a header, and a
  // valid pair from byte 3 on, overlapping the first header.
  Bytes data(3000, 0);
  const std::uint8_t bytes[7] = {0xFF, 0xFB, 0x90, 0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(data.data(), bytes, 7);
  const std::uint8_t next[4] = {0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(data.data() + 3 + 417, next, 4);
  ScratchDir dir;
  MpegAudio reader;
  reader.SetFileName(dir.Write("overlap.mp3", data));
  EXPECT_EQ(reader.ReadData(), 0);
  EXPECT_EQ(reader.FirstFramePos(), 3);
  EXPECT_EQ(reader.Data().Mode, 1);
}

TEST(ReadData, MissingFile) {
  ScratchDir dir;
  MpegAudio reader;
  std::vector<std::string> asked;
  reader.OnReadError = [&](const MpegAudioInfo& record) {
    asked.push_back(record.Title);
    return MpegAudio::kCancel;
  };
  reader.SetFileName(dir.Path() / "x.mp3");
  EXPECT_EQ(reader.Data().Title, "[not found: x.mp3]");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "[not found: x.mp3]");
  EXPECT_EQ(reader.ReadData(), MpegAudio::kCancel);

  // Without a handler the failure comes back as it is.
  MpegAudio plain;
  plain.SetFileName(dir.Path() / "x.mp3");
  EXPECT_EQ(plain.ReadData(), -1);
  // A long name is cut to the 30 characters of the field.
  plain.SetFileName(dir.Path() / "a-very-long-file-name-that-goes-on.mp3");
  EXPECT_EQ(plain.Data().Title, "[not found: a-very-long-file-n");
}

TEST(ReadData, RetryRepeatsTheRead) {
  ScratchDir dir;
  const auto path = dir.Path() / "late.mp3";
  MpegAudio reader;
  int asked = 0;
  reader.OnReadError = [&](const MpegAudioInfo&) {
    // The file turns up while the question is open; the retry finds it.
    if (++asked == 1) {
      std::filesystem::copy_file(Fixture("cbr128_plain.mp3"), path);
      return MpegAudio::kRetry;
    }
    return MpegAudio::kIgnore;
  };
  reader.SetFileName(path);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(reader.Data().BitRate, 128);
  EXPECT_EQ(reader.Data().Title, "late.mp3");
}

TEST(ReadData, UnreadableFilesGiveTheErrorCode) {
  ScratchDir dir;
  MpegAudio reader;
  reader.SetFileName(dir.Path());
  EXPECT_EQ(reader.ReadData(), EISDIR);
  int asked = 0;
  reader.OnReadError = [&](const MpegAudioInfo&) { return ++asked, MpegAudio::kIgnore; };
  EXPECT_EQ(reader.ReadData(), MpegAudio::kIgnore);
  EXPECT_EQ(asked, 1);
}

// Content that is plainly no MPEG audio is judged as such: no question to ask.
TEST(ReadData, GarbageHasNoFramePair) {
  MpegAudio reader;
  int asked = 0;
  reader.OnReadError = [&](const MpegAudioInfo&) { return ++asked, MpegAudio::kIgnore; };
  reader.SetFileName(Fixture("garbage.mp3"));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(reader.Data().Stream.NotAudio.empty());
  EXPECT_EQ(reader.Data().Version, 0);
  EXPECT_EQ(reader.Data().BitRate, 0);
  EXPECT_EQ(reader.Data().FileLength, 4096);
  EXPECT_EQ(reader.FirstFramePos(), 4097);
}

// The plain byte-by-byte search, written out as the definition: the first
// position whose four bytes decode to a valid header with a valid successor,
// and how often the events ran on the way.
struct PlainSearch {
  std::int64_t firstFramePos = -1;
  int events = 0;
};

PlainSearch SearchByteByByte(const Bytes& file) {
  PlainSearch out;
  MpegAudioInfo data = FileRecord(static_cast<std::int64_t>(file.size()));
  const auto word = [&](std::size_t at) {
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) | (std::uint32_t{file[at + 2]} << 8) |
           file[at + 3];
  };
  std::size_t pos = 4;
  std::uint32_t header = word(0);
  for (;;) {
    while (!MpegAudio::DecodeHeader(header, data)) {
      if (pos >= file.size()) return out;
      header = (header << 8) | file[pos++];
      if (pos % 300 == 0) ++out.events;
    }
    const std::size_t first = pos - 4;
    const std::size_t next = first + data.FrameLength;
    if (next + 4 > file.size()) return out; // the inputs below never come this close
    MpegAudioInfo second = FileRecord(static_cast<std::int64_t>(file.size()));
    if (MpegAudio::DecodeHeader(word(next), second)) {
      out.firstFramePos = static_cast<std::int64_t>(first);
      return out;
    }
    pos = first + 1;
    header = word(pos);
    pos += 4;
  }
}

TEST(ReadData, BufferedSearchMatchesTheByteByByteSearch) {
  // Noise full of 0xFF bytes and false headers, long stretches without any,
  // and a real stream behind them.
  const Bytes stream = Load(Fixture("cbr128_plain.mp3"));
  ScratchDir dir;
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Bytes file = mpegtest::RandomBytes(200000 + seed * 997, seed);
    if (seed % 3 == 0) std::fill(file.begin() + 1000, file.begin() + 150000, 0);
    if (seed % 4 == 0) {
      for (std::size_t i = 0; i < file.size(); i += 5) file[i] = 0xFF;
    }
    file.insert(file.end(), stream.begin(), stream.end());
    const PlainSearch expected = SearchByteByByte(file);
    ASSERT_GE(expected.firstFramePos, 0);

    MpegAudio reader;
    int events = 0;
    reader.ProcessEvents = [&] { ++events; };
    reader.SetFileName(dir.Write("noise.mp3", file));
    EXPECT_EQ(reader.FirstFramePos(), expected.firstFramePos);
    EXPECT_EQ(events, expected.events);
  }
}

TEST(ReadData, EventsRunEveryThreeHundredBytes) {
  Bytes file(3000, 0);
  const Bytes stream = Load(Fixture("cbr128_plain.mp3"));
  file.insert(file.end(), stream.begin(), stream.end());
  ScratchDir dir;
  MpegAudio reader;
  int events = 0;
  reader.ProcessEvents = [&] { ++events; };
  reader.SetFileName(dir.Write("zeros.mp3", file));
  // The search stops with position 3004, having passed 300, 600, ..., 3000.
  EXPECT_EQ(reader.FirstFramePos(), 3000);
  EXPECT_EQ(events, 10);
}

TEST(ReadData, SurvivesEveryTruncationAndGarbage) {
  const Bytes full = Load(Fixture("mpeg25_11k.mp3"));
  // MPEG-2.5 Layer III, 32 kbit/s, 11025 Hz: 72000 * 32 / 11025 = 208 bytes.
  const std::size_t firstLength = 208 + ((full[2] >> 1) & 1);
  ScratchDir dir;
  MpegAudio reader;
  const auto path = dir.Path() / "cut.mp3";
  for (std::size_t length = 0; length <= full.size(); ++length) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(full.data()), static_cast<std::streamsize>(length));
    }
    reader.SetFileName(path);
    const int result = reader.ReadData();
    // A new file each time: truncating one in place makes the file system
    // flush it, which is slow.
    std::filesystem::remove(path);
    ASSERT_TRUE(result == 0 || result == -1) << length;
    // The pair is found once the second header is whole; five bytes or less
    // are not searched at all.
    EXPECT_EQ(result == 0, length <= 5 || length >= firstLength + 4) << length;
    if (result == 0 && length > 5) {
      EXPECT_EQ(reader.Data().Version, 3) << length;
    }
  }
  for (unsigned seed = 100; seed < 140; ++seed) {
    reader.SetFileName(dir.Write("noise.mp3", mpegtest::RandomBytes(64 + seed * 13, seed)));
    const int result = reader.ReadData();
    EXPECT_TRUE(result == 0 || result == -1);
  }
}

} // namespace

TEST(ReadData, XingPlayTimeRoundsHalfToEven) {
  // MPEG-1 Layer III, 128 kbit/s, 32 kHz, single channel: 576-byte frames. The
  // Xing header of the first frame counts 125 frames of 1152 samples, exactly
  // 4.5 s, which rounds to the even 4.
  const Bytes header = {0xFF, 0xFB, 0x98, 0xC0};
  Bytes data(3 * 576, 0);
  for (std::size_t frame = 0; frame < 3; ++frame) std::copy(header.begin(), header.end(), data.begin() + frame * 576);
  const Bytes xing = {'X', 'i', 'n', 'g', 0, 0, 0, 1, 0, 0, 0, 125};
  std::copy(xing.begin(), xing.end(), data.begin() + 4 + 17);
  ScratchDir dir;
  MpegAudio reader;
  reader.SetFileName(dir.Write("tie.mp3", data));
  EXPECT_EQ(reader.Data().SampleRate, 32000);
  EXPECT_EQ(reader.Data().BitRate, -1);
  EXPECT_EQ(reader.Data().Duration, 4);
}
