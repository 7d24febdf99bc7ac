// The playlists and cue sheets that follow an album: each entry that named a
// song filed into the library names its new file, every other byte stays.

#include "watch/AlbumExtras.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

namespace {

struct ListCase {
  const char* name;   // the list's file name
  const char* before; // its bytes in the incoming folder
  const char* after;  // its bytes in the album folder; nullptr: unchanged
};

class RenamedEntries : public ::testing::TestWithParam<ListCase> {};

TEST_P(RenamedEntries, NameTheFiledSongs) {
  const ListCase& c = GetParam();
  const extras::SongMoves moved = {
      {"/In/Album/CD1/01 So What.mp3", "/Out/Miles Davis/Kind of Blue/01 - So What.mp3"},
      {"/In/Album/02 Blue.mp3", "/Out/Miles Davis/Kind of Blue/02 - Blue in Green.mp3"},
  };
  const std::string text = c.before;
  const auto result = extras::RenamedEntries(c.name, std::vector<std::uint8_t>(text.begin(), text.end()), "/In/Album/",
                                             "/Out/Miles Davis/Kind of Blue/", moved);
  if (c.after == nullptr) {
    EXPECT_FALSE(result.has_value());
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::string(result->begin(), result->end()), c.after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RenamedEntries,
    ::testing::Values(
        ListCase{"a.m3u", "#EXTM3U\r\nCD1/01 So What.mp3\r\n02 Blue.mp3",
                 "#EXTM3U\r\n01 - So What.mp3\r\n02 - Blue in Green.mp3"},
        // Written on Windows, or with "./" and "..": the same songs.
        ListCase{"a.M3U8", "CD1\\01 So What.mp3\n./02 Blue.mp3\nCD1/../02 Blue.mp3\n",
                 "01 - So What.mp3\n02 - Blue in Green.mp3\n02 - Blue in Green.mp3\n"},
        // Comments, web addresses, absolute paths and songs not filed stay.
        ListCase{"a.m3u",
                 "#EXTINF:1,CD1/01 So What.mp3\nhttp://x/02 Blue.mp3\n/In/Album/02 Blue.mp3\n03 All Blues.mp3\n",
                 nullptr},
        ListCase{"b.cue", "FILE \"CD1/01 So What.mp3\" MP3\r\n  TRACK 01 AUDIO\r\n\tFILE 02 Blue.mp3 WAVE\r\n",
                 "FILE \"01 - So What.mp3\" MP3\r\n  TRACK 01 AUDIO\r\n\tFILE 02 - Blue in Green.mp3 WAVE\r\n"},
        // A cue sheet's other lines, and a FILE line without its end, stay.
        ListCase{"b.cue", "TITLE \"02 Blue.mp3\"\nFILE \"02 Blue.mp3\nFILE\n", nullptr},
        ListCase{"notes.txt", "02 Blue.mp3\n", nullptr}),
    [](const ::testing::TestParamInfo<ListCase>& p) { return "Case" + std::to_string(p.index); });

TEST(AlbumExtras, KnowsTheListsThatNameSongs) {
  EXPECT_TRUE(extras::NamesSongs("Album.M3U"));
  EXPECT_TRUE(extras::NamesSongs("Album.m3u8"));
  EXPECT_TRUE(extras::NamesSongs("Album.Cue"));
  EXPECT_FALSE(extras::NamesSongs("Album.log"));
  EXPECT_FALSE(extras::NamesSongs("cue"));
}

} // namespace
