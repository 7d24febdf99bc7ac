#include "engine/SongAnalyser.h"

#include "QtPrinters.h"
#include "id3v2/MutagenCheck.h"
#include "platform/TextBytes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& folder, const std::string& name) {
  return fs::path(SORVANTO_FIXTURES) / folder / name;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary tree standing for the incoming folder, removed afterwards.
class Tree {
public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "sorvanto-analyse-XXXXXX").string();
    m_root = ::mkdtemp(pattern.data());
  }
  ~Tree() {
    std::error_code ec;
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_root, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Copies a fixture to root/relative (folders made as needed).
  fs::path Copy(const fs::path& fixture, const std::string& relative) const {
    const fs::path target = m_root / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
    return target;
  }
  const fs::path& Root() const { return m_root; }

private:
  fs::path m_root;
};

// The analysis as these tests run it unless a case says otherwise: every switch
// off, tags written, "Unknown" for a missing artist, no extra placeholder.
struct Options : AnalyseOptions {
  Options() {
    UnknownArtist = QStringLiteral("Unknown");
    AllowTagWrite = true;
  }
};

SongRecord Analyse(SongAnalyser& engine, const fs::path& file, const Options& o = {}) {
  SongRecord song;
  engine.AnalyseFile(file, song, o);
  return song;
}

// ---------------------------------------------------------------------------
// Which names are recognised, from tags or from file and folder names: each row
// a real file tagged by an independent writer, placed under a name in the
// incoming tree, analysed with the settings off unless named.

struct NameCase {
  const char* name;
  const char* folder; // fixture folder
  const char* fixture;
  const char* placedAs; // path inside the incoming tree
  Options options;
  const char* artist;
  const char* title;
  const char* album;
  int track;
  bool rewritten; // the file's bytes changed (tag repair)
};

class RecognisedNames : public testing::TestWithParam<NameCase> {};

TEST_P(RecognisedNames, FromTagsOrNames) {
  const NameCase& c = GetParam();
  Tree tree;
  const fs::path file = tree.Copy(Fixture(c.folder, c.fixture), std::string("In/") + c.placedAs);
  const std::string before = ReadBytes(file);
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file, c.options);
  EXPECT_EQ(song.Artist, FromUtf8(c.artist));
  EXPECT_EQ(song.Title, FromUtf8(c.title));
  EXPECT_EQ(song.Album, FromUtf8(c.album));
  EXPECT_EQ(song.Track, c.track);
  EXPECT_EQ(song.ErrorText, QString());
  EXPECT_EQ(ReadBytes(file) != before, c.rewritten);
}

