// FLAC in an Ogg container through the analysis: the kind of an .oga file and
// of FLAC in an .ogg file, the facts, the damage (pages and decode), a cut file,
// and the repair of the names, read back by mutagen and tested by flac.

#include "engine/SongAnalyser.h"

#include "QtPrinters.h"
#include "id3v2/MutagenCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Fixtures live under SORVANTO_FIXTURES/oggflac and are never analysed in place; tests work on
// copies.
fs::path Fixture(const std::string& name) { return fs::path(SORVANTO_FIXTURES) / "oggflac" / name; }

// Gives each test its own fresh folder, and the destructor deletes the folder with everything
// copied into it.
class TempDir {
public:
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather than
    // a string literal.
    char pattern[] = "/tmp/sorvanto-oga-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  // Creates the parent folders first, so `as` may hold subfolders such as "Rock/x.oga". copy_file
  // throws if the target already exists.
  fs::path Copy(const std::string& fixture, const std::string& as) const {
    fs::create_directories((path / as).parent_path());
    fs::copy_file(Fixture(fixture), path / as);
    return path / as;
  }
  fs::path path;
};

// The kind comes from the extension alone and ignores letter case. A .ogg name stays Ogg even when
// it carries FLAC, as the InOgg case below confirms.
TEST(AnalyseOggFlac, KindOfEachName) {
  EXPECT_EQ(SongKindOf("a/b.oga"), SongKind::OggFlac);
  EXPECT_EQ(SongKindOf("B.OGA"), SongKind::OggFlac);
  EXPECT_EQ(SongKindOf("b.ogg"), SongKind::Ogg);
  EXPECT_EQ(SongKindName(SongKind::OggFlac), QStringLiteral("oga"));
}

// `damaged` is checked as ErrorPercent > 0 and `incomplete` as a non-empty Incomplete text.
// formatText and sampleRate must match exactly.
struct FileCase {
  const char* name;
  const char* fixture;
  const char* as;
  SongKind kind;
  const char* formatText;
  std::int32_t sampleRate;
  bool damaged;
  bool incomplete;
};

class AnalyseOggFlacFile : public ::testing::TestWithParam<FileCase> {};

// Check4Errors makes the analysis decode the stream, which is what lets the Flipped and Gap
// fixtures report an error percentage.
TEST_P(AnalyseOggFlacFile, FactsDamageAndCuts) {
  const FileCase& c = GetParam();
  TempDir dir;
  const fs::path file = dir.Copy(c.fixture, c.as);
  SongAnalyser analyser;
  AnalyseOptions options;
  options.Check4Errors = true;
  SongRecord song;
  analyser.AnalyseFile(file, song, options);
  EXPECT_EQ(song.Kind, c.kind);
  EXPECT_TRUE(song.NotAudio.isEmpty()) << song.NotAudio.toStdString();
  EXPECT_EQ(!song.Incomplete.isEmpty(), c.incomplete) << song.Incomplete.toStdString();
  EXPECT_EQ(song.FormatText, QString::fromUtf8(c.formatText));
  EXPECT_EQ(song.SampleRate, c.sampleRate);
  EXPECT_EQ(song.ErrorPercent > 0, c.damaged) << song.ErrorPercent;
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  // A cut file may lack what the bit rate is computed from, so the bit rate is only required for
  // whole files.
  if (!c.incomplete) {
    EXPECT_GT(song.BitRate, 0);
  }
}

