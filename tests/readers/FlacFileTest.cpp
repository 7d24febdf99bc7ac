// The FLAC reader, its damage check and its comment save, against files made by
// the reference encoder (tests/fixtures/flac/make_fixtures.sh) and read back by
// independent readers: metaflac, `flac -t` and mutagen.

#include "readers/FlacCheck.h"
#include "readers/FlacFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

namespace fs = std::filesystem;
using oggtest::Bytes;
using oggtest::Quoted;
using oggtest::ReadAll;
using oggtest::Run;
using oggtest::WriteAll;

fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "flac" / name; }

class Scratch {
public:
  Scratch() {
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("sorvanto-flac-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_path);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  fs::path Copy(const std::string& fixture) const {
    const fs::path target = m_path / fixture;
    fs::copy_file(Fixture(fixture), target, fs::copy_options::overwrite_existing);
    return target;
  }
  const fs::path& Path() const { return m_path; }

private:
  fs::path m_path;
};

bool HaveFlacTools() { return fs::exists("/usr/bin/flac") && fs::exists("/usr/bin/metaflac"); }

#define REQUIRE_FLAC_TOOLS() \
  if (!HaveFlacTools()) GTEST_SKIP() << "flac and metaflac are needed (scripts/deps.sh --tests)"
#define REQUIRE_MUTAGEN() \
  if (!oggtest::HaveMutagen()) GTEST_SKIP() << "mutagen is needed (scripts/deps.sh --tests)"

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Metaflac(const std::string& option, const fs::path& file) {
  return Trim(Run("/usr/bin/metaflac " + option + " " + Quoted(file)).Output);
}

bool FlacTestPasses(const fs::path& file) { return Run("/usr/bin/flac -t -s " + Quoted(file)).Status == 0; }

// What mutagen reads from a FLAC file: every comment as "NAME=value" in order,
// then one line per picture (type, MIME type, data length), then the stream info.
std::string MutagenView(const fs::path& file) {
  const std::string script =
      "import sys\n"
      "from mutagen.flac import FLAC\n"
      "f = FLAC(sys.argv[1])\n"
      "for k, v in f.tags: print(k + '=' + v)\n"
      "for p in f.pictures: print('picture', p.type, p.mime, len(p.data))\n"
      "print('info', f.info.sample_rate, f.info.channels, f.info.total_samples)\n";
  return Run("/usr/bin/python3 -c " + Quoted(script) + " " + Quoted(file)).Output;
}

// Where the audio begins: behind the block flagged last.
std::size_t AudioStartOf(const Bytes& data, std::size_t markerAt = 0) {
  std::size_t pos = markerAt + 4;
  for (;;) {
    const bool last = (data[pos] & 0x80) != 0;
    pos += 4 + ((std::size_t{data[pos + 1]} << 16) | (std::size_t{data[pos + 2]} << 8) | data[pos + 3]);
    if (last) return pos;
  }
}

// The header position of the first block of a kind.
std::size_t BlockAt(const Bytes& data, std::uint8_t kind) {
  for (std::size_t pos = 4;;) {
    if ((data[pos] & 0x7F) == kind) return pos;
    pos += 4 + ((std::size_t{data[pos + 1]} << 16) | (std::size_t{data[pos + 2]} << 8) | data[pos + 3]);
  }
}

TEST(FlacFileRead, FactsAndCommentsAsTheEncoderToolsSeeThem) {
  REQUIRE_FLAC_TOOLS();
  FlacFile flac;
  const fs::path file = Fixture("tagged.flac");
  ASSERT_TRUE(flac.ReadFromFile(file));
  EXPECT_EQ(flac.NotAudio, "");
  EXPECT_EQ(flac.Incomplete, "");
  EXPECT_EQ(std::to_string(flac.SampleRate), Metaflac("--show-sample-rate", file));
  EXPECT_EQ(std::to_string(flac.Channels), Metaflac("--show-channels", file));
  EXPECT_EQ(std::to_string(flac.BitsPerSample), Metaflac("--show-bps", file));
  EXPECT_EQ(std::to_string(flac.TotalSamples), Metaflac("--show-total-samples", file));
  EXPECT_EQ(flac.TotalSamples, 1152u * 40);
  EXPECT_DOUBLE_EQ(flac.GetDuration(), 46080.0 / 44100.0);
  // The real average: audio bytes over the duration.
  const Bytes data = ReadAll(file);
  const auto audio = static_cast<double>(data.size() - AudioStartOf(data));
  EXPECT_EQ(flac.AudioStart, static_cast<std::int64_t>(AudioStartOf(data)));
  EXPECT_EQ(flac.GetBitRate(), static_cast<int>(std::nearbyint(audio * 8 / (46080.0 / 44100.0) / 1000)));
  EXPECT_GT(flac.GetBitRate(), 300); // lossless: far above any lossy limit
  EXPECT_EQ(flac.ChannelModeText(), "Stereo");
  EXPECT_EQ(flac.Title, "Song Title");
  EXPECT_EQ(flac.Artist, "Second Band"); // the last of two, as the Ogg reader takes it
  EXPECT_EQ(flac.Album, "Album");
  EXPECT_EQ(flac.Track, 5);
  EXPECT_EQ(flac.Date, "2003");
  EXPECT_EQ(flac.Genre, "Rock");
  EXPECT_EQ(flac.Comment, "a comment");
  EXPECT_NE(flac.Vendor.find("libFLAC"), std::string::npos);
}

// Each fixture: is it a FLAC stream, and is it whole?
TEST(FlacFileRead, NotAudioAndIncompleteByFixture) {
  struct Case {
    const char* File;
    bool Read;
    const char* NotAudio;
    const char* Incomplete; // a part of the text; "" for none
  };
  const Case cases[] = {
      {"tagged.flac", true, "", ""},
      {"nopad.flac", true, "", ""},
      {"id3front.flac", true, "", ""},
      {"damaged.flac", true, "", ""}, // damaged, but whole
      {"md5wrong.flac", true, "", ""},
      {"cut.flac", true, "", "the file ends inside the FLAC frame at byte "},
      {"halfframes.flac", true, "", "STREAMINFO counts 46080 samples; the frames in the file end at sample 23040"},
      {"junk.flac", false, "no FLAC stream", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    FlacFile flac;
    EXPECT_EQ(flac.ReadFromFile(Fixture(c.File)), c.Read);
    EXPECT_EQ(flac.NotAudio, c.NotAudio);
    if (*c.Incomplete == '\0')
      EXPECT_EQ(flac.Incomplete, "");
    else
      EXPECT_NE(flac.Incomplete.find(c.Incomplete), std::string::npos) << flac.Incomplete;
  }
  FlacFile empty;
  EXPECT_FALSE(empty.ReadFromBuffer({}));
  EXPECT_EQ(empty.NotAudio, "empty file");
}

TEST(FlacFileRead, AnId3v2TagInFrontIsSkipped) {
  FlacFile flac;
  ASSERT_TRUE(flac.ReadFromFile(Fixture("id3front.flac")));
  EXPECT_GT(flac.ID3v2Size, 10);
  EXPECT_EQ(flac.Title, "No Padding");
  EXPECT_EQ(flac.TotalSamples, 46080u);
}

// Every cut of a good file reads inside its bytes: no crash, no read past the
// end (the buffer reader has no bytes beyond them), the same facts from a file
// and from memory, and a cut file is never taken as whole.
TEST(FlacFileRead, EveryTruncationIsNotAudioOrIncomplete) {
  const Bytes whole = ReadAll(Fixture("tagged.flac"));
  const std::size_t audioStart = AudioStartOf(whole);
  Scratch scratch;
  const fs::path file = scratch.Path() / "cut.flac";
  std::vector<std::size_t> cuts;
  for (std::size_t n = 0; n < audioStart + 64; n += 3) cuts.push_back(n);
  for (std::size_t n = audioStart + 64; n < whole.size(); n += 611) cuts.push_back(n);
  for (std::size_t n = whole.size() - 40; n < whole.size(); ++n) cuts.push_back(n);
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    FlacFile fromMemory;
    fromMemory.ReadFromBuffer(part);
    EXPECT_TRUE(!fromMemory.NotAudio.empty() || !fromMemory.Incomplete.empty());
    if (cut > audioStart) {
      EXPECT_EQ(fromMemory.NotAudio, "");
      EXPECT_EQ(fromMemory.TotalSamples, 46080u);
    }
    if (cut % 9 == 0 || cut > whole.size() - 40) {
      WriteAll(file, part);
      FlacFile fromFile;
      fromFile.ReadFromFile(file);
      EXPECT_EQ(fromFile.NotAudio, fromMemory.NotAudio);
      EXPECT_EQ(fromFile.Incomplete, fromMemory.Incomplete);
      EXPECT_EQ(fromFile.Title, fromMemory.Title);
    }
  }
}

// Sizes that point past the end, and blocks that never end the chain.
TEST(FlacFileRead, HostileBlockSizesStayInsideTheBytes) {
  const Bytes whole = ReadAll(Fixture("tagged.flac"));
  const std::size_t comments = BlockAt(whole, FlacBlock::kVorbisComment);
  struct Case {
    const char* Name;
    std::function<void(Bytes&)> Edit;
  };
  const Case cases[] = {
      {"comment length past the end", [comments](Bytes& d) { d[comments + 1] = 0xFF; }},
      {"STREAMINFO of another length", [](Bytes& d) { d[4 + 3] = 33; }},
      {"no block flagged last",
       [](Bytes& d) {
         for (std::size_t pos = 4;;) {
           const bool last = (d[pos] & 0x80) != 0;
           d[pos] &= 0x7F;
           if (last) break;
           pos += 4 + ((std::size_t{d[pos + 1]} << 16) | (std::size_t{d[pos + 2]} << 8) | d[pos + 3]);
         }
       }},
      {"vendor length huge", [comments](Bytes& d) { d[comments + 4 + 3] = 0x7F; }},
      {"comment count huge",
       [comments](Bytes& d) {
         const std::size_t vendor = comments + 4;
         const std::size_t len = d[vendor] | (std::size_t{d[vendor + 1]} << 8);
         d[vendor + 4 + len + 3] = 0xFF;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes data = whole;
    c.Edit(data);
    FlacFile flac;
    flac.ReadFromBuffer(data);
    EXPECT_TRUE(flac.Title.size() < data.size());
  }
}

TEST(FlacCheckTest, DamageMd5AndJunkAsFlacTestFindsThem) {
  REQUIRE_FLAC_TOOLS();
  struct Case {
    const char* File;
    bool Damaged;
    bool FlacTestPasses;
    bool Md5Mismatch;
    const char* ReportHas;
  };
  const Case cases[] = {
      {"tagged.flac", false, true, false, "40 frames, 0 damaged, 0 damaged stretches; damaged bytes 0 of "},
      {"id3front.flac", false, true, false, "40 frames, 0 damaged"},
      {"damaged.flac", true, false, true, "frame CRC-16 mismatch"},
      {"md5wrong.flac", true, false, true, "though every frame's CRC-16 holds"},
      {"junk.flac", false, false, false, "No FLAC stream with whole metadata: not checked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    std::vector<std::string> report;
    FlacCheck check(&report);
    check.CheckFile(Fixture(c.File));
    std::string text;
    for (const auto& line : report) text += line + "\n";
    EXPECT_EQ(check.Damaged(), c.Damaged) << text;
    EXPECT_EQ(FlacTestPasses(Fixture(c.File)), c.FlacTestPasses);
    EXPECT_EQ(check.Md5Mismatch(), c.Md5Mismatch) << text;
    EXPECT_NE(text.find(c.ReportHas), std::string::npos) << text;
  }
}

TEST(FlacCheckTest, OneFlippedByteDamagesAboutOneFrame) {
  std::vector<std::string> report;
  FlacCheck check(&report);
  const std::int32_t result = check.CheckFile(Fixture("damaged.flac"));
  std::string text;
  for (const auto& line : report) text += line + "\n";
  EXPECT_EQ(check.Frames(), 40u) << text;
  // The byte flipped in the middle of the audio (make_fixtures.sh) lies in the
  // 22nd frame: that frame alone is damaged, a fortieth of the stream.
  EXPECT_EQ(check.DamagedFrames(), 1u) << text;
  const std::int64_t frame = check.AudioBytes() / 40;
  EXPECT_GE(check.DamagedBytes(), frame / 2) << text;
  EXPECT_LE(check.DamagedBytes(), 2 * frame) << text;
  EXPECT_EQ(result, check.DamagedBytes() * 10000 / check.AudioBytes());
  // The report says where: the frame number and its bytes.
  const Bytes data = ReadAll(Fixture("damaged.flac"));
  const std::size_t start = AudioStartOf(data);
  const std::size_t flipped = start + (data.size() - start) / 2;
  EXPECT_NE(text.find("Frame 22 (from sample 24192) at bytes 31381 to 32537: frame CRC-16 mismatch"), std::string::npos)
      << text;
  EXPECT_GT(flipped, 31381u);
  EXPECT_LT(flipped, 32537u);
  EXPECT_THROW(check.CheckFile(Fixture("missing.flac")), std::system_error);
}

// The save: changed names replace the first comment of their name; every other
// comment, the picture and the audio stay; the file still tests sound.
TEST(FlacFileSave, ChangedNamesOnlyEverythingElseKept) {
  REQUIRE_FLAC_TOOLS();
  REQUIRE_MUTAGEN();
  for (const char* fixture : {"tagged.flac", "nopad.flac", "id3front.flac"}) {
    SCOPED_TRACE(fixture);
    Scratch scratch;
    const fs::path file = scratch.Copy(fixture);
    const Bytes before = ReadAll(file);
    const std::string viewBefore = MutagenView(file);
    FlacFile flac;
    ASSERT_TRUE(flac.ReadFromFile(file));
    flac.Title = "Новое имя";
    flac.Artist = "Band";
    flac.Track = 7;
    ASSERT_TRUE(flac.SaveTag(file));

    const Bytes after = ReadAll(file);
    EXPECT_TRUE(FlacTestPasses(file));
    // The audio byte for byte.
    const std::size_t marker = static_cast<std::size_t>(flac.ID3v2Size);
    const std::size_t oldAudio = AudioStartOf(before, marker);
    const std::size_t newAudio = AudioStartOf(after, marker);
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(oldAudio), before.end(),
                           after.begin() + static_cast<std::ptrdiff_t>(newAudio), after.end()));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(marker + 4), after.begin()));
    // The padding took the difference where there was one.
    if (std::string(fixture) == "tagged.flac") {
      EXPECT_EQ(after.size(), before.size());
    }
    if (std::string(fixture) == "nopad.flac") {
      EXPECT_GT(after.size(), before.size());
    }

    const std::string view = MutagenView(file);
    if (std::string(fixture) == "tagged.flac") {
      EXPECT_EQ(view,
                "TITLE=Новое имя\n"
                "ARTIST=Band\n"
                "ALBUM=Album\n"
                "TRACKNUMBER=7\n"
                "DATE=2003\n"
                "GENRE=Rock\n"
                "COMMENT=a comment\n"
                "REPLAYGAIN_TRACK_GAIN=-3.21 dB\n"
                "MUSICBRAINZ_TRACKID=5b1e4a0c-2d3f-4e5a-8b6c-7d8e9f0a1b2c\n"
                "picture 3 image/png 73\n"
                "info 44100 2 46080\n")
          << view;
    } else {
      EXPECT_EQ(view, "TITLE=Новое имя\nARTIST=Band\nTRACKNUMBER=7\ninfo 44100 2 46080\n") << view;
    }
    FlacFile reread;
    ASSERT_TRUE(reread.ReadFromFile(file));
    EXPECT_EQ(reread.Title, "Новое имя");
    EXPECT_EQ(reread.Track, 7);
    EXPECT_EQ(reread.Incomplete, "");
    (void)viewBefore;
  }
}

