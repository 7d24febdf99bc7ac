/*
 * Checks how WmaFile reads ASF audio files. The expected values come from fixture files, from the
 * facts that ffprobe and mutagen recorded beside them, and from hand-built content. Each test
 * makes a WmaFile, calls ReadFromFile on a fixture or on a scratch copy, and compares its public
 * fields with the expected values: stream facts, tag texts, and the NotAudio and Incomplete reason
 * texts. The static helpers IsValidStream and TrackFromText are tested directly with tables of
 * edited inputs. The truncation and garbage tests rewrite one temporary file again and again, so
 * its ScratchFile must outlive every read of that path.
 */
#include "readers/AsfGuids.h"
#include "readers/WmaFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Fixtures sit in the wma subfolder of the SORVANTO_FIXTURES root. Nothing here checks that the
// named file exists; a missing one shows up later as an empty read.
fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "wma" / name; }

// Parses a stem.ffprobe.txt fixture into key/value pairs, splitting each line at its first '=' so
// that a value may itself hold '='. Lines without '=' are skipped, and a repeated key keeps its
// first value because emplace does not overwrite. A missing file gives an empty map, and the later
// facts.at throws, which fails the test.
std::map<std::string, std::string> FfprobeFacts(const std::string& stem) {
  std::map<std::string, std::string> facts;
  std::ifstream in(Fixture(stem + ".ffprobe.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) facts.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return facts;
}

// Reads the whole file as bytes through istreambuf_iterator. A file that cannot be opened gives an
// empty vector rather than an error.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& data) {
  // Truncating before the write keeps a shorter payload from leaving the tail of an earlier,
  // longer one at the same scratch path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Owns a randomly named path in the temporary folder and deletes the file there when destroyed. It
// never creates the file itself; WriteAll does that.
class ScratchFile {
public:
  ScratchFile() {
    std::random_device rd;
    // Two random_device draws joined as decimal text make a clash with another test process's
    // scratch file unlikely.
    m_path = fs::temp_directory_path() / ("sorvanto-wma-" + std::to_string(rd()) + std::to_string(rd()) + ".wma");
  }
  ~ScratchFile() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the file was never written
    // or is already gone.
    fs::remove(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

private:
  fs::path m_path;
};

// The state of a WmaFile that read nothing usable: every number zero, every text empty and the
// channel mode Unknown. NotAudio and Incomplete are left out so that callers check them on their
// own.
void ExpectEmpty(const WmaFile& wma) {
  EXPECT_EQ(wma.FileSize, 0);
  EXPECT_EQ(wma.Channels, 0);
  EXPECT_EQ(wma.SampleRate, 0);
  EXPECT_EQ(wma.BitRate, 0);
  EXPECT_EQ(wma.Title, "");
  EXPECT_EQ(wma.Artist, "");
  EXPECT_EQ(wma.Album, "");
  EXPECT_EQ(wma.Track, 0);
  EXPECT_EQ(wma.Year, "");
  EXPECT_EQ(wma.Genre, "");
  EXPECT_EQ(wma.Comment, "");
  EXPECT_EQ(wma.ChannelModeText(), "Unknown");
}

// The header GUID is compared with the 16 raw bytes that open the mono fixture, so
// kAsfHeaderObject must hold the on-disk byte order, not the textual order of the GUID.
TEST(AsfGuids, StoredInMixedEndianLayout) {
  const AsfGuid header{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  EXPECT_EQ(kAsfHeaderObject, header);
  const Bytes file = ReadAll(Fixture("mono.wma"));
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

// Parameterised by fixture stem; each stem names both a .wma file and its .ffprobe.txt facts.
class WmaStreamFacts : public ::testing::TestWithParam<std::string> {};

TEST_P(WmaStreamFacts, MatchFfprobe) {
  const auto facts = FfprobeFacts(GetParam());
  WmaFile wma;
  ASSERT_TRUE(wma.ReadFromFile(Fixture(GetParam() + ".wma")));
  EXPECT_EQ(wma.SampleRate, std::stoi(facts.at("sample_rate")));
  EXPECT_EQ(wma.Channels, std::stoi(facts.at("channels")));
  // ffprobe reports bits per second while BitRate is in kbit/s. The fact is divided by 1000 with
  // integer truncation, so 128000 gives 128.
  EXPECT_EQ(wma.BitRate, std::stoi(facts.at("bit_rate")) / 1000);
  EXPECT_EQ(wma.FileSize, std::stoll(facts.at("size")));
  // The expected mode comes from the channel count: "1" means Mono, and any other count is
  // expected as Stereo. So these fixtures must be mono or stereo.
  EXPECT_EQ(wma.ChannelModeText(), facts.at("channels") == "1" ? "Mono" : "Stereo");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WmaStreamFacts,
                         ::testing::Values("tagged", "mono", "longtitle", "descriptors", "dword-track"));

TEST(WmaFile, TextsOfATaggedFile) {
  const auto facts = FfprobeFacts("tagged");
  WmaFile wma;
  ASSERT_TRUE(wma.ReadFromFile(Fixture("tagged.wma")));
  EXPECT_EQ(wma.SampleRate, 44100);
  EXPECT_EQ(wma.Channels, 2);
  EXPECT_EQ(wma.BitRate, 128); // 16,000 bytes per second
  EXPECT_EQ(wma.ChannelModeText(), "Stereo");
  EXPECT_EQ(wma.Title, facts.at("TAG:title"));
  // Besides matching ffprobe, the title is pinned to a literal that mixes Cyrillic, CJK and a
  // character outside the Basic Multilingual Plane. The UTF-16 text, surrogate pair included, must
  // therefore come out as correct UTF-8.
  EXPECT_EQ(wma.Title, "Заголовок – 标题 🎷");
  EXPECT_EQ(wma.Artist, facts.at("TAG:artist"));
  EXPECT_EQ(wma.Album, facts.at("TAG:album"));
  EXPECT_EQ(wma.Genre, facts.at("TAG:genre"));
  EXPECT_EQ(wma.Year, facts.at("TAG:WM/Year"));
  EXPECT_EQ(wma.Comment, facts.at("TAG:WM/Description"));
  EXPECT_EQ(wma.Track, std::stoi(facts.at("TAG:WM/Track")));
}

TEST(WmaFile, TitlesAreCutTo250Characters) {
  WmaFile wma;
  ASSERT_TRUE(wma.ReadFromFile(Fixture("longtitle.wma")));
  // The fixture itself holds a 300-character title, so the 250-character result shows a cut made
  // by the reader, not by the file.
  EXPECT_EQ(FfprobeFacts("longtitle").at("TAG:title").size(), 300u);
  EXPECT_EQ(wma.Title, std::string(250, 'T'));
  EXPECT_EQ(wma.Artist, "Long"); // the text behind the cut one is read where it lies
}

TEST(WmaFile, OnlyStringDescriptorsNamedWmTrackGiveTheTrack) {
  WmaFile wma;
  ASSERT_TRUE(wma.ReadFromFile(Fixture("descriptors.wma")));
  EXPECT_EQ(wma.Album, "First Album");
  EXPECT_EQ(wma.Track, 4);

  WmaFile dword;
  ASSERT_TRUE(dword.ReadFromFile(Fixture("dword-track.wma")));
  // In dword-track.wma the track descriptor is not a string, so Track stays 0. Every other tag
  // text must still equal the tagged fixture's, so skipping that descriptor does not disturb the
  // others.
  EXPECT_EQ(dword.Track, 0);
  WmaFile tagged;
  ASSERT_TRUE(tagged.ReadFromFile(Fixture("tagged.wma")));
  EXPECT_EQ(dword.Title, tagged.Title);
  EXPECT_EQ(dword.Artist, tagged.Artist);
  EXPECT_EQ(dword.Album, tagged.Album);
  EXPECT_EQ(dword.Year, tagged.Year);
  EXPECT_EQ(dword.Genre, tagged.Genre);
  EXPECT_EQ(dword.Comment, tagged.Comment);
}

// Every WMA codec up to 7.1 channels and 96 kHz is a stream; the byte rate may
// reach that of 32-bit PCM. A maximum bit rate of 320000 (once refused) is an
// ordinary stream of WMA 9 Pro.
TEST(WmaFile, StreamsOutsideTheLimitsLeaveTheFieldsEmpty) {
  WmaFile wma;
  EXPECT_TRUE(wma.ReadFromFile(Fixture("maxrate.wma")));
  EXPECT_EQ(wma.SampleRate, 22050);

  // A baseline stream description that passes. Each row below edits one field of a copy, so each
  // verdict depends on that field alone.
  WmaHeaderData data;
  data.HasAudio = true;
  data.MaxBitRate = 128000;
  data.Channels = 2;
  data.SampleRate = 44100;
  data.ByteRate = 16000;
  EXPECT_TRUE(WmaFile::IsValidStream(data));
  struct Row {
    const char* what;
    void (*edit)(WmaHeaderData&);
    bool valid;
  };
  // The rows pin the bounds: 1 to 8 channels, 8000 to 96000 Hz and a positive maximum bit rate.
  // The byte rate must run from above 0 up to 32-bit stereo PCM at 44100 Hz, that is 44100 * 2 * 4
  // = 352800 bytes per second.
  const Row rows[] = {
      {"no audio stream", [](WmaHeaderData& d) { d.HasAudio = false; }, false},
      {"max rate 320000", [](WmaHeaderData& d) { d.MaxBitRate = 320000; }, true},
      {"max rate 0", [](WmaHeaderData& d) { d.MaxBitRate = 0; }, false},
      {"max rate negative", [](WmaHeaderData& d) { d.MaxBitRate = -5; }, false},
      {"mono", [](WmaHeaderData& d) { d.Channels = 1; }, true},
      {"no channels", [](WmaHeaderData& d) { d.Channels = 0; }, false},
      {"six channels", [](WmaHeaderData& d) { d.Channels = 6; }, true},
      {"eight channels", [](WmaHeaderData& d) { d.Channels = 8; }, true},
      {"nine channels", [](WmaHeaderData& d) { d.Channels = 9; }, false},
      {"8000 Hz", [](WmaHeaderData& d) { d.SampleRate = 8000; }, true},
      {"7999 Hz", [](WmaHeaderData& d) { d.SampleRate = 7999; }, false},
      {"96000 Hz", [](WmaHeaderData& d) { d.SampleRate = 96000; }, true},
      {"96001 Hz", [](WmaHeaderData& d) { d.SampleRate = 96001; }, false},
      {"lossless byte rate", [](WmaHeaderData& d) { d.ByteRate = 110250; }, true},
      {"32-bit PCM byte rate", [](WmaHeaderData& d) { d.ByteRate = 44100 * 2 * 4; }, true},
      {"above 32-bit PCM", [](WmaHeaderData& d) { d.ByteRate = 44100 * 2 * 4 + 1; }, false},
      {"byte rate 0", [](WmaHeaderData& d) { d.ByteRate = 0; }, false},
  };
  for (const Row& row : rows) {
    // Copying the baseline for each row keeps one row's edit from leaking into the next.
    WmaHeaderData edited = data;
    row.edit(edited);
    EXPECT_EQ(WmaFile::IsValidStream(edited), row.valid) << row.what;
  }
}

// Every audio codec's facts, from the audio stream alone, against mutagen's
// reading of the header (ffprobe cannot open the patched codecs).
struct CodecCase {
  const char* stem;
  // The expected value of WmaFile::CodecId for this fixture.
  std::uint16_t codec;
};

class WmaCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(WmaCodecs, AudioStreamFactsMatchMutagen) {
  const std::string stem = GetParam().stem;
  // Reads the stem.mutagen.txt facts inline. Unlike FfprobeFacts, a repeated key keeps its last
  // value here, since operator[] overwrites.
  std::map<std::string, std::string> facts;
  {
    std::ifstream in(Fixture(stem + ".mutagen.txt"));
    std::string line;
    while (std::getline(in, line))
      if (const auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Stops at once on a missing or empty facts file, which would otherwise surface as an exception
  // from at().
  ASSERT_FALSE(facts.empty());
  WmaFile wma;
  ASSERT_TRUE(wma.ReadFromFile(Fixture(stem + ".wma")));
  EXPECT_EQ(wma.CodecId, GetParam().codec);
  EXPECT_EQ(wma.SampleRate, std::stoi(facts.at("sample_rate")));
  EXPECT_EQ(wma.Channels, std::stoi(facts.at("channels")));
  // mutagen's bitrate is in bits per second and is cut to kbit/s by integer division.
  EXPECT_EQ(wma.BitRate, std::stoi(facts.at("bitrate")) / 1000);
  // Both durations are floating-point, so they are compared within a millionth of a second rather
  // than exactly.
  EXPECT_NEAR(wma.Duration, std::stod(facts.at("length")), 1e-6);
  // FileSize is checked against the file system, not a facts file, so it must be the size on disk.
  EXPECT_EQ(wma.FileSize, static_cast<std::int64_t>(fs::file_size(Fixture(stem + ".wma"))));
  EXPECT_EQ(wma.NotAudio, "");
  EXPECT_EQ(wma.Incomplete, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WmaCodecs,
                         ::testing::Values(CodecCase{"wmav1", 0x0160}, CodecCase{"video-first", 0x0161},
                                           CodecCase{"pro", 0x0162}, CodecCase{"lossless", 0x0163},
                                           CodecCase{"voice", 0x000A}, CodecCase{"multichannel", 0x0162}),
                         [](const auto& test) {
                           std::string name = test.param.stem;
                           // gtest test names allow only letters, digits and underscores, so the
                           // hyphen in "video-first" is removed.
                           std::erase(name, '-');
                           return name;
                         });

TEST(WmaFile, TheMultichannelStreamKeepsItsTagsAndHeaderGrowth) {
  WmaFile multi;
  ASSERT_TRUE(multi.ReadFromFile(Fixture("multichannel.wma")));
  EXPECT_EQ(multi.Channels, 6);
  // Six channels have no named mode, so ChannelModeText gives Unknown even though the stream is
  // valid.
  EXPECT_EQ(multi.ChannelModeText(), "Unknown");
  WmaFile tagged;
  ASSERT_TRUE(tagged.ReadFromFile(Fixture("tagged.wma")));
  EXPECT_EQ(multi.Title, tagged.Title);
  EXPECT_EQ(multi.Track, tagged.Track);
  // The multichannel file is pinned to exactly 12 bytes more than tagged.wma.
  EXPECT_EQ(multi.FileSize, tagged.FileSize + 12);
}

// Content that is not an ASF file with an audio stream, and files cut short.
struct WmaContentCase {
  const char* name;
  Bytes (*make)();
  // The expected NotAudio text; empty when the content is an ASF audio file.
  const char* notAudio;
  // The expected Incomplete text, which quotes the byte counts it compares.
  const char* incomplete;
};

Bytes Tagged() { return ReadAll(Fixture("tagged.wma")); }
// Keeps only the first length bytes of the tagged fixture. resize would pad a larger length with
// zeros, so callers pass lengths below its size.
Bytes TaggedCut(std::size_t length) {
  Bytes data = Tagged();
  data.resize(length);
  return data;
}

class WmaContent : public ::testing::TestWithParam<WmaContentCase> {};

TEST_P(WmaContent, ReasonsWithFigures) {
  ScratchFile scratch;
  WriteAll(scratch.Path(), GetParam().make());
  WmaFile wma;
  (void)wma.ReadFromFile(scratch.Path());
  EXPECT_EQ(wma.NotAudio, GetParam().notAudio);
  EXPECT_EQ(wma.Incomplete, GetParam().incomplete);
}

// The cut cases pin the figures of tagged.wma: its header objects take 824 bytes and its file
// properties give 10474 bytes. A cut to 5237 bytes, half of that, is reported. A file 7274 bytes
// long, exactly one 3200-byte packet short, is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmaContent,
    ::testing::Values(WmaContentCase{"Empty", [] { return Bytes{}; }, "empty file", ""},
                      WmaContentCase{"RandomBytes",
                                     [] {
                                       // A fixed seed gives the same bytes on every run, so the
                                       // verdict is reproducible.
                                       std::mt19937 random(21);
                                       Bytes data(200000);
                                       for (auto& b : data) b = static_cast<std::uint8_t>(random());
                                       return data;
                                     },
                                     "no ASF audio stream", ""},
                      WmaContentCase{"Text",
                                     [] {
                                       const std::string text = "<html>404</html>";
                                       return Bytes(text.begin(), text.end());
                                     },
                                     "no ASF audio stream", ""},
                      // The stream type of the only stream made a command stream.
                      WmaContentCase{"OnlyACommandStream",
                                     [] {
                                       // Overwrites the first audio-media GUID found with another
                                       // stream-type GUID. The header stays well formed but holds
                                       // no audio stream.
                                       Bytes data = Tagged();
                                       const auto at = std::search(data.begin(), data.end(), kAsfAudioMedia.begin(),
                                                                   kAsfAudioMedia.end());
                                       constexpr AsfGuid command =
                                           MakeAsfGuid("{59DACFC0-59E6-11D0-A3AC-00A0C90348F6}");
                                       std::copy(command.begin(), command.end(), at);
                                       return data;
                                     },
                                     "no ASF audio stream", ""},
                      WmaContentCase{"CutInTheHeader", [] { return TaggedCut(100); }, "",
                                     "the ASF header takes 824 bytes, the file holds 100"},
                      WmaContentCase{"CutInTheMiddle", [] { return TaggedCut(5237); }, "",
                                     "the ASF data ends at byte 10474, the file holds 5237"},
                      WmaContentCase{"CutBehindTheHeader", [] { return TaggedCut(824); }, "",
                                     "the ASF file properties give 10474 bytes, the file holds 824"},
                      // Less than one data packet (3200 bytes) missing is not clearly a cut.
                      WmaContentCase{"LastPacketShort", [] { return TaggedCut(10474 - 3200); }, "", ""},
                      WmaContentCase{"Whole", [] { return Tagged(); }, "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// One reader object is reused for several reads, so each ReadFromFile must reset its fields first.
// The stale title must go, and the NotAudio text from the previous read must be cleared when the
// next file cannot be opened.
TEST(WmaFile, NotAsfAndMissingFiles) {
  ScratchFile scratch;
  WriteAll(scratch.Path(), Bytes(4000, 0x20));
  WmaFile wma;
  wma.Title = "stale";
  // Content that opens but is not ASF still returns true; only the reason text says it is not
  // audio.
  EXPECT_TRUE(wma.ReadFromFile(scratch.Path()));
  ExpectEmpty(wma);
  EXPECT_EQ(wma.NotAudio, "no ASF audio stream");
  EXPECT_FALSE(wma.ReadFromFile(Fixture("missing.wma")));
  EXPECT_EQ(wma.NotAudio, "");                                         // not opened: nothing said of its content
  EXPECT_FALSE(wma.ReadFromFile(fs::path(SORVANTO_FIXTURES) / "wma")); // a folder
  WriteAll(scratch.Path(), Bytes{});
  EXPECT_FALSE(wma.ReadFromFile(scratch.Path())); // not even a GUID to read
  EXPECT_EQ(wma.NotAudio, "empty file");
}

TEST(WmaFile, TrackTexts) {
  struct Row {
    const char* text;
    int track;
  };
  // TrackFromText accepts only plain decimal digits that fit in int, leading zeros included. A
  // slash total, a sign, letters, empty text and anything above 2147483647 give 0.
  const Row rows[] = {{"4", 4},
                      {"04", 4},
                      {"", 0},
                      {"4/12", 0},
                      {"x", 0},
                      {"-3", 0},
                      {"2147483647", 2147483647},
                      {"2147483648", 0},
                      {"99999999999999999999", 0}};
  for (const Row& row : rows) EXPECT_EQ(WmaFile::TrackFromText(row.text), row.track) << row.text;
}

// Every cut of a file: false while the cut falls inside the header objects (a
// read runs past the end), true once they are whole; never a crash.
TEST(WmaFile, EveryTruncationLength) {
  const Bytes whole = ReadAll(Fixture("tagged.wma"));
  ScratchFile scratch;
  WriteAll(scratch.Path(), whole);
  WmaFile full;
  ASSERT_TRUE(full.ReadFromFile(scratch.Path()));
  bool sawTrue = false;
  // Counts down with a post-decrement in the condition, so length is whole.size() on the first
  // pass and 0 on the last, and the unsigned value never wraps.
  for (std::size_t length = whole.size() + 1; length-- > 0;) {
    // The one scratch file is shrunk in place on each pass instead of being rewritten.
    fs::resize_file(scratch.Path(), length);
    WmaFile wma;
    const bool read = wma.ReadFromFile(scratch.Path());
    // A successful read that found a stream must carry the full title. A true result without a
    // sample rate is accepted with no check on its texts.
    if (read && wma.SampleRate != 0) {
      EXPECT_EQ(wma.Title, full.Title) << length;
    }
    if (!read) {
      ExpectEmpty(wma);
    }
    // sawTrue records only the result for the whole file, which is the first length visited.
    if (length == whole.size()) sawTrue = read;
  }
  EXPECT_TRUE(sawTrue);
}

// Garbage sizes and counts: never a crash, a read outside the file or a hang.
TEST(WmaFile, GarbageInTheHeader) {
  const Bytes whole = ReadAll(Fixture("tagged.wma"));
  ScratchFile scratch;
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    Bytes data = whole;
    // Overwrites eight random bytes at offsets 16 to 1515. This leaves the header GUID intact, so
    // the file still looks like ASF and the garbage lands in object sizes and counts.
    for (int i = 0; i < 8; ++i) data[16 + random() % 1500] = static_cast<std::uint8_t>(random());
    WriteAll(scratch.Path(), data);
    WmaFile wma;
    (void)wma.ReadFromFile(scratch.Path());
  }
  // A header claiming four billion objects of size zero ends at once.
  Bytes zeroSized(whole.begin(), whole.begin() + 30);
  // Bytes 24 to 27 of the 30-byte ASF header object are its object count, set here to 0xFFFFFFFF.
  // One zeroed 24-byte object with size zero follows. The read must return true quickly, so a zero
  // object size has to end the walk instead of looping on the same offset.
  zeroSized[24] = zeroSized[25] = zeroSized[26] = zeroSized[27] = 0xFF;
  const Bytes object(24, 0);
  zeroSized.insert(zeroSized.end(), object.begin(), object.end());
  WriteAll(scratch.Path(), zeroSized);
  WmaFile wma;
  EXPECT_TRUE(wma.ReadFromFile(scratch.Path()));
}

} // namespace
