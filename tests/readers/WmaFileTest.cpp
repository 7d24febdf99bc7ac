#include "readers/AsfGuids.h"
#include "readers/WmaFile.h"

#include <gtest/gtest.h>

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

fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "wma" / name; }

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

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class ScratchFile {
public:
  ScratchFile() {
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("sorvanto-wma-" + std::to_string(rd()) + std::to_string(rd()) + ".wma");
  }
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }

private:
  fs::path m_path;
};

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

TEST(AsfGuids, StoredInMixedEndianLayout) {
  const AsfGuid header{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  EXPECT_EQ(kAsfHeaderObject, header);
  const Bytes file = ReadAll(Fixture("mono.wma"));
  EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
}

class WmaStreamFacts : public ::testing::TestWithParam<std::string> {};

TEST_P(WmaStreamFacts, MatchFfprobe) {
  const auto facts = FfprobeFacts(GetParam());
  WmaFile wma;
  ASSERT_TRUE(wma.ReadFromFile(Fixture(GetParam() + ".wma")));
  EXPECT_EQ(wma.SampleRate, std::stoi(facts.at("sample_rate")));
  EXPECT_EQ(wma.Channels, std::stoi(facts.at("channels")));
  EXPECT_EQ(wma.BitRate, std::stoi(facts.at("bit_rate")) / 1000);
  EXPECT_EQ(wma.FileSize, std::stoll(facts.at("size")));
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

TEST(WmaFile, StreamsOutsideTheLimitsLeaveTheFieldsEmpty) {
  WmaFile wma;
  EXPECT_TRUE(wma.ReadFromFile(Fixture("maxrate.wma")));
  ExpectEmpty(wma);

  WmaHeaderData data;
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
  const Row rows[] = {
      {"max rate 319999", [](WmaHeaderData& d) { d.MaxBitRate = 319999; }, true},
      {"max rate 320000", [](WmaHeaderData& d) { d.MaxBitRate = 320000; }, false},
      {"max rate 0", [](WmaHeaderData& d) { d.MaxBitRate = 0; }, false},
      {"max rate negative", [](WmaHeaderData& d) { d.MaxBitRate = -5; }, false},
      {"mono", [](WmaHeaderData& d) { d.Channels = 1; }, true},
      {"no channels", [](WmaHeaderData& d) { d.Channels = 0; }, false},
      {"six channels", [](WmaHeaderData& d) { d.Channels = 6; }, false},
      {"8000 Hz", [](WmaHeaderData& d) { d.SampleRate = 8000; }, true},
      {"7999 Hz", [](WmaHeaderData& d) { d.SampleRate = 7999; }, false},
      {"96000 Hz", [](WmaHeaderData& d) { d.SampleRate = 96000; }, true},
      {"96001 Hz", [](WmaHeaderData& d) { d.SampleRate = 96001; }, false},
      {"byte rate 39999", [](WmaHeaderData& d) { d.ByteRate = 39999; }, true},
      {"byte rate 40000", [](WmaHeaderData& d) { d.ByteRate = 40000; }, false},
      {"byte rate 0", [](WmaHeaderData& d) { d.ByteRate = 0; }, false},
  };
  for (const Row& row : rows) {
    WmaHeaderData edited = data;
    row.edit(edited);
    EXPECT_EQ(WmaFile::IsValidStream(edited), row.valid) << row.what;
  }
}

TEST(WmaFile, NotAsfAndMissingFiles) {
  ScratchFile scratch;
  WriteAll(scratch.Path(), Bytes(4000, 0x20));
  WmaFile wma;
  wma.Title = "stale";
  EXPECT_TRUE(wma.ReadFromFile(scratch.Path()));
  ExpectEmpty(wma);
  EXPECT_FALSE(wma.ReadFromFile(Fixture("missing.wma")));
  EXPECT_FALSE(wma.ReadFromFile(fs::path(SORVANTO_FIXTURES) / "wma")); // a folder
  WriteAll(scratch.Path(), Bytes{});
  EXPECT_FALSE(wma.ReadFromFile(scratch.Path())); // not even a GUID to read
}

TEST(WmaFile, TrackTexts) {
  struct Row {
    const char* text;
    int track;
  };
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
  for (std::size_t length = whole.size() + 1; length-- > 0;) {
    fs::resize_file(scratch.Path(), length);
    WmaFile wma;
    const bool read = wma.ReadFromFile(scratch.Path());
    if (read && wma.SampleRate != 0) {
      EXPECT_EQ(wma.Title, full.Title) << length;
    }
    if (!read) {
      ExpectEmpty(wma);
    }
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
    for (int i = 0; i < 8; ++i) data[16 + random() % 1500] = static_cast<std::uint8_t>(random());
    WriteAll(scratch.Path(), data);
    WmaFile wma;
    (void)wma.ReadFromFile(scratch.Path());
  }
  // A header claiming four billion objects of size zero ends at once.
  Bytes zeroSized(whole.begin(), whole.begin() + 30);
  zeroSized[24] = zeroSized[25] = zeroSized[26] = zeroSized[27] = 0xFF;
  const Bytes object(24, 0);
  zeroSized.insert(zeroSized.end(), object.begin(), object.end());
  WriteAll(scratch.Path(), zeroSized);
  WmaFile wma;
  EXPECT_TRUE(wma.ReadFromFile(scratch.Path()));
}

} // namespace