Options Force() {
  Options o;
  o.ForceFilenameRecogn = true;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecognisedNames,
    testing::Values(
        NameCase{"CompleteTags", "analysis", "complete.mp3", "Rock/x.mp3", {}, "Band", "Song", "Hits", 3, false},
        NameCase{"TrackFromFileName",
                 "analysis",
                 "no-track.mp3",
                 "Rock/01 - Band - Song.mp3",
                 {},
                 "Band",
                 "Song",
                 "Hits",
                 1,
                 true},
        NameCase{"TitleSplitForUnknownArtist",
                 "analysis",
                 "title-split.mp3",
                 "Rock/x.mp3",
                 {},
                 "Band",
                 "Song",
                 "Rock",
                 0,
                 true},
        NameCase{"NoTagAtAll",
                 "analysis",
                 "untagged.mp3",
                 "Best Of/05 - Band - Song.mp3",
                 {},
                 "Band",
                 "Song",
                 "Best Of",
                 5,
                 true},
        NameCase{"BareTitleInTheWatchedFolder",
                 "analysis",
                 "untagged.mp3",
                 "Song.mp3",
                 {},
                 "Unknown",
                 "Song",
                 "In",
                 0,
                 true},
        NameCase{"Id3v1Only", "analysis", "id3v1-only.mp3", "Rock/x.mp3", {}, "Band", "Song", "Hits", 0, true},
        NameCase{
            "ArtistEqualsAlbum", "analysis", "artist-is-album.mp3", "Rock/x.mp3", {}, "Band", "Song", "Hits", 0, true},
        NameCase{"JunkTitle",
                 "analysis",
                 "junk-title.mp3",
                 "Rock/02 - Other - Name.mp3",
                 {},
                 "Other",
                 "Name",
                 "Rock",
                 2,
                 true},
        NameCase{"TrackNumberAsArtist",
                 "analysis",
                 "number-artist.mp3",
                 "Rock/03 - Other - Name.mp3",
                 {},
                 "Other",
                 "Name",
                 "Rock",
                 3,
                 true},
        NameCase{"ForcedFileName", "analysis", "complete.mp3", "Live/Band - Song.mp3", Force(), "Band", "Song", "Live",
                 0, true},
        // The tag's artist of a self-titled album stays; only the missing
        // track comes from the file name.
        NameCase{"SelfTitledAlbum",
                 "analysis",
                 "self-titled.mp3",
                 "Rock/x.mp3",
                 {},
                 "Weezer",
                 "Buddy Holly",
                 "Weezer",
                 1,
                 false},
        NameCase{"TerminatingNulsAreNoText",
                 "analysis",
                 "nul-ended.mp3",
                 "Rock/x.mp3",
                 {},
                 "Band",
                 "Song",
                 "Hits",
                 4,
                 false},
        NameCase{"UnicodeTags",
                 "analysis",
                 "unicode.mp3",
                 "Rock/x.mp3",
                 {},
                 "Мумий Тролль",
                 "Владивосток 2000 🎵",
                 "Ελληνικά",
                 2,
                 false},
        NameCase{"UnicodeFileAndFolder",
                 "analysis",
                 "untagged.mp3",
                 "Кино/07 - Кино - Группа крови 🎸.mp3",
                 {},
                 "Кино",
                 "Группа крови 🎸",
                 "Кино",
                 7,
                 true},
        NameCase{"NotUtf8FileName",
                 "analysis",
                 "untagged.mp3",
                 "Rock/01 - Band - Caf\xE9.mp3",
                 {},
                 "Band",
                 "Café",
                 "Rock",
                 1,
                 true},
        NameCase{
            "OggTagsKept", "analysis", "band-song.ogg", "Live/Band - Song.ogg", {}, "Band", "Song", "Live", 0, false},
        NameCase{"OggTitleSplit", "analysis", "title-split.ogg", "Rock/x.ogg", {}, "Band", "Song", "Hits", 0, true},
        NameCase{"WmaTags",
                 "wma",
                 "tagged.wma",
                 "Rock/x.wma",
                 {},
                 "Исполнитель",
                 "Заголовок – 标题 🎷",
                 "Album ÆØÅ",
                 4,
                 false}),
    [](const testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

// Under the watched folder the folders between it and the file are read, and
// the record says where each name came from.
TEST(AnalyseFile, NamesFromTheIncomingTreeSayWhereTheyCameFrom) {
  Tree tree;
  Options o;
  o.IncomingDir = tree.Root() / "In";
  SongAnalyser engine;

  SongRecord song = Analyse(
      engine, tree.Copy(Fixture("analysis", "untagged.mp3"), "In/Massive Attack/Mezzanine/03. Teardrop.mp3"), o);
  EXPECT_EQ(song.Artist, QStringLiteral("Massive Attack"));
  EXPECT_EQ(song.Title, QStringLiteral("Teardrop"));
  EXPECT_EQ(song.Track, 3);
  EXPECT_EQ(song.Album, QStringLiteral("Mezzanine"));
  EXPECT_EQ(song.From.Artist, NameSource::Folder);
  EXPECT_EQ(song.From.Title, NameSource::FileName);
  EXPECT_EQ(song.From.Track, NameSource::FileName);
  EXPECT_EQ(song.From.Album, NameSource::Folder);

  // Loose in the watched folder: no album.
  song = Analyse(engine, tree.Copy(Fixture("analysis", "untagged.mp3"), "In/U2 - One.mp3"), o);
  EXPECT_EQ(song.Artist, QStringLiteral("U2"));
  EXPECT_EQ(song.Title, QStringLiteral("One"));
  EXPECT_EQ(song.Track, 0);
  EXPECT_EQ(song.Album, QString());
  EXPECT_EQ(song.From.Album, NameSource::None);

  // Tags a person wrote: every name from the tag; the missing track from the
  // file name.
  song = Analyse(engine, tree.Copy(Fixture("analysis", "no-track.mp3"), "In/Rock/01 - Band - Song.mp3"), o);
  EXPECT_EQ(song.From.Artist, NameSource::Tag);
  EXPECT_EQ(song.From.Title, NameSource::Tag);
  EXPECT_EQ(song.From.Album, NameSource::Tag);
  EXPECT_EQ(song.From.Track, NameSource::FileName);
  EXPECT_EQ(song.Track, 1);
}

// A reading this program wrote into a tag does not stick: a file renamed by
// hand is read by its new name. A tag a person wrote still wins over the name.
TEST(AnalyseFile, ANameGivenByHandWinsOverAnEarlierReading) {
  Tree tree;
  Options o;
  o.IncomingDir = tree.Root() / "In";
  SongAnalyser engine;

  const fs::path first = tree.Copy(Fixture("analysis", "untagged.mp3"), "In/U - One.mp3");
  SongRecord song = Analyse(engine, first, o);
  ASSERT_EQ(song.Artist, QStringLiteral("U"));
  const fs::path renamed = tree.Root() / "In" / "U2 - One.mp3";
  fs::rename(first, renamed);
  song = Analyse(engine, renamed, o);
  EXPECT_EQ(song.Artist, QStringLiteral("U2"));
  EXPECT_EQ(song.Title, QStringLiteral("One"));
  EXPECT_TRUE(engine.LastTagsChanged());
  // Read back by an independent reader.
  if (mutagencheck::MutagenAvailable()) {
    const std::string dump = mutagencheck::MutagenDump(renamed);
    EXPECT_NE(dump.find("\"U2\""), std::string::npos) << dump;
  }

  // Read again under the same name: nothing to mend.
  song = Analyse(engine, renamed, o);
  EXPECT_EQ(song.Artist, QStringLiteral("U2"));

  // A person's tag: the name does not overrule it.
  song = Analyse(engine, tree.Copy(Fixture("analysis", "complete.mp3"), "In/Other - Name.mp3"), o);
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
}

TEST(AnalyseFile, FillsTheWholeRecordOfAnMp3File) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "year.mp3"), "In/Rock/x.mp3");
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.Kind, SongKind::Mp3);
  EXPECT_EQ(song.FilePath, file);
  EXPECT_EQ(song.Year, 1999);
  EXPECT_EQ(song.SampleRate, 44100);
  EXPECT_EQ(song.BitRate, 128);
  EXPECT_EQ(song.ChannelMode, QStringLiteral("Joint-Stereo"));
  EXPECT_EQ(song.FormatText, QStringLiteral("MPEG 1.0 layer III"));
  EXPECT_EQ(song.Comment, QStringLiteral("[notag]"));
  EXPECT_EQ(song.GenreCode, 255);
  EXPECT_EQ(song.FileSize, static_cast<std::int64_t>(fs::file_size(file)));
  EXPECT_EQ(song.ErrorPercent, 0.0f);
  EXPECT_EQ(song.GenreName, QString());
  EXPECT_EQ(song.ErrorText, QString());
}

TEST(AnalyseFile, YearsBeyondTheNumberRangeAreClampedNotFailed) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "big-year.mp3"), "In/Rock/x.mp3");
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.Year, 0xFFFF); // 2147483647 kept in 16 bits
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
  EXPECT_EQ(song.ErrorText, QString());
}

TEST(AnalyseFile, TheId3v1TagFillsTheRecordOfAFileWithoutId3v2) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "id3v1-only.mp3"), "In/Rock/x.mp3");
  SongAnalyser engine;
  Options o;
  o.AllowTagWrite = false;
  const SongRecord song = Analyse(engine, file, o);
  EXPECT_EQ(song.Year, 1998);
  EXPECT_EQ(song.Album, QStringLiteral("Hits"));
  EXPECT_NE(song.Comment, QStringLiteral("[notag]"));
  EXPECT_TRUE(engine.LastTagsChanged());
}