// The last argument names each instance after its case, giving test names such as
// Fixtures/AnalyseOggFlacFile.FactsDamageAndCuts/Gap.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, AnalyseOggFlacFile,
    ::testing::Values(FileCase{"Whole", "tagged.oga", "x.oga", SongKind::OggFlac, "Ogg FLAC", 44100, false, false},
                      FileCase{"InOgg", "in-ogg.ogg", "x.ogg", SongKind::Ogg, "Ogg FLAC", 22050, false, false},
                      FileCase{"Flipped", "flipped.oga", "x.oga", SongKind::OggFlac, "Ogg FLAC", 44100, true, false},
                      FileCase{"Gap", "gap.oga", "x.oga", SongKind::OggFlac, "Ogg FLAC", 44100, true, false},
                      FileCase{"Cut", "cut.oga", "x.oga", SongKind::OggFlac, "Ogg FLAC", 44100, false, true}),
    [](const testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

// The .oga extension still sets the kind, but plain text inside is reported through NotAudio
// rather than read as audio.
TEST(AnalyseOggFlac, ForeignContentIsNoOggFlacStream) {
  TempDir dir;
  const fs::path file = dir.path / "Band - Song.oga";
  // The temporary stream writes the text and closes at the end of the statement, before the
  // analysis opens the file.
  std::ofstream(file) << "just some notes\n";
  SongAnalyser analyser;
  SongRecord song;
  analyser.AnalyseFile(file, song, AnalyseOptions{});
  EXPECT_EQ(song.Kind, SongKind::OggFlac);
  EXPECT_EQ(song.NotAudio, QStringLiteral("no Ogg FLAC stream"));
}

// The title split into artist and title, written into the comment block and
// journaled as Ogg header pages; the picture, the replay gain and the audio
// stay, and flac finds the stream sound.
TEST(AnalyseOggFlac, RepairSplitsTheTitleIntoTheCommentBlock) {
  TempDir dir;
  const fs::path file = dir.Copy("title-split.oga", "Rock/x.oga");
  SongAnalyser analyser;
  std::string format;
  bool saved = false;
  // Returning true lets the save go ahead; the note's Format records which writer was chosen.
  analyser.BeforeTagSave = [&](const SongAnalyser::TagSaveNote& note) {
    format = note.Format;
    return true;
  };
  analyser.AfterTagSave = [&](bool ok) { saved = ok; };
  AnalyseOptions options;
  // Without AllowTagWrite the analysis would only plan the repair, and `saved` would stay false.
  options.AllowTagWrite = true;
  options.UnknownArtist = QStringLiteral("Unknown");
  SongRecord song;
  analyser.AnalyseFile(file, song, options);
  ASSERT_TRUE(song.ErrorText.isEmpty()) << song.ErrorText.toStdString();
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
  EXPECT_TRUE(saved);
  EXPECT_EQ(format, "ogg");
  // Each outside tool runs only when it is installed, so the test still passes on machines without
  // flac, mutagen or ogginfo.
  if (fs::exists("/usr/bin/flac")) {
    const auto r =
        mutagencheck::RunCommand("/usr/bin/flac --silent --test " + mutagencheck::ShellQuote(file.string()) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  if (mutagencheck::MutagenAvailable()) {
    const std::string script =
        " -c 'import sys; from mutagen.oggflac import OggFLAC; f = OggFLAC(sys.argv[1]); "
        "print(f[\"artist\"], f[\"title\"], f[\"album\"], f[\"replaygain_track_gain\"])' ";
    const auto r =
        mutagencheck::RunCommand(std::string(mutagencheck::kPython) + script + mutagencheck::ShellQuote(file.string()));
    // mutagen prints each field as a list. Album and replay gain must come back unchanged next to
    // the new artist and title.
    EXPECT_EQ(r.output, "['Band'] ['Song'] ['Hits'] ['-3.21 dB']\n");
  }
  if (fs::exists("/usr/bin/ogginfo")) {
    const auto r = mutagencheck::RunCommand("/usr/bin/ogginfo " + mutagencheck::ShellQuote(file.string()) + " 2>&1");
    EXPECT_NE(r.output.find("Picture: 3 (Cover (front))"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
  }
  // Read again, nothing is left to change.
  SongAnalyser again;
  SongRecord second;
  again.AnalyseFile(file, second, AnalyseOptions{});
  EXPECT_TRUE(again.PlanRepairTags(second).empty());
}

} // namespace
