// Checks against independent tools. Tags written by mutagen's mid3v2, mutagen's
// API and the id3v2 program (and crafted byte by byte from the ID3v2 documents)
// are loaded by Sorvanto; tags Sorvanto writes are read back by mutagen, which
// also recomputes every CRC-32. The expected texts are those the fixture script
// gave the tools.

#include "id3v2/Id3v2Tag.h"

#include "id3v2/Id3v2TagTestUtil.h"
#include "id3v2/MutagenCheck.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace tagtest;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(SORVANTO_FIXTURES) / "id3v2";

Bytes Audio() { return ReadAll(kFixtures / "plain.mp3"); }

std::string Text(Id3v2Tag& tag, std::string_view id) {
  const DecodedText text = tag.GetTextFrame(id);
  EXPECT_EQ(text.Result, 0) << id;
  return text.Text;
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct FixtureCase {
  const char* File;
  std::uint8_t Version;
  std::vector<std::pair<std::string, std::string>> Texts; // frame ID, text
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.File; }

class IndependentFixture : public ::testing::TestWithParam<FixtureCase> {};

// Every fixture loads cleanly with the texts the tools were given, and its tag
// ends where the audio begins.
TEST_P(IndependentFixture, LoadsWithTheTextsTheToolWrote) {
  const FixtureCase& c = GetParam();
  Id3v2Tag tag;
  const fs::path path = kFixtures / c.File;
  ASSERT_EQ(tag.LoadFromFile(path, 0), 0);
  EXPECT_EQ(tag.Version(), c.Version);
  for (const auto& [id, text] : c.Texts) EXPECT_EQ(Text(tag, id), text) << id;
  const Bytes file = ReadAll(path);
  EXPECT_EQ(Bytes(file.begin() + 10 + tag.TagSize(), file.end()), Audio());
}

// A terminator written by the tool stays as the last character of an
// ISO-8859-1 or UTF-8 text, as GetTextFrame defines it: mutagen and mid3v2 write
// one, id3lib and the crafted tags do not. UTF-16 texts never keep it.
using std::string_literals::operator""s;

INSTANTIATE_TEST_SUITE_P(
    Id3v2Tag, IndependentFixture,
    ::testing::Values(
        FixtureCase{"id3v2-v23-latin1.mp3",
                    3,
                    {{"TPE1", "Kino"},
                     {"TIT2", "Gruppa krovi"},
                     {"TALB", "Caf\xC3\xA9"},
                     {"TYER", "1988"},
                     {"TRCK", "1/8"},
                     {"TCON", "(17)"}}},
        FixtureCase{"mid3v2-v24-utf8.mp3",
                    4,
                    {{"TIT2", "Halo\0"s},
                     {"TPE1", "Beyonc\xC3\xA9\0"s},
                     {"TRCK", "3/12\0"s},
                     {"TALB", "Сплин\0"s},
                     {"TDRC", "2008\0"s},
                     {"TCON", "Pop\0"s}}},
        FixtureCase{
            "mutagen-v23-latin1-utf16.mp3",
            3,
            {{"TIT2", "Caf\xC3\xA9 au lait\0"s}, {"TPE1", "Сплин"}, {"TRCK", "7\0"s}, {"TALB", "Beyonc\xC3\xA9\0"s}}},
        FixtureCase{"mutagen-v24-encodings.mp3",
                    4,
                    {{"TIT2", "Beyonc\xC3\xA9\0"s}, {"TPE1", "Сплин"}, {"TALB", "Сплин"}, {"TCON", "Рок\0"s}}},
        FixtureCase{"crafted-v23-unsync.mp3",
                    3,
                    {{"TIT2",
                      "\xC3\xBF\xC3\xA0\xC3\xBF\xC3\xBF \xC3\x9C"
                      "ber"},
                     {"TPE1", "Sorvanto"}}},
        FixtureCase{"crafted-v24-unsync.mp3",
                    4,
                    {{"TIT2",
                      "\xC3\xBF\xC3\xA0\xC3\xBF\xC3\xBF \xC3\x9C"
                      "ber"},
                     {"TPE1", "Сплин"}}},
        FixtureCase{
            "crafted-v23-compressed.mp3", 3, {{"TIT2", Repeat("Compressed title, ", 8)}, {"TPE1", "Plain artist"}}},
        FixtureCase{
            "crafted-v24-compressed.mp3",
            4,
            {{"TIT2", Repeat("Сплин — Выхода нет, ", 6)}, {"TALB", "Beyonc\xC3\xA9"}, {"TPE1", "Plain artist"}}},
        FixtureCase{"crafted-v23-crc.mp3", 3, {{"TIT2", "CRC title"}, {"TPE1", "CRC artist"}}},
        FixtureCase{"crafted-v24-crc.mp3", 4, {{"TIT2", "CRC title ✓"}, {"TPE1", "CRC artist"}}}),
    [](const auto& row) {
      std::string name = row.param.File;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(Id3v2TagIndependent, CrcAndBinaryFramesOfCraftedTags) {
  Id3v2Tag tag;
  // The CRC values mutagen's check recomputed from the frames.
  ASSERT_EQ(tag.LoadFromFile(kFixtures / "crafted-v23-crc.mp3", 0), 0);
  EXPECT_TRUE(tag.CRCPresent());
  EXPECT_EQ(tag.CRC(), 1419239950u);
  ASSERT_EQ(tag.LoadFromFile(kFixtures / "crafted-v24-crc.mp3", 0), 0);
  EXPECT_EQ(tag.CRC(), 1403511349u);

  // PRIV data ending in 0xFF, unsynchronised by the tag (v2.3) and by the frame
  // with mutagen's extra 0x00 after a final 0xFF (v2.4).
  const Bytes priv =
      Cat({tagtest::Text("sorvanto@example"), Bytes{0, 0xFF, 0x00, 0xFF, 0xE0, 0xFF, 0xFF, 0x00, 0x41, 0xFF}});
  for (const char* file : {"crafted-v23-unsync.mp3", "crafted-v24-unsync.mp3"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(tag.LoadFromFile(kFixtures / file, 0), 0);
    ASSERT_EQ(tag.Frames().ID(2), "PRIV");
    tag.Frames().DeunsyncFrame(2);
    EXPECT_EQ(tag.Frames().Data(2), priv);
  }
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// An expectation for check_with_mutagen.py: version and text frames in order.
struct Expect {
  int Version = 3;
  std::vector<std::tuple<std::string, std::string, int>> Frames; // ID, text, encoding
  std::string Extra;                                             // more frames, as JSON
  std::string Json() const {
    std::ostringstream out;
    out << "{\"version\": " << Version << ", \"frames\": [";
    for (std::size_t i = 0; i < Frames.size(); ++i) {
      const auto& [id, text, encoding] = Frames[i];
      out << (i ? ", " : "") << "{\"id\": \"" << id << "\", \"text\": [" << JsonText(text)
          << "], \"encoding\": " << encoding << "}";
    }
    out << Extra << "]}";
    return out.str();
  }
};

// Sorvanto writes a fixture in every form it offers; mutagen must read back the
// frames and texts, and every CRC must match the frames; the audio after the
// tag must be plain.mp3, byte for byte, and the file exactly tag plus audio.
TEST(Id3v2TagIndependent, MutagenReadsWhatSorvantoWrites) {
  SORVANTO_REQUIRE_MUTAGEN();
  TempDir dir;
  const Bytes audio = Audio();
  std::vector<mutagencheck::Job> jobs;
  const std::string nonLatin = "Сплин — Выхода нет";
  const std::string latin = "Caf\xC3\xA9 au lait";
  const std::string priv = R"(, {"id": "PRIV", "owner": "sorvanto@example", "data_hex": "ff00ffe0ffff0041ff"})";

  struct Variant {
    const char* Name;
    const char* Source;
    int Version;
    bool Unsync, Compress, Crc, Grow, Shrink;
  };
  const Variant variants[] = {
      {"v3-plain", "mutagen-v23-latin1-utf16.mp3", 3, false, false, false, false, false},
      {"v4-plain", "mid3v2-v24-utf8.mp3", 4, false, false, false, false, false},
      {"v3-unsync", "crafted-v23-unsync.mp3", 3, true, false, false, false, false},
      {"v4-unsync", "crafted-v24-unsync.mp3", 4, true, false, false, false, false},
      {"v3-compressed", "crafted-v23-compressed.mp3", 3, false, true, false, false, false},
      {"v4-compressed", "crafted-v24-compressed.mp3", 4, false, true, false, false, false},
      {"v3-crc", "crafted-v23-crc.mp3", 3, false, false, true, false, false},
      {"v4-crc", "crafted-v24-crc.mp3", 4, false, false, true, false, false},
      {"v3-all", "crafted-v23-unsync.mp3", 3, true, true, true, true, false},
      {"v4-all", "crafted-v24-unsync.mp3", 4, true, true, true, true, false},
      {"v3-grown", "id3v2-v23-latin1.mp3", 3, false, false, false, true, false},
      {"v4-shrunk", "mid3v2-v24-utf8.mp3", 4, false, false, false, false, true},
      {"v3-to-v4", "mutagen-v23-latin1-utf16.mp3", 4, false, false, false, false, false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.Name);
    const fs::path path = dir / (std::string(v.Name) + ".mp3");
    fs::copy_file(kFixtures / v.Source, path);
    Id3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path, 0), 0);
    // Keep only PRIV frames of the source; the rest is ours.
    for (std::uint32_t i = tag.Frames().Count(); i >= 1; --i) {
      if (tag.Frames().ID(i) != "PRIV") tag.Frames().DeleteFrame(i);
    }
    const bool hasPriv = tag.Frames().Count() > 0;
    const std::string big = v.Grow ? std::string(9000, 'g') : "";
    tag.SetTextFrame("TIT2", nonLatin);
    tag.SetTextFrame("TPE1", latin + big);
    if (!v.Shrink) tag.SetTextFrame("TALB", "\xC3\xBF\xC3\xA0 Album");
    Id3v2Comment comment;
    comment.Language = "eng";
    comment.Text = "Automatically written by Sorvanto - Errors: 0.00%";
    ASSERT_EQ(tag.SetComment(comment, "", "None"), 0);
    for (std::uint32_t i = 1; i <= tag.Frames().Count(); ++i) {
      std::uint8_t wanted = tag.Frames().WantedFlags(i, 2);
      if (v.Compress) wanted |= FrameFlag::Compression;
      if (v.Unsync) wanted |= FrameFlag::Unsynchronisation;
      tag.Frames().SetWantedFlags(i, 2, wanted);
    }
    tag.SetCRCPresent(v.Crc);
    // With 512-byte blocks the realigned padding lets the file shrink.
    if (v.Shrink) tag.PaddingBlock = 512;
    const std::uintmax_t sizeBefore = fs::file_size(path);
    const std::uint16_t result = tag.SaveToFile("=", static_cast<std::uint8_t>(v.Version), 255, -1);
    ASSERT_EQ(result, 0);

    // A fresh object reads back what was written.
    Id3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(path, 0), 0);
    EXPECT_EQ(back.Version(), v.Version);
    EXPECT_EQ(Text(back, "TIT2"), nonLatin);
    EXPECT_EQ(Text(back, "TPE1"), latin + big);
    const Bytes file = ReadAll(path);
    EXPECT_EQ(file.size(), 10 + back.TagSize() + audio.size());
    EXPECT_EQ(file.size() % tag.PaddingBlock, 0u);
    if (v.Shrink) {
      EXPECT_LT(file.size(), sizeBefore);
    }
    if (v.Grow) {
      EXPECT_GT(file.size(), sizeBefore);
    }
    EXPECT_EQ(Bytes(file.begin() + 10 + back.TagSize(), file.end()), audio);
    if (v.Crc) {
      EXPECT_EQ(back.CRC(), tag.CRC());
    }

    Expect e;
    e.Version = v.Version;
    // Non-Latin text is UTF-16 when set in a version-3 tag (the source's
    // version), UTF-8 when set in a version-4 tag; UTF-16 stays valid in v2.4.
    const int unicode = std::string_view(v.Source).find("v24") != std::string_view::npos ? 3 : 1;
    if (hasPriv) e.Extra = priv;
    e.Frames = {{"TIT2", nonLatin, unicode}, {"TPE1", latin + big, 0}};
    if (!v.Shrink) e.Frames.emplace_back("TALB", "\xC3\xBF\xC3\xA0 Album", 0);
    // The PRIV frame kept from the source comes first, the comment last.
    std::string json = e.Json();
    const std::string comm =
        R"({"id": "COMM", "lang": "eng", "desc": "", "encoding": 0, "text": ["Automatically written by Sorvanto - Errors: 0.00%"]})";
    json.insert(json.size() - 2, ", " + comm);
    if (hasPriv) {
      // Move the PRIV expectation to the front, where the frame is.
      json.erase(json.find(priv), priv.size());
      json.insert(json.find("[") + 1, priv.substr(2) + ", ");
    }
    jobs.push_back({path, json});
  }
  const auto r = mutagencheck::RunMutagenBatch(jobs);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The write test of a real tool's file: copied, changed, saved with the
// engine's arguments, reopened in a fresh object.
TEST(Id3v2TagIndependent, RewritesAnId3libTagKeepingTheAudio) {
  TempDir dir;
  const fs::path path = dir / "song.mp3";
  fs::copy_file(kFixtures / "id3v2-v23-latin1.mp3", path);
  Id3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path, 0), 0);
  ASSERT_EQ(tag.Frames().Count(), 7u);
  EXPECT_EQ(tag.SetTextFrame("TIT2", "Звезда по имени Солнце"), 0);
  EXPECT_EQ(tag.SetTextFrame("TRCK", "2"), 0);
  Id3v2Comment comment;
  comment.Language = "ENG";
  comment.Text = "Automatically written by Sorvanto - Errors: 1.25%";
  EXPECT_EQ(tag.SetComment(comment, "", "None"), 0); // id3lib's comment has a description: one more
  ASSERT_EQ(tag.SaveToFile("=", 255, 255, -1), 0);

  Id3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(path, 0), 0);
  EXPECT_EQ(back.Version(), 3);
  EXPECT_EQ(back.Frames().Count(), 8u);
  EXPECT_EQ(Text(back, "TIT2"), "Звезда по имени Солнце");
  EXPECT_EQ(Text(back, "TPE1"), "Kino");
  EXPECT_EQ(Text(back, "TALB"), "Caf\xC3\xA9");
  EXPECT_EQ(Text(back, "TRCK"), "2");
  const Bytes file = ReadAll(path);
  // 6144 bytes before: the 1860-byte tag and 4284 of audio. The padding is
  // realigned: tag and audio fill the next multiple of 4096.
  EXPECT_EQ(file.size(), 8192u);
  EXPECT_EQ(Bytes(file.begin() + 10 + back.TagSize(), file.end()), Audio());

  if (!mutagencheck::MutagenAvailable()) GTEST_SKIP() << "/usr/bin/python3 with mutagen is needed for the rest";
  const auto r = mutagencheck::RunMutagenCheck(path, R"json({"version": 3, "frames": [
        {"id": "TPE1", "text": ["Kino"], "encoding": 0},
        {"id": "TIT2", "text": ["Звезда по имени Солнце"], "encoding": 1},
        {"id": "TALB", "text": ["Café"], "encoding": 0},
        {"id": "TYER", "text": ["1988"]},
        {"id": "TRCK", "text": ["2"], "encoding": 0},
        {"id": "TCON", "text": ["(17)"]},
        {"id": "COMM", "desc": "desc", "lang": "eng", "text": ["Comment text"]},
        {"id": "COMM", "desc": "", "lang": "ENG", "encoding": 0,
         "text": ["Automatically written by Sorvanto - Errors: 1.25%"]}]})json");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

} // namespace
