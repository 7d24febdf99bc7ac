// MP4 audio through the analysis: kind, facts, names and the repair of the
// name items, read back by mutagen.

#include "engine/SongAnalyser.h"

#include "QtPrinters.h"
#include "id3v2/MutagenCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "mp4" / name; }

std::vector<char> Load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
  TempDir() {
    char pattern[] = "/tmp/sorvanto-m4a-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path Copy(const std::string& fixture, const std::string& as) const {
    fs::copy_file(Fixture(fixture), path / as);
    return path / as;
  }
  fs::path path;
};

AnalyseOptions Writing() {
  AnalyseOptions options;
  options.AllowTagWrite = true;
  options.UnknownArtist = QStringLiteral("Unknown");
  return options;
}

TEST(AnalyseMp4, KindOfEachName) {
  EXPECT_EQ(SongKindOf("a/b.m4a"), SongKind::Mp4);
  EXPECT_EQ(SongKindOf("B.MP4"), SongKind::Mp4);
  EXPECT_EQ(SongKindOf("b.m4b"), SongKind::Other);
  EXPECT_EQ(SongKindName(SongKind::Mp4), QStringLiteral("m4a"));
}

TEST(AnalyseMp4, FillsTheRecordFromTheTagItems) {
  SongAnalyser analyser;
  SongRecord song;
  analyser.AnalyseFile(Fixture("aac-tagged.m4a"), song, AnalyseOptions{});
  EXPECT_EQ(song.Kind, SongKind::Mp4);
  EXPECT_EQ(song.Title, QStringLiteral("Song Title"));
  EXPECT_EQ(song.Artist, QStringLiteral("The Artist"));
  EXPECT_EQ(song.Album, QStringLiteral("The Album"));
  EXPECT_EQ(song.Track, 3);
  EXPECT_EQ(song.SampleRate, 44100);
  EXPECT_EQ(song.BitRate, 96);
  EXPECT_EQ(song.GenreName, QStringLiteral("Jazz"));
  EXPECT_EQ(song.Comment, QStringLiteral("A comment"));
  EXPECT_EQ(song.FormatText, QStringLiteral("AAC"));
  EXPECT_EQ(song.ChannelMode, QStringLiteral("Stereo"));
  EXPECT_EQ(song.From.Artist, NameSource::Tag);
  EXPECT_EQ(song.AlbumArtist, QStringLiteral("Album Artist")); // aART
  EXPECT_TRUE(song.Compilation);                               // cpil
  EXPECT_TRUE(song.NotAudio.isEmpty());
  EXPECT_FALSE(analyser.LastTagsChanged());
}

TEST(AnalyseMp4, ForeignCutAndFilmFilesAreSetApartUntouched) {
  TempDir dir;
  for (const auto& [fixture, notAudio, incomplete] :
       {std::tuple{"junk.m4a", true, false}, {"video.mp4", true, false}, {"cut.m4a", false, true}}) {
    SCOPED_TRACE(fixture);
    const fs::path file = dir.Copy(fixture, std::string("Band - Song ") + fixture);
    const auto before = Load(file);
    SongAnalyser analyser;
    SongRecord song;
    analyser.AnalyseFile(file, song, Writing());
    EXPECT_EQ(!song.NotAudio.isEmpty(), notAudio) << song.NotAudio.toStdString();
    EXPECT_EQ(!song.Incomplete.isEmpty(), incomplete);
    // A cut file keeps the names of its tag items; the others are named from the file name.
    if (notAudio) {
      EXPECT_EQ(song.Artist, QStringLiteral("Band"));
    }
    EXPECT_TRUE(Load(file) == before);
  }
  // Named .m4a, the same file says it is audio: a picture track there holds
  // chapter pictures or a cover, and the song is filed.
  const fs::path m4a = dir.Copy("video.mp4", "Band - Song with pictures.m4a");
  SongAnalyser analyser;
  SongRecord song;
  analyser.AnalyseFile(m4a, song, AnalyseOptions{});
  EXPECT_TRUE(song.NotAudio.isEmpty()) << song.NotAudio.toStdString();
  EXPECT_EQ(song.FormatText, QStringLiteral("AAC"));
}

