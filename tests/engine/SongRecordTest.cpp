#include "engine/TWSongFile.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(SongRecord, KindComesFromTheExtensionInAnyLetterCase) {
  struct Case {
    const char* path;
    TSongKind kind;
  };
  const Case cases[] = {
      {"/in/Band - Song.mp3", TSongKind::skMP3},
      {"/in/Band - Song.MP3", TSongKind::skMP3},
      {"/in/Band - Song.Mp3", TSongKind::skMP3},
      {"/in/song.ogg", TSongKind::skOGG},
      {"/in/song.OGG", TSongKind::skOGG},
      {"/in/song.wma", TSongKind::skWMA},
      {"/in/song.mp4", TSongKind::skOther},
      {"/in/song.mp3.part", TSongKind::skOther}, // a download still under way
      {"/in/song", TSongKind::skOther},
      {"/in/song.", TSongKind::skOther},
      {"/in/album.mp3/cover", TSongKind::skOther}, // only the file's own name counts
      {"/in/.mp3", TSongKind::skMP3},              // the name is all extension
      {"/in/Caf\xE9.wma", TSongKind::skWMA},       // a name that is not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SongKindOf(c.path), c.kind);
  }
}

TEST(SongRecord, KindNamesAreTheEnumeratorNames) {
  EXPECT_EQ(SongKindName(TSongKind::skOther), QStringLiteral("skOther"));
  EXPECT_EQ(SongKindName(TSongKind::skMP3), QStringLiteral("skMP3"));
  EXPECT_EQ(SongKindName(TSongKind::skOGG), QStringLiteral("skOGG"));
  EXPECT_EQ(SongKindName(TSongKind::skWMA), QStringLiteral("skWMA"));
}

TEST(SongRecord, ResetEmptiesEveryField) {
  TWSongFile song;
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
  song.BitRate = -1;
  song.GenreCode = 255;
  song.ErrorPercent = -0.01f;
  song.ErrorText = QStringLiteral("ERROR Saving ID3v2 Tag!!!");
  song.FileSize = 5'000'000'000;
  song.Kind = TSongKind::skMP3;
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
  EXPECT_EQ(song.Kind, TSongKind::skOther);
  EXPECT_EQ(song.Duration, 0.0);
}

} // namespace