TEST(AnalyseFile, CustUnknownMarksAnArtistAsAPlaceholder) {
  // "Unknown" is a placeholder anyway; ask for one that is not.
  SongAnalyser engine;
  Options o;
  o.AllowTagWrite = false;
  o.CustUnknown = QStringLiteral("Ban");
  const SongRecord song = Analyse(engine, Fixture("analysis", "complete.mp3"), o);
  // "Band" starts with "Ban", so the title "Song" is tried for a split; it has
  // no " - ", and without an ID3v1 tag the reader's "Unknown Artist" takes over.
  EXPECT_EQ(song.Artist, QStringLiteral("Unknown Artist"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
}

TEST(AnalyseFile, AFileThatCannotBeOpenedGivesTheReasonAndNoNames) {
  Tree tree;
  SongAnalyser engine;
  for (const char* name : {"In/gone.ogg", "In/gone.mp3"}) {
    SCOPED_TRACE(name);
    const SongRecord song = Analyse(engine, tree.Root() / name);
    EXPECT_TRUE(song.ErrorText.startsWith(QStringLiteral("Cannot open file \""))) << song.ErrorText.toStdString();
    EXPECT_TRUE(song.ErrorText.contains(QStringLiteral("No such file or directory")));
    EXPECT_EQ(song.FilePath, fs::path());
    EXPECT_EQ(song.FileSize, 0);
  }
  // A folder with an audio name cannot be opened as a file either.
  fs::create_directories(tree.Root() / "In/folder.ogg");
  const SongRecord folder = Analyse(engine, tree.Root() / "In/folder.ogg");
  EXPECT_TRUE(folder.ErrorText.contains(QStringLiteral("Is a directory"))) << folder.ErrorText.toStdString();
  EXPECT_EQ(folder.Title, QString());
  // The Ogg reader fails first: nothing but the kind and the reason.
  const SongRecord ogg = Analyse(engine, tree.Root() / "In/gone.ogg");
  EXPECT_EQ(ogg.Kind, SongKind::Ogg);
  EXPECT_EQ(ogg.Artist, QString());
  EXPECT_EQ(ogg.Title, QString());
  EXPECT_EQ(ogg.Album, QString());
}

TEST(AnalyseFile, AnUnreadableFileIsReportedNotRaised) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "band-song.ogg"), "In/locked.ogg");
  fs::permissions(file, fs::perms::none);
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_TRUE(song.ErrorText.contains(QStringLiteral("Permission denied")));
  EXPECT_EQ(song.Title, QString());
  EXPECT_EQ(song.FilePath, fs::path());
}

TEST(AnalyseFile, AWmaFileTheReaderCannotReadIsNamedFromItsFileName) {
  Tree tree;
  const fs::path file = tree.Root() / "In/Live/04 - Band - Song.wma";
  fs::create_directories(file.parent_path());
  const std::string wma = ReadBytes(Fixture("wma", "tagged.wma"));
  std::ofstream(file, std::ios::binary) << wma.substr(0, 100); // the header cut short
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
  EXPECT_EQ(song.Track, 4);
  EXPECT_EQ(song.Album, QStringLiteral("Live"));
  EXPECT_EQ(ReadBytes(file), wma.substr(0, 100)); // WMA files are never written
}

TEST(AnalyseFile, APathWithATrailingSpaceIsRecordedWithoutIt) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "complete.mp3"), "In/x.mp3 ");
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.FilePath, tree.Root() / "In/x.mp3");
  EXPECT_EQ(song.Kind, SongKind::Other); // ".mp3 " is no audio extension
}

// The read-error question is for a file that cannot be read; content that is
// no MPEG audio is judged as such without asking.
TEST(AnalyseFile, TheReadErrorQuestionIsNotAskedAboutContentThatIsNoAudio) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("mpeg", "garbage.mp3"), "In/Band - Song.mp3");
  SongAnalyser engine;
  std::vector<fs::path> asked;
  engine.ConnectUserInterface(
      [&](const fs::path& name) {
        asked.push_back(name);
        return MpegAudio::kIgnore;
      },
      [] {});
  const SongRecord song = Analyse(engine, file);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(song.NotAudio, QStringLiteral("no run of MPEG audio frames"));
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
}

// ---------------------------------------------------------------------------
// Tag repair, read back by mutagen.

std::string Quote(const QString& text) { return mutagencheck::JsonString(text.toStdString()); }

// Each row: a real file placed in the incoming tree and analysed (which repairs
// its tags), then read back by mutagen. "$COMMENT" in the frames stands for the
// comment of the measured error share, as the user's locale writes the number.
struct RepairCase {
  const char* name;
  const char* folder; // fixture folder
  const char* fixture;
  const char* placedAs;
  Options options;
  bool editThenRepair;               // analysed without writing, the album emptied and the track zeroed, then repaired
  std::optional<float> errorPercent; // the share expected; none: damage, measured above 0
  const char* album;                 // the album of the record; nullptr: not looked at
  const char* frames;                // what mutagen reads, unordered
};

Options CheckingErrors() {
  Options o;
  o.Check4Errors = true;
  return o;
}

Options ForcingNamesFromFiles() {
  Options o;
  o.ForceFilenameRecogn = true; // the folder name replaces the album
  return o;
}

Options WithoutTagWrite() {
  Options o;
  o.AllowTagWrite = false;
  return o;
}

class RepairedTags : public testing::TestWithParam<RepairCase> {};

TEST_P(RepairedTags, ReadBackByMutagen) {
  SORVANTO_REQUIRE_MUTAGEN();
  const RepairCase& c = GetParam();
  Tree tree;
  const fs::path file = tree.Copy(Fixture(c.folder, c.fixture), c.placedAs);
  SongAnalyser engine;
  SongRecord song = Analyse(engine, file, c.options);
  if (c.editThenRepair) {
    song.Album.clear();
    song.Track = 0;
    engine.RepairTags(song);
  }
  EXPECT_EQ(song.ErrorText, QString());
  if (c.album) {
    EXPECT_EQ(song.Album, QString::fromUtf8(c.album));
  }
  if (c.errorPercent) {
    EXPECT_FLOAT_EQ(song.ErrorPercent, *c.errorPercent);
  } else {
    ASSERT_GT(song.ErrorPercent, 0.0f);
  }
  const QString comment = QStringLiteral("Automatically written by Sorvanto - Errors: ") +
                          QLocale().toString(static_cast<double>(song.ErrorPercent), 'f', 2) + QStringLiteral("%");
  std::string frames = c.frames;
  if (const std::size_t at = frames.find("$COMMENT"); at != std::string::npos) frames.replace(at, 8, Quote(comment));
  const auto r = mutagencheck::RunMutagenCheck(file, R"({"unordered": true, "frames": )" + frames + "}");
  EXPECT_EQ(r.exitCode, 0) << r.output << mutagencheck::MutagenDump(file);
}