// Names read from the file name are written into the items; the journal hook
// hears of the region before the save.
TEST(AnalyseMp4, RepairWritesTheNamesFromTheFileName) {
  if (!mutagencheck::MutagenAvailable()) GTEST_SKIP() << "mutagen missing";
  TempDir dir;
  const fs::path file = dir.Copy("untagged.m4a", "07 - Some Band - Some Song.m4a");
  SongAnalyser analyser;
  std::string format;
  std::uint64_t offset = 0;
  std::size_t oldBytes = 0;
  bool saved = false;
  analyser.BeforeTagSave = [&](const SongAnalyser::TagSaveNote& note) {
    format = note.Format;
    offset = note.Offset;
    oldBytes = note.OldBytes.size();
    return true;
  };
  analyser.AfterTagSave = [&](bool ok) { saved = ok; };
  SongRecord song;
  analyser.AnalyseFile(file, song, Writing());
  EXPECT_TRUE(song.ErrorText.isEmpty()) << song.ErrorText.toStdString();
  EXPECT_EQ(song.Artist, QStringLiteral("Some Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Some Song"));
  EXPECT_EQ(song.Track, 7);
  EXPECT_TRUE(saved);
  EXPECT_EQ(format, "mp4");
  EXPECT_EQ(offset, 28u); // moov right behind ftyp
  EXPECT_GT(oldBytes, 0u);
  const auto r = mutagencheck::RunCommand(std::string(mutagencheck::kPython) + " " + SORVANTO_SOURCE_DIR +
                                          "/tests/readers/mp4_items.py " + mutagencheck::ShellQuote(file.string()));
  EXPECT_NE(r.output.find("\xC2\xA9"
                          "ART='Some Band'"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\xC2\xA9nam='Some Song'"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("trkn=(7, 0)"), std::string::npos) << r.output;
  // The plan of a second analysis finds nothing left to change.
  SongAnalyser again;
  SongRecord second;
  again.AnalyseFile(file, second, AnalyseOptions{});
  EXPECT_TRUE(again.PlanRepairTags(second).empty());
}

// The album artist and the compilation flag the watch settles for an album are
// written as aART and cpil, as FLAC and Ogg write ALBUMARTIST and COMPILATION;
// the plan names them first.
TEST(AnalyseMp4, RepairWritesTheAlbumArtistAndTheCompilationFlag) {
  if (!mutagencheck::MutagenAvailable()) GTEST_SKIP() << "mutagen missing";
  TempDir dir;
  const fs::path file = dir.Copy("untagged.m4a", "07 - Some Band - Some Song.m4a");
  SongAnalyser analyser;
  AnalyseOptions options = Writing();
  options.AllowTagWrite = false;
  SongRecord song;
  analyser.AnalyseFile(file, song, options);
  song.AlbumArtist = QStringLiteral("Various Artists");
  song.Compilation = true;
  std::vector<std::string> planned;
  for (const TagChange& c : analyser.PlanRepairTags(song))
    planned.push_back((c.Name + QStringLiteral(": ") + c.OldText + QStringLiteral(" -> ") + c.NewText).toStdString());
  EXPECT_NE(std::find(planned.begin(), planned.end(), "aART:  -> Various Artists"), planned.end());
  EXPECT_NE(std::find(planned.begin(), planned.end(), "cpil:  -> 1"), planned.end());
  analyser.RepairTags(song);
  EXPECT_TRUE(song.ErrorText.isEmpty()) << song.ErrorText.toStdString();
  const auto r = mutagencheck::RunCommand(std::string(mutagencheck::kPython) + " " + SORVANTO_SOURCE_DIR +
                                          "/tests/readers/mp4_items.py " + mutagencheck::ShellQuote(file.string()));
  EXPECT_NE(r.output.find("aART='Various Artists'"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cpil=True"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\xC2\xA9nam='Some Song'"), std::string::npos) << r.output;
  // Read again, nothing is left to change.
  SongAnalyser again;
  SongRecord second;
  again.AnalyseFile(file, second, AnalyseOptions{});
  EXPECT_EQ(second.AlbumArtist, QStringLiteral("Various Artists"));
  EXPECT_TRUE(second.Compilation);
  second.AlbumArtist = song.AlbumArtist;
  EXPECT_TRUE(again.PlanRepairTags(second).empty());
}

} // namespace
