// What an Ogg reader says of the content: a Vorbis stream in valid pages, or
// not audio at all, or a stream the file cuts short.

#include "readers/OggVorbisFile.h"

#include "readers/OggTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace {

using namespace oggtest;

// Every fixture made by oggenc and mutagen, and the byte edits that keep their
// checksums whole, is a Vorbis stream, complete.
class OggWholeStreams : public ::testing::TestWithParam<std::string> {};

TEST_P(OggWholeStreams, AreAudioAndComplete) {
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(Fixture(GetParam())));
  EXPECT_EQ(ogg.NotAudio, "");
  EXPECT_EQ(ogg.Incomplete, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OggWholeStreams,
                         ::testing::Values("tagged.ogg", "unicode.ogg", "cover.ogg", "id3front.ogg", "mono22k.ogg",
                                           "hires96k.ogg", "surround.ogg", "trailing-garbage.ogg",
                                           "count-too-large.ogg", "no-framing.ogg", "latin1.ogg"));

// A page edited in place, its checksum made anew by the test's own CRC.
void Recrc(Bytes& data, const Page& page) {
  const std::size_t size = 27 + page.Lacing.size() + page.Body.size();
  Bytes bytes(data.begin() + static_cast<std::ptrdiff_t>(page.Offset),
              data.begin() + static_cast<std::ptrdiff_t>(page.Offset + size));
  bytes[22] = bytes[23] = bytes[24] = bytes[25] = 0;
  const std::uint32_t crc = Crc(bytes);
  for (std::size_t i = 0; i < 4; ++i) data[page.Offset + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

struct ContentCase {
  const char* name;
  std::function<Bytes()> make;
  const char* notAudio;
};

Bytes Tagged() { return ReadAll(Fixture("tagged.ogg")); }

class OggContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(OggContent, NotAudioGivesItsReason) {
  ScratchDir dir;
  const auto path = dir.Path() / "x.ogg";
  WriteAll(path, GetParam().make());
  OggVorbisFile ogg;
  (void)ogg.ReadFromFile(path);
  EXPECT_EQ(ogg.NotAudio, GetParam().notAudio);
  EXPECT_EQ(ogg.Incomplete, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, OggContent,
                         ::testing::Values(ContentCase{"Empty", [] { return Bytes{}; }, "empty file"},
                                           ContentCase{"Text",
                                                       [] {
                                                         const std::string text =
                                                             "<html><body>404 Not Found</body></html>\n";
                                                         return Bytes(text.begin(), text.end());
                                                       },
                                                       "no Ogg Vorbis stream"},
                                           ContentCase{"RandomBytes",
                                                       [] {
                                                         std::mt19937 random(7);
                                                         Bytes data(200000);
                                                         for (auto& b : data) b = static_cast<std::uint8_t>(random());
                                                         return data;
                                                       },
                                                       "no Ogg Vorbis stream"},
                                           ContentCase{"FirstPageChecksumWrong",
                                                       [] {
                                                         Bytes data = Tagged();
                                                         data[40] ^= 0x01; // inside the identification header
                                                         return data;
                                                       },
                                                       "no Ogg Vorbis stream"},
                                           ContentCase{"SecondPageChecksumWrong",
                                                       [] {
                                                         Bytes data = Tagged();
                                                         data[Pages(data)[1].Offset + 60] ^=
                                                             0x20; // inside the vendor string
                                                         return data;
                                                       },
                                                       "no Ogg Vorbis stream"},
                                           ContentCase{"PageVersionOne",
                                                       [] {
                                                         Bytes data = Tagged();
                                                         data[4] = 1;
                                                         Recrc(data, Pages(data)[0]);
                                                         return data;
                                                       },
                                                       "no Ogg Vorbis stream"},
                                           // Another codec's first packet in a valid page (checksum made anew).
                                           ContentCase{"NotVorbis",
                                                       [] {
                                                         Bytes data = Tagged();
                                                         const Page first = Pages(data)[0];
                                                         const std::string opus = "OpusHead";
                                                         std::copy(opus.begin(), opus.end(),
                                                                   data.begin() +
                                                                       static_cast<std::ptrdiff_t>(first.Offset + 28));
                                                         Recrc(data, first);
                                                         return data;
                                                       },
                                                       "no Ogg Vorbis stream"},
                                           ContentCase{"NoChannels",
                                                       [] {
                                                         Bytes data = Tagged();
                                                         const Page first = Pages(data)[0];
                                                         data[first.Offset + 28 + 11] = 0;
                                                         Recrc(data, first);
                                                         return data;
                                                       },
                                                       "no Ogg Vorbis stream"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Every cut of a file: a cut inside a page is incomplete, with the page's place
// and size; a cut at a page boundary is not (the rule needs a page cut in two),
// nor one that leaves less than a capture pattern of the next page, save those
// right behind the identification header; a file of less than a capture
// pattern is no stream at all.
TEST(OggContent, EveryCutInsideAPageIsIncomplete) {
  ScratchDir dir;
  const Bytes whole = Tagged();
  const auto pages = Pages(whole);
  ASSERT_GE(pages.size(), 3u);
  std::set<std::size_t> boundaries; // page starts behind the comment page's
  for (const Page& p : pages)
    if (p.Offset > pages[1].Offset) boundaries.insert(p.Offset);
  const auto path = dir.Path() / "cut.ogg";
  WriteAll(path, whole);
  for (std::size_t length = whole.size(); length-- > 0;) {
    std::filesystem::resize_file(path, length);
    OggVorbisFile ogg;
    (void)ogg.ReadFromFile(path);
    SCOPED_TRACE(length);
    if (length == 0) {
      EXPECT_EQ(ogg.NotAudio, "empty file");
    } else if (length < 4) {
      EXPECT_EQ(ogg.NotAudio, "no Ogg Vorbis stream");
    } else if (length == pages[1].Offset) {
      // Only the identification header is left.
      EXPECT_EQ(ogg.NotAudio, "");
      EXPECT_NE(ogg.Incomplete, "");
    } else if (length > pages[1].Offset && (boundaries.count(length) != 0 || boundaries.count(length - 1) != 0 ||
                                            boundaries.count(length - 2) != 0 || boundaries.count(length - 3) != 0)) {
      // At a page boundary, or with less than a capture pattern behind it.
      EXPECT_EQ(ogg.NotAudio, "");
      EXPECT_EQ(ogg.Incomplete, "");
    } else {
      EXPECT_EQ(ogg.NotAudio, "");
      EXPECT_NE(ogg.Incomplete, "");
    }
  }
}

TEST(OggContent, TheReasonOfACutNamesThePageAndTheBytes) {
  ScratchDir dir;
  const Bytes whole = Tagged();
  const Page last = Pages(whole).back();
  ASSERT_NE(last.Type & 0x04, 0) << "oggenc ends the stream with an end-of-stream page";
  const auto path = dir.Path() / "cut.ogg";
  WriteAll(path, Bytes(whole.begin(), whole.end() - 100));
  OggVorbisFile ogg;
  ASSERT_TRUE(ogg.ReadFromFile(path));
  const std::size_t size = whole.size() - last.Offset;
  EXPECT_EQ(ogg.Incomplete, "the file ends inside the Ogg page at byte " + std::to_string(last.Offset) +
                                ", which needs " + std::to_string(size) + " bytes; the file holds " +
                                std::to_string(whole.size() - 100) + " (100 missing)");
  // The stream facts and comments are read all the same.
  EXPECT_EQ(ogg.SampleRate, 44100u);
  EXPECT_EQ(ogg.Title, "Song Title");
}

// A cut page far from the end: a long comment packet spanning pages, cut in
// its tenth page, and zero bytes behind a complete stream.
TEST(OggContent, CutInsideAPacketSpanningPages) {
  ScratchDir dir;
  const Bytes whole = ReadAll(Fixture("cover.ogg"));
  const auto pages = Pages(whole);
  ASSERT_GT(pages.size(), 12u);
  const auto path = dir.Path() / "cut.ogg";
  WriteAll(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(pages[10].Offset + 500)));
  OggVorbisFile ogg;
  (void)ogg.ReadFromFile(path);
  EXPECT_EQ(ogg.NotAudio, "");
  EXPECT_NE(ogg.Incomplete.find("at byte " + std::to_string(pages[10].Offset)), std::string::npos) << ogg.Incomplete;
}

} // namespace