INSTANTIATE_TEST_SUITE_P(
    RepairTags, RepairedTags,
    testing::Values(RepairCase{"AnUntaggedFileGetsTheRecognisedNamesAndTheErrorShare",
                               "analysis",
                               "untagged.mp3",
                               "In/Best Of/05 - Band - Song.mp3",
                               {},
                               false,
                               0.0f,
                               nullptr,
                               R"([{"id": "TIT2", "text": ["Song"]}, {"id": "TPE1", "text": ["Band"]},
                       {"id": "TALB", "text": ["Best Of"]}, {"id": "TRCK", "text": ["5"]},
                       {"id": "COMM", "lang": "eng", "desc": "Sorvanto", "text": [$COMMENT]}])"},
                    RepairCase{"UnicodeNamesAreWrittenSoThatMutagenReadsThemBack", "analysis", "unicode.mp3",
                               "In/Кино/x.mp3", ForcingNamesFromFiles(), false, 0.0f, "Кино",
                               R"([{"id": "TIT2", "text": ["X"]}, {"id": "TPE1", "text": ["Unknown"]},
                       {"id": "TALB", "text": ["Кино"]}, {"id": "TRCK", "text": ["2"]}, {"id": "COMM", "desc": "Sorvanto"}])"},
                    RepairCase{"UnicodeNamesOfAnId3v23TagAreWrittenSoThatMutagenReadsThemBack", "analysis",
                               "unicode-v23.mp3", "In/Кино/x.mp3", ForcingNamesFromFiles(), false, 0.0f, "Кино",
                               R"([{"id": "TIT2", "text": ["X"]}, {"id": "TPE1", "text": ["Unknown"]},
                       {"id": "TALB", "text": ["Кино"]}, {"id": "TRCK", "text": ["2"]}, {"id": "COMM", "desc": "Sorvanto"}])"},
                    RepairCase{"TheCommentRecordsTheMeasuredDamage", "mpeg", "zeroed.mp3", "In/Rock/Band - Song.mp3",
                               CheckingErrors(), false, std::nullopt, nullptr,
                               R"([{"id": "TIT2", "text": ["Song"]}, {"id": "TPE1", "text": ["Band"]},
                       {"id": "TALB", "text": ["Rock"]}, {"id": "COMM", "lang": "eng", "desc": "Sorvanto", "text": [$COMMENT]}])"},
                    RepairCase{"NoCommentWhenEveryFrameCarriedAMatchingCrc", "mpeg", "crc.mp3",
                               "In/Rock/Band - Song.mp3", CheckingErrors(), false, -0.01f, nullptr,
                               R"([{"id": "TIT2", "text": ["Song"]}, {"id": "TPE1", "text": ["Band"]},
                       {"id": "TALB", "text": ["Rock"]}])"},
                    RepairCase{"AnEmptyAlbumRemovesTheAlbumFrameAndATrackOfZeroKeepsTheTagsTrack", "analysis",
                               "complete.mp3", "In/Rock/x.mp3", WithoutTagWrite(), true, 0.0f, nullptr,
                               R"([{"id": "TIT2", "text": ["Song"]}, {"id": "TPE1", "text": ["Band"]},
                       {"id": "TRCK", "text": ["3/12"]}, {"id": "COMM", "desc": "Sorvanto"}])"}),
    [](const testing::TestParamInfo<RepairCase>& row) { return std::string(row.param.name); });

TEST(RepairTags, AReadOnlyFileIsReportedAndLeftAsItWas) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "untagged.mp3"), "In/Rock/01 - Band - Song.mp3");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = ReadBytes(file);
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.ErrorText, QStringLiteral("Error Saving ID3v2 Tag! (Save-Error>255)"));
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
  EXPECT_EQ(song.Track, 1);
  EXPECT_EQ(ReadBytes(file), before);
}

TEST(RepairTags, AnOggTitleSplitIsWrittenAsANewCommentHeader) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "title-split.ogg"), "In/Rock/x.ogg");
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  ASSERT_EQ(song.ErrorText, QString());
  OggVorbisFile reader;
  ASSERT_TRUE(reader.ReadFromFile(file));
  EXPECT_EQ(reader.Artist, "Band");
  EXPECT_EQ(reader.Title, "Song");
  EXPECT_EQ(reader.Album, "Hits");
  // The audio is untouched: the play length and rate read the same.
  EXPECT_EQ(reader.Samples, engine.OggVorbis.Samples);
  if (fs::exists("/usr/bin/ogginfo")) {
    const std::string command = "/usr/bin/ogginfo " + mutagencheck::ShellQuote(file.string()) + " 2>&1";
    const auto r = mutagencheck::RunCommand(command);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
  }
  if (mutagencheck::MutagenAvailable()) {
    const auto r = mutagencheck::RunCommand(
        std::string(mutagencheck::kPython) +
        " -c 'import sys; from mutagen.oggvorbis import OggVorbis; "
        "f = OggVorbis(sys.argv[1]); print(f[\"artist\"], f[\"title\"], f[\"album\"], f[\"replaygain_track_gain\"])' " +
        mutagencheck::ShellQuote(file.string()));
    EXPECT_EQ(r.output, "['Band'] ['Song'] ['Hits'] ['-3.21 dB']\n");
  }
}

// An Opus file is repaired as an Ogg Vorbis one: the title split into artist
// and title in its comment header; the picture, the replay gain and the audio
// stay, and opusinfo finds the file sound.
TEST(RepairTags, AnOpusTitleSplitIsWrittenAsANewCommentHeader) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("opus", "title-split.opus"), "In/Rock/x.opus");
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  ASSERT_EQ(song.ErrorText, QString());
  EXPECT_EQ(song.Kind, SongKind::Opus);
  EXPECT_EQ(song.FormatText, QStringLiteral("Opus"));
  EXPECT_EQ(song.Artist, QStringLiteral("Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Song"));
  OggVorbisFile reader;
  ASSERT_TRUE(reader.ReadFromFile(file));
  EXPECT_EQ(reader.Codec, OggCodec::Opus);
  EXPECT_EQ(reader.Artist, "Band");
  EXPECT_EQ(reader.Title, "Song");
  EXPECT_EQ(reader.Album, "Hits");
  EXPECT_EQ(reader.Samples, engine.OggVorbis.Samples);
  if (fs::exists("/usr/bin/opusinfo")) {
    const auto r = mutagencheck::RunCommand("/usr/bin/opusinfo " + mutagencheck::ShellQuote(file.string()) + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
  }
  if (mutagencheck::MutagenAvailable()) {
    const auto r =
        mutagencheck::RunCommand(std::string(mutagencheck::kPython) +
                                 " -c 'import sys; from mutagen.oggopus import OggOpus; f = OggOpus(sys.argv[1]); "
                                 "print(f[\"artist\"], f[\"title\"], f[\"album\"], f[\"replaygain_track_gain\"], "
                                 "len(f[\"metadata_block_picture\"][0]))' " +
                                 mutagencheck::ShellQuote(file.string()));
    const auto before =
        mutagencheck::RunCommand(std::string(mutagencheck::kPython) +
                                 " -c 'import sys; from mutagen.oggopus import OggOpus; "
                                 "print(len(OggOpus(sys.argv[1])[\"metadata_block_picture\"][0]))' " +
                                 mutagencheck::ShellQuote(Fixture("opus", "title-split.opus").string()));
    EXPECT_EQ(r.output, "['Band'] ['Song'] ['Hits'] ['-3.21 dB'] " + before.output);
  }
}