TEST(FlacFileSave, AFileWithoutCommentBlockGetsOne) {
  REQUIRE_FLAC_TOOLS();
  REQUIRE_MUTAGEN();
  Scratch scratch;
  const fs::path file = scratch.Copy("nopad.flac");
  ASSERT_EQ(
      oggtest::Run("/usr/bin/metaflac --remove --block-type=VORBIS_COMMENT --dont-use-padding " + Quoted(file)).Status,
      0);
  FlacFile flac;
  ASSERT_TRUE(flac.ReadFromFile(file));
  EXPECT_EQ(flac.Title, "");
  flac.Title = "Title";
  flac.Artist = "Artist";
  ASSERT_TRUE(flac.SaveTag(file));
  EXPECT_TRUE(FlacTestPasses(file));
  EXPECT_EQ(MutagenView(file), "TITLE=Title\nARTIST=Artist\ninfo 44100 2 46080\n");
  EXPECT_EQ(Metaflac("--show-vendor-tag", file), "Sorvanto");
}

// The region a save replaces, put back, gives the file byte for byte: after a
// save in place (padding) and after a rebuild (no padding).
TEST(FlacFileSave, RestoringTheOldMetadataGivesTheFileBack) {
  for (const char* fixture : {"tagged.flac", "nopad.flac", "id3front.flac"}) {
    SCOPED_TRACE(fixture);
    Scratch scratch;
    const fs::path file = scratch.Copy(fixture);
    const Bytes before = ReadAll(file);
    const auto region = FlacFile::ReadMetadata(file);
    ASSERT_TRUE(region);
    FlacFile flac;
    ASSERT_TRUE(flac.ReadFromFile(file));
    EXPECT_EQ(region->Position, flac.ID3v2Size + 4);
    flac.Title = std::string(300, 'x');
    flac.Album = "Another Album";
    ASSERT_TRUE(flac.SaveTag(file));
    ASSERT_NE(ReadAll(file), before);
    std::string why;
    ASSERT_TRUE(FlacFile::RestoreMetadata(file, region->Position, region->Bytes, &why)) << why;
    EXPECT_EQ(ReadAll(file), before);
    // Bytes that are no whole region are refused, and the file stays.
    Bytes broken = region->Bytes;
    broken.resize(broken.size() - 1);
    EXPECT_FALSE(FlacFile::RestoreMetadata(file, region->Position, broken, &why));
    EXPECT_EQ(why, "the stored FLAC metadata is not whole");
    EXPECT_FALSE(FlacFile::RestoreMetadata(file, region->Position + 1, region->Bytes, &why));
    EXPECT_EQ(ReadAll(file), before);
  }
}

TEST(FlacFileSave, NothingChangedWritesNothing) {
  Scratch scratch;
  const fs::path file = scratch.Copy("tagged.flac");
  const auto time = fs::last_write_time(file);
  const Bytes before = ReadAll(file);
  FlacFile flac;
  ASSERT_TRUE(flac.ReadFromFile(file));
  flac.Artist = "Second Band"; // as read
  ASSERT_TRUE(flac.SaveTag(file));
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_EQ(fs::last_write_time(file), time);
  // A file that is no FLAC stream is not written.
  const fs::path junk = scratch.Copy("junk.flac");
  FlacFile other;
  other.Title = "x";
  EXPECT_FALSE(other.SaveTag(junk));
  EXPECT_EQ(ReadAll(junk), ReadAll(Fixture("junk.flac")));
}

} // namespace
