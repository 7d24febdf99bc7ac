/*
 * Tests three parts of SongRecord. SongKindOf picks a SongKind from the extension of a path's last
 * component, ignoring letter case. SongKindName gives each kind its lower-case name. Reset returns
 * a fully populated record to empty strings, zero numbers and the Other kind.
 */
#include "engine/SongRecord.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The path is the key of each row, so a failing row is named in the output by its own path.
TEST(SongRecord, KindComesFromTheExtensionInAnyLetterCase) {
  struct Case {
    const char* path;
    SongKind kind;
  };
  // Rows whose kind is Other set the limits of the match. ".fla" is not read as a shortened
  // ".flac", and ".part" after a known extension hides it, so only the last extension is matched
  // whole. "song." with an empty extension also gives Other.
  const Case cases[] = {
      {"/in/Band - Song.mp3", SongKind::Mp3},
      {"/in/Band - Song.MP3", SongKind::Mp3},
      {"/in/Band - Song.Mp3", SongKind::Mp3},
      {"/in/song.ogg", SongKind::Ogg},
      {"/in/song.OGG", SongKind::Ogg},
      {"/in/song.wma", SongKind::Wma},
      {"/in/song.flac", SongKind::Flac},
      {"/in/song.FLAC", SongKind::Flac},
      {"/in/song.fla", SongKind::Other},
      {"/in/song.mp4", SongKind::Mp4},
      {"/in/song.opus", SongKind::Opus},
      {"/in/song.OPUS", SongKind::Opus},
      {"/in/song.oga", SongKind::OggFlac},
      {"/in/song.OGA", SongKind::OggFlac},
      {"/in/song.opus.part", SongKind::Other},
      {"/in/song.mp3.part", SongKind::Other}, // a download still under way
      {"/in/song", SongKind::Other},
      {"/in/song.", SongKind::Other},
      {"/in/album.mp3/cover", SongKind::Other}, // only the file's own name counts
      {"/in/.mp3", SongKind::Mp3},              // the name is all extension
      {"/in/Caf\xE9.wma", SongKind::Wma},       // a name that is not UTF-8
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the path to every failure inside this iteration, so the loop still shows
    // which row broke.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SongKindOf(c.path), c.kind);
  }
}

// Most names are the enumerator in lower case, but OggFlac is named "oga", after its extension.
TEST(SongRecord, KindNamesAreTheEnumeratorNames) {
  EXPECT_EQ(SongKindName(SongKind::Other), QStringLiteral("other"));
  EXPECT_EQ(SongKindName(SongKind::Mp3), QStringLiteral("mp3"));
  EXPECT_EQ(SongKindName(SongKind::Ogg), QStringLiteral("ogg"));
  EXPECT_EQ(SongKindName(SongKind::Wma), QStringLiteral("wma"));
  EXPECT_EQ(SongKindName(SongKind::Flac), QStringLiteral("flac"));
  EXPECT_EQ(SongKindName(SongKind::Opus), QStringLiteral("opus"));
  EXPECT_EQ(SongKindName(SongKind::OggFlac), QStringLiteral("oga"));
}

// Every field gets a value that differs from its reset value, including negative ones, so each
// check below can fail.
TEST(SongRecord, ResetEmptiesEveryField) {
  SongRecord song;
  song.Title = QStringLiteral("Song");
  song.Artist = QStringLiteral("Band");
  song.Album = QStringLiteral("Hits");
  song.FilePath = "/in/Band - Song.mp3";
  song.Comment = QStringLiteral("[notag]");
  song.FormatText = QStringLiteral("MPEG 1.0 layer III");
  song.ChannelMode = QStringLiteral("Joint-Stereo");
  song.GenreName = QStringLiteral("Rock");
  song.Track = 3;
  song.Year = 2001;
  song.SampleRate = 44100;
  // Negative values are set here so that a reset which only clamps or skips negatives would show
  // up.
  song.BitRate = -1;
  song.GenreCode = 255;
  song.ErrorPercent = -0.01f;
  song.ErrorText = QStringLiteral("ERROR Saving ID3v2 Tag!!!");
  // The value is above 2^32, so the check also covers a size that needs more than 32 bits.
  song.FileSize = 5'000'000'000;
  song.Kind = SongKind::Mp3;
  song.Duration = 215.0;

  song.Reset();

  EXPECT_TRUE(song.Title.isEmpty());
  EXPECT_TRUE(song.Artist.isEmpty());
  EXPECT_TRUE(song.Album.isEmpty());
  EXPECT_TRUE(song.FilePath.empty());
  EXPECT_TRUE(song.Comment.isEmpty());
  EXPECT_TRUE(song.FormatText.isEmpty());
  EXPECT_TRUE(song.ChannelMode.isEmpty());
  EXPECT_TRUE(song.GenreName.isEmpty());
  EXPECT_EQ(song.Track, 0);
  EXPECT_EQ(song.Year, 0);
  EXPECT_EQ(song.SampleRate, 0);
  EXPECT_EQ(song.BitRate, 0);
  EXPECT_EQ(song.GenreCode, 0);
  EXPECT_EQ(song.ErrorPercent, 0.0f);
  EXPECT_TRUE(song.ErrorText.isEmpty());
  EXPECT_EQ(song.FileSize, 0);
  // After Reset the kind is Other, the same kind SongKindOf gives a path with no known extension.
  EXPECT_EQ(song.Kind, SongKind::Other);
  EXPECT_EQ(song.Duration, 0.0);
}

} // namespace