// ---------------------------------------------------------------------------
// The plan of a repair, for a dry run.

TEST(PlanRepairTags, NamesEachChangedValueWithItsOldAndNewTextAndWritesNothing) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "title-split.mp3"), "In/Rock/x.mp3");
  const std::string before = ReadBytes(file);
  SongAnalyser engine;
  Options o;
  o.AllowTagWrite = false;
  const SongRecord song = Analyse(engine, file, o);
  ASSERT_TRUE(engine.LastTagsChanged());
  const std::vector<TagChange> plan = engine.PlanRepairTags(song);
  std::vector<std::string> lines;
  for (const TagChange& c : plan)
    lines.push_back((c.Name + QStringLiteral(": ") + c.OldText + QStringLiteral(" -> ") + c.NewText).toStdString());
  const std::string comment =
      "Automatically written by Sorvanto - Errors: 0" + QString(QLocale().decimalPoint()).toStdString() + "00%";
  EXPECT_EQ(lines, (std::vector<std::string>{"TIT2: Band - Song -> Song", "TPE1: Unknown -> Band", "TALB:  -> Rock",
                                             "COMM:Sorvanto:  -> " + comment}));
  EXPECT_EQ(ReadBytes(file), before);

  // The repair itself still writes what was planned.
  SongRecord again = song;
  engine.RepairTags(again);
  EXPECT_EQ(again.ErrorText, QString());
  EXPECT_NE(ReadBytes(file), before);
}

TEST(PlanRepairTags, OggChangesAreNamedByTheirCommentNames) {
  Tree tree;
  const fs::path file = tree.Copy(Fixture("analysis", "title-split.ogg"), "In/Rock/x.ogg");
  SongAnalyser engine;
  Options o;
  o.AllowTagWrite = false;
  const SongRecord song = Analyse(engine, file, o);
  const std::vector<TagChange> plan = engine.PlanRepairTags(song);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].Name, QStringLiteral("TITLE"));
  EXPECT_EQ(plan[0].OldText, QStringLiteral("Band - Song"));
  EXPECT_EQ(plan[0].NewText, QStringLiteral("Song"));
  EXPECT_EQ(plan[1].Name, QStringLiteral("ARTIST"));
  EXPECT_EQ(plan[1].NewText, QStringLiteral("Band"));
}

// ---------------------------------------------------------------------------
// A repair keeps what the person wrote: only the names recognised differently
// change, and the dry run's plan names exactly those. Each row a file tagged by
// mutagen; what the file holds before and after is read by mutagen too.

// Every value of a file's tags as mutagen reads them: for MP3 each frame by its
// ID ("COMM" for the comment without description, "COMM:<description>" for
// another, the value led by its language), for Ogg Vorbis each comment name in
// upper case; a name given several times, or a list, has several values. Ogg
// files also give every comment in its order ("NAME=value", name as written).
struct TagDump {
  std::map<QString, QStringList> Values;
  QStringList Order;
};

TagDump ReadTagsWithMutagen(const fs::path& file) {
  static constexpr const char* kScript = R"(
import json, sys
path = sys.argv[1]
values, order = {}, []
if path.endswith(".mp3"):
    from mutagen.id3 import ID3
    for frame in ID3(path).values():
        if frame.FrameID == "COMM":
            key = "COMM" + (":" + frame.desc if frame.desc else "")
            texts = [frame.lang + ":" + t for t in frame.text]
        else:
            key, texts = frame.FrameID, [str(t) for t in getattr(frame, "text", [repr(frame)])]
        values.setdefault(key, []).extend(texts)
else:
    from mutagen.oggvorbis import OggVorbis
    for key, value in OggVorbis(path).tags:
        values.setdefault(key.upper(), []).append(value)
        order.append(key + "=" + value)
print(json.dumps({"values": values, "order": order}))
)";
  const auto r =
      mutagencheck::RunCommand(std::string(mutagencheck::kPython) + " -c " + mutagencheck::ShellQuote(kScript) + " " +
                               mutagencheck::ShellQuote(file.string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object();
  TagDump dump;
  const QJsonObject values = json.value(QStringLiteral("values")).toObject();
  for (auto it = values.begin(); it != values.end(); ++it) {
    QStringList texts;
    for (const QJsonValue& text : it.value().toArray()) texts.push_back(text.toString());
    dump.Values[it.key()] = texts;
  }
  for (const QJsonValue& entry : json.value(QStringLiteral("order")).toArray()) dump.Order.push_back(entry.toString());
  return dump;
}

// The names whose values differ between two reads (added and removed ones too).
std::set<QString> ChangedNames(const TagDump& before, const TagDump& after) {
  std::set<QString> names;
  for (const auto& [name, texts] : before.Values)
    if (!after.Values.contains(name) || after.Values.at(name) != texts) names.insert(name);
  for (const auto& [name, texts] : after.Values)
    if (!before.Values.contains(name)) names.insert(name);
  return names;
}

QString TheNote() {
  return QStringLiteral("eng:Automatically written by Sorvanto - Errors: ") + QLocale().toString(0.0, 'f', 2) +
         QStringLiteral("%");
}

struct KeptCase {
  const char* name;
  const char* fixture; // in the analysis fixtures
  const char* placedAs;
  std::set<QString> changed;                  // the names the repair changes
  std::map<QString, QStringList> valuesAfter; // what some of them hold afterwards ("" for the note)
  std::vector<const char*> orderAfter;        // Ogg: every comment afterwards, in order
};

class RepairKeeps : public testing::TestWithParam<KeptCase> {};

TEST_P(RepairKeeps, EveryValueButTheRecognisedOnesAndThePlanNamesThem) {
  SORVANTO_REQUIRE_MUTAGEN();
  const KeptCase& c = GetParam();
  Tree tree;
  const fs::path planned = tree.Copy(Fixture("analysis", c.fixture), std::string("Plan/") + c.placedAs);
  const fs::path repaired = tree.Copy(Fixture("analysis", c.fixture), std::string("In/") + c.placedAs);
  const TagDump before = ReadTagsWithMutagen(repaired);

  // The dry run: the plan, and nothing written.
  SongAnalyser planner;
  Options dry;
  dry.AllowTagWrite = false;
  const std::string plannedBytes = ReadBytes(planned);
  const SongRecord planSong = Analyse(planner, planned, dry);
  ASSERT_TRUE(planner.LastTagsChanged());
  std::set<QString> planNames;
  for (const TagChange& change : planner.PlanRepairTags(planSong)) planNames.insert(change.Name);
  EXPECT_EQ(ReadBytes(planned), plannedBytes);

  // The repair, as the watch makes it.
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, repaired);
  EXPECT_EQ(song.ErrorText, QString());
  const TagDump after = ReadTagsWithMutagen(repaired);

  EXPECT_EQ(ChangedNames(before, after), c.changed);
  EXPECT_EQ(planNames, c.changed);
  for (const auto& [name, texts] : c.valuesAfter) {
    QStringList expected = texts;
    for (QString& text : expected)
      if (text.isEmpty()) text = TheNote();
    EXPECT_EQ(after.Values.contains(name) ? after.Values.at(name) : QStringList(), expected) << name.toStdString();
  }
  if (!c.orderAfter.empty()) {
    QStringList order;
    for (const char* entry : c.orderAfter) order.push_back(QString::fromUtf8(entry));
    // The picture is compared whole with the one the file had.
    order.push_back(before.Order.back());
    EXPECT_EQ(after.Order, order);
  }
}

INSTANTIATE_TEST_SUITE_P(
    RepairTags, RepairKeeps,
    testing::Values(
        // Only the track comes from the file name; both artists, both genres,
        // the person's comment and the other comment stay, and the note goes
        // into a comment of its own.
        KeptCase{"AListOfArtistsAndThePersonsComment",
                 "kept-values.mp3",
                 "Hits/03 - Song.mp3",
                 {QStringLiteral("TRCK"), QStringLiteral("COMM:Sorvanto")},
                 {{QStringLiteral("TPE1"), {QStringLiteral("Simon"), QStringLiteral("Garfunkel")}},
                  {QStringLiteral("TCON"), {QStringLiteral("Rock"), QStringLiteral("Pop")}},
                  {QStringLiteral("TRCK"), {QStringLiteral("3")}},
                  {QStringLiteral("COMM"), {QStringLiteral("eng:my own words")}},
                  {QStringLiteral("COMM:Quelle"), {QStringLiteral("deu:vom Flohmarkt")}},
                  {QStringLiteral("COMM:Sorvanto"), {QString()}}},
                 {}},
        // An older repair's note leaves the comment without description.
        KeptCase{"AnOlderNoteMovesToItsOwnComment",
                 "old-note.mp3",
                 "Rock/x.mp3",
                 {QStringLiteral("TIT2"), QStringLiteral("TPE1"), QStringLiteral("TALB"), QStringLiteral("COMM"),
                  QStringLiteral("COMM:Sorvanto")},
                 {{QStringLiteral("TPE1"), {QStringLiteral("Band")}}, {QStringLiteral("COMM:Sorvanto"), {QString()}}},
                 {}},
        KeptCase{
            "AHiddenMp3IsRepairedLikeAnyOther",
            "title-split.mp3",
            "Rock/.x.mp3",
            {QStringLiteral("TIT2"), QStringLiteral("TPE1"), QStringLiteral("TALB"), QStringLiteral("COMM:Sorvanto")},
            {{QStringLiteral("TIT2"), {QStringLiteral("Song")}}, {QStringLiteral("TPE1"), {QStringLiteral("Band")}}},
            {}},
        // ARTIST and TITLE replaced where they stood; PERFORMER, DESCRIPTION,
        // both genres, replay gain, an unknown name and the picture kept.
        KeptCase{"EveryOtherVorbisCommentInItsPlace",
                 "kept-comments.ogg",
                 "Rock/x.ogg",
                 {QStringLiteral("ARTIST"), QStringLiteral("TITLE")},
                 {},
                 {"ARTIST=Band", "TITLE=Song", "ALBUM=Hits", "PERFORMER=Solo Singer", "DESCRIPTION=a description",
                  "GENRE=Rock", "GENRE=Pop", "REPLAYGAIN_TRACK_GAIN=-3.21 dB", "MOOD=calm"}},
        KeptCase{"AHiddenOggIsRepairedLikeAnyOther",
                 "title-split.ogg",
                 "Rock/.x.ogg",
                 {QStringLiteral("ARTIST"), QStringLiteral("TITLE")},
                 {{QStringLiteral("ARTIST"), {QStringLiteral("Band")}},
                  {QStringLiteral("REPLAYGAIN_TRACK_GAIN"), {QStringLiteral("-3.21 dB")}}},
                 {}}),
    [](const testing::TestParamInfo<KeptCase>& row) { return std::string(row.param.name); });

// A real artist is never put aside for a placeholder: a self-titled album
// beside an ID3v1 tag, and a title naming no artist while every title may name
// one, keep the tag's names and leave the file as it was.
Options BuildingFromTitles() {
  Options o;
  o.IgnoreArtistBuildFromTitle = true;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    RealArtists, RecognisedNames,
    testing::Values(NameCase{"SelfTitledAlbumWithAnId3v1Tag",
                             "analysis",
                             "self-titled-v1.mp3",
                             "Weezer/Weezer/buddy.mp3",
                             {},
                             "Weezer",
                             "Buddy Holly",
                             "Weezer",
                             1,
                             false},
                    NameCase{"TitleWithoutAnArtistWhileEveryTitleMayNameOne", "analysis", "one-artist.mp3",
                             "Coldplay/yellow.mp3", BuildingFromTitles(), "Coldplay", "Yellow", "Parachutes", 5, false},
                    NameCase{"OggTitleWithoutAnArtistWhileEveryTitleMayNameOne", "analysis", "band-song.ogg",
                             "Rock/x.ogg", BuildingFromTitles(), "Band", "Song", "Rock", 0, false},
                    NameCase{"TitleNamingAnArtistWhileEveryTitleMayNameOne", "analysis", "artist-is-album.mp3",
                             "Rock/x.mp3", BuildingFromTitles(), "Band", "Song", "Hits", 0, true}),
    [](const testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Ogg and WMA content: audio of its kind, not audio at all (named from the file
// name, never written), or cut short (with the figures); the stream facts of
// every WMA codec from the audio stream alone.

std::string Cut(const std::string& folder, const std::string& fixture, std::size_t length) {
  return ReadBytes(Fixture(folder, fixture)).substr(0, length);
}

std::string RandomBytes(std::size_t size) {
  std::string data(size, '\0');
  unsigned state = 2024;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return data;
}

struct ContentCase {
  const char* name;
  std::string (*content)();
  const char* placedAs;
  const char* notAudio;
  const char* incomplete; // the start of the reason; "" for none
  const char* artist;
  const char* title;
  int sampleRate;
  int bitRate;
  double duration;
};

class AnalysedContent : public testing::TestWithParam<ContentCase> {};

TEST_P(AnalysedContent, SaysWhatTheFileHolds) {
  const ContentCase& c = GetParam();
  Tree tree;
  const fs::path file = tree.Root() / c.placedAs;
  fs::create_directories(file.parent_path());
  const std::string before = c.content();
  std::ofstream(file, std::ios::binary) << before;
  SongAnalyser engine;
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.NotAudio, QString::fromUtf8(c.notAudio));
  if (*c.incomplete == '\0') {
    EXPECT_EQ(song.Incomplete, QString());
  } else {
    EXPECT_TRUE(song.Incomplete.startsWith(QString::fromUtf8(c.incomplete))) << song.Incomplete.toStdString();
  }
  EXPECT_EQ(song.Artist, FromUtf8(c.artist));
  EXPECT_EQ(song.Title, FromUtf8(c.title));
  EXPECT_EQ(song.SampleRate, c.sampleRate);
  EXPECT_EQ(song.BitRate, c.bitRate);
  EXPECT_NEAR(song.Duration, c.duration, 1e-6);
  EXPECT_EQ(song.ErrorText, QString());
  EXPECT_EQ(ReadBytes(file), before) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnalysedContent,
    testing::Values(ContentCase{"OggWhole", [] { return ReadBytes(Fixture("ogg", "tagged.ogg")); }, "In/Rock/x.ogg", "",
                                "", "Band", "Song Title", 44100, 52, 1.0},
                    ContentCase{"TextNamedOgg", [] { return std::string("just some notes\n"); }, "In/Band - Song.ogg",
                                "no Ogg Vorbis stream", "", "Band", "Song", 0, 0, 0.0},
                    ContentCase{"EmptyOgg", [] { return std::string(); }, "In/Band - Song.ogg", "empty file", "",
                                "Band", "Song", 0, 0, 0.0},
                    // The cut last page still carries the granule position of the whole
                    // stream: 1 s, 5000 bytes in it.
                    ContentCase{"OggCutInTheMiddle", [] { return Cut("ogg", "tagged.ogg", 5000); }, "In/Rock/x.ogg", "",
                                "the file ends inside the Ogg page at byte 4145", "Band", "Song Title", 44100, 40, 1.0},
                    // Opus: the input rate of the header, the bit rate of the audio
                    // pages (14,242 bytes in 1 s), the length less the pre-skip.
                    ContentCase{"OpusWhole", [] { return ReadBytes(Fixture("opus", "tagged.opus")); }, "In/Rock/x.opus",
                                "", "", "Band", "Song Title", 44100, 114, 1.0},
                    ContentCase{"OpusInAnOggFile", [] { return ReadBytes(Fixture("opus", "in-ogg.ogg")); },
                                "In/Rock/x.ogg", "", "", "Band", "In Ogg", 48000, 78, 1.0},
                    ContentCase{"TextNamedOpus", [] { return std::string("just some notes\n"); }, "In/Band - Song.opus",
                                "no Ogg Opus stream", "", "Band", "Song", 0, 0, 0.0},
                    ContentCase{"OpusCutShort", [] { return ReadBytes(Fixture("opus", "cut-short.opus")); },
                                "In/Rock/x.opus", "", "the file ends inside the Ogg page at byte 15188", "Band",
                                "Song Title", 44100, 113, 1.0},
                    ContentCase{"RandomBytesNamedWma", [] { return RandomBytes(200000); }, "In/Band - Song.wma",
                                "no ASF audio stream", "", "Band", "Song", 0, 0, 0.0},
                    ContentCase{"EmptyWma", [] { return std::string(); }, "In/Band - Song.wma", "empty file", "",
                                "Band", "Song", 0, 0, 0.0},
                    ContentCase{"WmaCutInTheMiddle", [] { return Cut("wma", "tagged.wma", 5237); }, "In/Rock/x.wma", "",
                                "the ASF data ends at byte 10474, the file holds 5237", "Исполнитель",
                                "Заголовок – 标题 🎷", 44100, 128, 0.51},
                    ContentCase{"WmaPro", [] { return ReadBytes(Fixture("wma", "pro.wma")); }, "In/Rock/x.wma", "", "",
                                "Исполнитель", "Заголовок – 标题 🎷", 48000, 192, 0.51},
                    ContentCase{"WmaLossless", [] { return ReadBytes(Fixture("wma", "lossless.wma")); },
                                "In/Rock/x.wma", "", "", "Исполнитель", "Заголовок – 标题 🎷", 44100, 882, 0.51},
                    ContentCase{"WmaMultichannel", [] { return ReadBytes(Fixture("wma", "multichannel.wma")); },
                                "In/Rock/x.wma", "", "", "Исполнитель", "Заголовок – 标题 🎷", 48000, 384, 0.51},
                    ContentCase{"WmaVoice", [] { return ReadBytes(Fixture("wma", "voice.wma")); }, "In/Band - Mono.wma",
                                "", "", "Band", "Mono", 16000, 20, 0.51},
                    ContentCase{"WmaVideoFirst", [] { return ReadBytes(Fixture("wma", "video-first.wma")); },
                                "In/Band - Video First.wma", "", "", "Band", "Video First", 32000, 32, 0.564}),
    [](const testing::TestParamInfo<ContentCase>& row) { return std::string(row.param.name); });

} // namespace

// ---------------------------------------------------------------------------
// MP3 files judged by their content: the average bit rate, junk that is no
// audio (measured by nothing, given no tag), a download cut short, tags around
// the audio left out of the damage.

TEST(AnalyseFile, JudgesMp3ContentAsAWhole) {
  struct Row {
    const char* file;
    bool notAudio;
    bool incomplete;
    bool vbr;
    std::int32_t lowest; // BitRate at least
    std::int32_t highest;
  };
  const Row rows[] = {
      {"vbr_ffmpeg_noxing.mp3", false, false, true, 148, 152}, // ffprobe's packets: 149.9
      {"vbr_xing.mp3", false, false, true, 55, 58},            // mutagen: 56.4
      {"vbri.mp3", false, false, true, 125, 131},              // mutagen: 128.4
      {"id3v24_footer.mp3", false, false, false, 128, 128},
      {"ape_lyrics.mp3", false, false, false, 128, 128},
      {"cut_quarter.mp3", false, true, true, 40, 80},
      {"html.mp3", true, false, false, 0, 0},
      {"jpeg.mp3", true, false, false, 0, 0},
      {"empty.mp3", true, false, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    Tree tree;
    const fs::path file = tree.Copy(Fixture("mpeg", row.file), std::string("In/Band - Song ") + row.file);
    const std::string before = ReadBytes(file);
    SongAnalyser engine;
    Options o;
    o.Check4Errors = true;
    const SongRecord song = Analyse(engine, file, o);
    EXPECT_EQ(!song.NotAudio.isEmpty(), row.notAudio) << song.NotAudio.toStdString();
    EXPECT_EQ(!song.Incomplete.isEmpty(), row.incomplete) << song.Incomplete.toStdString();
    EXPECT_EQ(song.Vbr, row.vbr);
    EXPECT_GE(song.BitRate, row.lowest);
    EXPECT_LE(song.BitRate, row.highest);
    if (row.notAudio) {
      // No tag written into it, no measure taken.
      EXPECT_EQ(ReadBytes(file), before);
      EXPECT_EQ(song.ErrorPercent, 0.0f);
      EXPECT_EQ(song.SampleRate, 0);
    } else if (!row.incomplete) {
      EXPECT_EQ(song.ErrorPercent, 0.0f);
      EXPECT_EQ(song.SampleRate, 44100);
    }
  }
}

// ---------------------------------------------------------------------------
// FLAC files, made by the reference encoder: facts and names from the stream
// and its Vorbis comments, damage measured by decoding, cut and foreign content
// set apart, and the repair written into the comment block.

TEST(AnalyseFile, FlacFilesAreReadJudgedAndRepairedLikeOgg) {
  Tree tree;
  SongAnalyser engine;
  struct Case {
    const char* fixture;
    const char* name;
    const char* artist;
    const char* title;
    bool damaged;
    bool incomplete;
    const char* notAudio;
  };
  const Case cases[] = {
      {"tagged.flac", "In/x.flac", "Second Band", "Song Title", false, false, ""},
      {"damaged.flac", "In/x.FLAC", "Second Band", "Song Title", true, false, ""},
      {"md5wrong.flac", "In/x.flac", "Second Band", "Song Title", false, false, ""},
      {"cut.flac", "In/x.flac", "Second Band", "Song Title", false, true, ""},
      {"junk.flac", "In/Junk Band - Junk Song.flac", "Junk Band", "Junk Song", false, false, "no FLAC stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path file = tree.Copy(Fixture("flac", c.fixture), c.name);
    Options o = CheckingErrors();
    o.AllowTagWrite = false;
    o.IncomingDir = tree.Root() / "In/";
    const SongRecord song = Analyse(engine, file, o);
    EXPECT_EQ(song.Kind, SongKind::Flac);
    EXPECT_EQ(SongKindName(song.Kind), QStringLiteral("flac"));
    EXPECT_EQ(song.Artist, QString::fromUtf8(c.artist));
    EXPECT_EQ(song.Title, QString::fromUtf8(c.title));
    EXPECT_EQ(song.NotAudio, QString::fromUtf8(c.notAudio));
    EXPECT_EQ(!song.Incomplete.isEmpty(), c.incomplete) << song.Incomplete.toStdString();
    EXPECT_EQ(song.ErrorPercent > 0, c.damaged) << song.ErrorPercent;
    if (*c.notAudio == '\0') {
      EXPECT_EQ(song.SampleRate, 44100);
      EXPECT_GT(song.BitRate, 300);
      EXPECT_NEAR(song.Duration, 46080.0 / 44100.0, 1e-9);
      EXPECT_EQ(song.FormatText, QStringLiteral("FLAC"));
      EXPECT_EQ(song.Track, 5);
      EXPECT_EQ(song.Album, QStringLiteral("Album"));
    }
  }
  // One flipped byte of forty frames: a few percent, no more.
  const SongRecord damaged = Analyse(engine, tree.Copy(Fixture("flac", "damaged.flac"), "In/d.flac"), CheckingErrors());
  EXPECT_LT(damaged.ErrorPercent, 6.0f);
  // Without the frame check nothing is decoded.
  EXPECT_EQ(Analyse(engine, tree.Root() / "In/d.flac", WithoutTagWrite()).ErrorPercent, 0.0f);
}

TEST(AnalyseFile, AFlacRepairIsJournaledAndWrittenIntoTheCommentBlock) {
  Tree tree;
  SongAnalyser engine;
  // A title of the form "Artist - Title" under a placeholder artist is split,
  // and the repair writes both back.
  const fs::path file = tree.Copy(Fixture("flac", "nopad.flac"), "In/song.flac");
  ASSERT_EQ(std::system(("/usr/bin/metaflac --remove-tag=TITLE --remove-tag=ARTIST --set-tag='TITLE=Real Band - Real "
                         "Song' --set-tag=ARTIST=Unknown '" +
                         file.string() + "'")
                            .c_str()),
            0);
  const std::string before = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::vector<SongAnalyser::TagSaveNote> notes;
  std::vector<bool> saved;
  engine.BeforeTagSave = [&](const SongAnalyser::TagSaveNote& note) {
    notes.push_back(note);
    return true;
  };
  engine.AfterTagSave = [&](bool ok) { saved.push_back(ok); };
  const SongRecord song = Analyse(engine, file);
  EXPECT_EQ(song.Artist, QStringLiteral("Real Band"));
  EXPECT_EQ(song.Title, QStringLiteral("Real Song"));
  EXPECT_EQ(song.ErrorText, QString());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(std::string(notes[0].Format), "flac");
  EXPECT_EQ(notes[0].Offset, 4u);
  // The note holds the metadata blocks as they were: behind "fLaC", up to the audio.
  EXPECT_EQ(std::string(notes[0].OldBytes.begin(), notes[0].OldBytes.end()),
            before.substr(4, notes[0].OldBytes.size()));
  EXPECT_EQ(saved, std::vector<bool>{true});
  FlacFile reread;
  ASSERT_TRUE(reread.ReadFromFile(file));
  EXPECT_EQ(reread.Artist, "Real Band");
  EXPECT_EQ(reread.Title, "Real Song");
  EXPECT_EQ(std::system(("/usr/bin/flac -t -s '" + file.string() + "' 2>/dev/null").c_str()), 0);
}
