// The library layout end to end, in a temporary home: real songs tagged by
// mutagen in the folder shapes music arrives in, filed by `sorvanto watch
// --once` with LibraryLayout "%ALBUMARTIST%/%ALBUM%", the album artist and the
// compilation flag read back by mutagen, then `sorvanto undo` puts every byte
// back and takes away the folders the run made. The other files of an album
// (pictures, cue sheet, log, playlist) go with it.

#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Arguments: pairs of a file and a JSON object of ID3v2 frame IDs (or Vorbis
// comment names) and texts; the file is tagged and dated a minute back, so
// that the watch takes it at once.
const char kTagScript[] = R"PY(
import json, os, sys, time
from mutagen.id3 import ID3, Frames
from mutagen.oggvorbis import OggVorbis
args = sys.argv[1:]
for path, wanted in zip(args[0::2], args[1::2]):
    values = json.loads(wanted)
    if path.endswith(".ogg"):
        f = OggVorbis(path)
        for k, v in values.items():
            f[k] = [v]
        f.save()
    else:
        tag = ID3()
        for k, v in values.items():
            tag.add(Frames[k](encoding=1, text=[v]))
        tag.save(path, v2_version=3)
    then = time.time() - 60
    os.utime(path, (then, then))
)PY";

// One JSON line per file: the album artist and the compilation flag as mutagen
// reads them ("" when absent).
const char kReadScript[] = R"PY(
import json, sys
from mutagen.id3 import ID3
from mutagen.oggvorbis import OggVorbis
for path in sys.argv[1:]:
    if path.endswith(".ogg"):
        tags = OggVorbis(path).tags
        get = lambda k: tags[k][0] if k in tags else ""
        print(json.dumps({"albumartist": get("ALBUMARTIST"), "compilation": get("COMPILATION")}))
    else:
        tag = ID3(path)
        get = lambda k: tag[k].text[0] if k in tag else ""
        print(json.dumps({"albumartist": get("TPE2"), "compilation": get("TCMP")}))
)PY";

struct Song {
  const char* fixture;  // under tests/fixtures
  const char* incoming; // under In/
  const char* tags;     // JSON: frame IDs or Vorbis comment names and texts
  const char* filed;    // where it is filed, under Out/
  // The album artist mutagen reads afterwards: written where the repair saves
  // the names anyway, and where it is not the song's own artist.
  const char* albumArtist;
};

struct AlbumCase {
  const char* name;
  std::vector<Song> songs;
  bool compilation;
};

class LibraryLayoutHome : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    const int python = std::system((std::string(kPython) + " -c 'import mutagen' 2>/dev/null").c_str());
    if (python != 0) GTEST_SKIP() << "mutagen is missing (scripts/deps.sh installs it)";
    for (const char* folder : {"In", "Out", "lists"}) fs::create_directories(m_home.Path(folder));
    const ProgramResult set = RunProgram(
        Run({"settings", "CheckDir=" + m_home.Path("In/").string(), "ProcessedDir=" + m_home.Path("Out/").string(),
             "MinKBps=32", "LibraryLayout=%ALBUMARTIST%/%ALBUM%", "FileNaming=%TRACK% - %TITLE%"}));
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }

  // The program in the temporary home (the journal under its state/), without a display.
  ProgramRun Run(const std::vector<std::string>& args) const {
    ProgramRun run(SORVANTO_PROGRAM, args);
    run.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    return run;
  }

  void Put(const std::vector<Song>& songs) const {
    std::vector<std::string> args = {"-c", kTagScript};
    for (const Song& song : songs) {
      const fs::path file = m_home.Path("In") / song.incoming;
      fs::create_directories(file.parent_path());
      fs::copy_file(fs::path(SORVANTO_FIXTURES) / song.fixture, file);
      args.push_back(file.string());
      args.push_back(song.tags);
    }
    ProgramRun tag(kPython, args);
    const ProgramResult r = RunProgram(tag);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Every file under In/ and Out/ with the hash of its bytes.
  std::map<std::string, QByteArray> Files() const {
    std::map<std::string, QByteArray> files;
    for (const char* root : {"In", "Out"}) {
      for (const auto& entry : fs::recursive_directory_iterator(m_home.Path(root))) {
        if (!entry.is_regular_file()) continue;
        QFile f(QString::fromStdString(entry.path().string()));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        files[entry.path().lexically_relative(m_home.Root()).string()] =
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
      }
    }
    return files;
  }

  std::vector<std::string> Under(const char* root, bool folders) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(m_home.Path(root)))
      if (entry.is_directory() == folders) found.push_back(entry.path().lexically_relative(m_home.Path(root)).string());
    std::sort(found.begin(), found.end());
    return found;
  }

  // What mutagen reads of each file: album artist and compilation flag.
  std::vector<QJsonObject> AlbumTags(const std::vector<fs::path>& files) const {
    std::vector<std::string> args = {"-c", kReadScript};
    for (const fs::path& file : files) args.push_back(file.string());
    const ProgramResult r = RunProgram(ProgramRun(kPython, args));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<QJsonObject> tags;
    for (const QByteArray& line : QByteArray::fromStdString(r.out).split('\n'))
      if (!line.isEmpty()) tags.push_back(QJsonDocument::fromJson(line).object());
    return tags;
  }

  TempHome m_home;
};

class LibraryLayout : public LibraryLayoutHome, public ::testing::WithParamInterface<AlbumCase> {};

TEST_P(LibraryLayout, FilesTheAlbumTogetherAndUndoPutsEveryByteBack) {
  const AlbumCase& c = GetParam();
  Put(c.songs);
  const auto before = Files();

  // The dry run names the folders of the library and changes nothing.
  const ProgramResult dry = RunProgram(Run({"watch", "--once", "--dry-run"}));
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  for (const Song& song : c.songs)
    EXPECT_NE(dry.out.find((m_home.Path("Out") / song.filed).string()), std::string::npos) << song.filed << "\n"
                                                                                           << dry.out;
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(Under("Out", true).empty());

  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  std::vector<std::string> expected;
  std::vector<fs::path> filed;
  for (const Song& song : c.songs) {
    expected.push_back(song.filed);
    filed.push_back(m_home.Path("Out") / song.filed);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Under("Out", false), expected) << watch.out;
  if (Under("Out", false) == expected) {
    const std::vector<QJsonObject> tags = AlbumTags(filed);
    ASSERT_EQ(tags.size(), c.songs.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
      EXPECT_EQ(tags[i].value(QStringLiteral("albumartist")).toString(), QString::fromUtf8(c.songs[i].albumArtist))
          << c.songs[i].filed;
      EXPECT_EQ(tags[i].value(QStringLiteral("compilation")).toString(),
                c.compilation ? QStringLiteral("1") : QString())
          << c.songs[i].filed;
    }
  }

  const ProgramResult undo = RunProgram(Run({"undo", "--last"}));
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(Files(), before);
  // The folders the run made are gone with it.
  EXPECT_EQ(Under("Out", true), std::vector<std::string>{}) << undo.out;
}

// An MP3 and an Ogg Vorbis song without tags of their own, tagged by mutagen.
constexpr const char* kMp3 = "analysis/untagged.mp3";
constexpr const char* kOgg = "analysis/band-song.ogg";

INSTANTIATE_TEST_SUITE_P(
    Cli, LibraryLayout,
    ::testing::Values(
        AlbumCase{"TwoDiscAlbum",
                  {{kMp3, "Miles Davis - Kind of Blue (1959) [FLAC]/CD1/01. So What.mp3",
                    R"({"TPE1": "Miles Davis", "TIT2": "So What", "TALB": "Kind of Blue", "TRCK": "1"})",
                    "Miles Davis/Kind of Blue/01 - So What.mp3", ""},
                   // Its number comes from its name: the repair saves it, and the album artist with it.
                   {kMp3, "Miles Davis - Kind of Blue (1959) [FLAC]/CD1/02. Freddie Freeloader.mp3",
                    R"({"TPE1": "Miles Davis", "TIT2": "Freddie Freeloader", "TALB": "Kind of Blue"})",
                    "Miles Davis/Kind of Blue/02 - Freddie Freeloader.mp3", "Miles Davis"},
                   {kOgg, "Miles Davis - Kind of Blue (1959) [FLAC]/CD2/01. Flamenco Sketches.ogg",
                    R"({"ARTIST": "Miles Davis", "TITLE": "Flamenco Sketches", "ALBUM": "Kind of Blue",
                        "TRACKNUMBER": "1"})",
                    "Miles Davis/Kind of Blue/01 - Flamenco Sketches.ogg", ""}},
                  false},
        AlbumCase{"Compilation",
                  {{kMp3, "VA - Pure Jazz/01 - Take Five.mp3",
                    R"({"TPE1": "Dave Brubeck", "TIT2": "Take Five", "TALB": "Pure Jazz", "TRCK": "1"})",
                    "Various Artists/Pure Jazz/01 - Take Five.mp3", "Various Artists"},
                   {kMp3, "VA - Pure Jazz/02 - Moanin.mp3",
                    R"({"TPE1": "Art Blakey", "TIT2": "Moanin", "TALB": "Pure Jazz", "TRCK": "2"})",
                    "Various Artists/Pure Jazz/02 - Moanin.mp3", "Various Artists"},
                   {kOgg, "VA - Pure Jazz/03 - Naima.ogg",
                    R"({"ARTIST": "John Coltrane", "TITLE": "Naima", "ALBUM": "Pure Jazz", "TRACKNUMBER": "3"})",
                    "Various Artists/Pure Jazz/03 - Naima.ogg", "Various Artists"}},
                  true},
        // Without the disc folders merged, the second disc would be filed
        // under its one artist.
        AlbumCase{"TwoDiscCompilation",
                  {{kMp3, "Jazz Box/CD1/01 - Take Five.mp3",
                    R"({"TPE1": "Dave Brubeck", "TIT2": "Take Five", "TALB": "Jazz Box", "TRCK": "1"})",
                    "Various Artists/Jazz Box/01 - Take Five.mp3", "Various Artists"},
                   {kMp3, "Jazz Box/CD1/02 - Moanin.mp3",
                    R"({"TPE1": "Art Blakey", "TIT2": "Moanin", "TALB": "Jazz Box", "TRCK": "2"})",
                    "Various Artists/Jazz Box/02 - Moanin.mp3", "Various Artists"},
                   {kMp3, "Jazz Box/Disc 2/01 - Naima.mp3",
                    R"({"TPE1": "John Coltrane", "TIT2": "Naima", "TALB": "Jazz Box", "TRCK": "1"})",
                    "Various Artists/Jazz Box/01 - Naima.mp3", "Various Artists"}},
                  true},
        AlbumCase{"FeaturedArtist",
                  {{kMp3, "Daft Punk - Random Access Memories/01 - Give Life Back to Music.mp3",
                    R"({"TPE1": "Daft Punk", "TIT2": "Give Life Back to Music", "TALB": "Random Access Memories",
                        "TRCK": "1"})",
                    "Daft Punk/Random Access Memories/01 - Give Life Back to Music.mp3", ""},
                   {kOgg, "Daft Punk - Random Access Memories/02 - Get Lucky.ogg",
                    R"({"ARTIST": "Daft Punk feat. Pharrell Williams", "TITLE": "Get Lucky",
                        "ALBUM": "Random Access Memories", "TRACKNUMBER": "2"})",
                    "Daft Punk/Random Access Memories/02 - Get Lucky.ogg", "Daft Punk"}},
                  false},
        AlbumCase{"AlbumWithoutNumbers",
                  {{kMp3, "Nina Simone/Feeling Good.mp3",
                    R"({"TPE1": "Nina Simone", "TIT2": "Feeling Good", "TALB": "I Put a Spell on You"})",
                    "Nina Simone/I Put a Spell on You/Feeling Good.mp3", "Nina Simone"},
                   {kMp3, "Nina Simone/Ne Me Quitte Pas.mp3",
                    R"({"TPE1": "Nina Simone", "TIT2": "Ne Me Quitte Pas", "TALB": "I Put a Spell on You"})",
                    "Nina Simone/I Put a Spell on You/Ne Me Quitte Pas.mp3", "Nina Simone"}},
                  false}),
    [](const ::testing::TestParamInfo<AlbumCase>& p) { return std::string(p.param.name); });

// A file of the incoming tree with the given bytes, dated a minute back.
void PutFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  QFile out(QString::fromStdString(file.string()));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes.data(), static_cast<qint64>(bytes.size()));
  out.close();
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

std::string Bytes(const fs::path& file) {
  QFile in(QString::fromStdString(file.string()));
  EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
  return in.readAll().toStdString();
}

// The pictures, cue sheet, log and playlist of an album go into its folder of
// the library whatever MoveRestFiles says, the cue sheet and the playlist
// naming the songs by their new names; undo gives the incoming tree back.
TEST_F(LibraryLayoutHome, TheAlbumsExtrasGoWithItAndNameItsSongsAnew) {
  ASSERT_EQ(RunProgram(Run({"settings", "MoveRestFiles=0"})).exitCode, 0);
  const std::string album = "Miles Davis - Kind of Blue (1959)";
  Put({{kMp3, "Miles Davis - Kind of Blue (1959)/CD1/01. So What.mp3",
        R"({"TPE1": "Miles Davis", "TIT2": "So What", "TALB": "Kind of Blue", "TRCK": "1"})", "", ""},
       {kMp3, "Miles Davis - Kind of Blue (1959)/CD1/02. Freddie Freeloader.mp3",
        R"({"TPE1": "Miles Davis", "TIT2": "Freddie Freeloader", "TALB": "Kind of Blue", "TRCK": "2"})", "", ""},
       {kMp3, "Miles Davis - Kind of Blue (1959)/CD2/01. Flamenco Sketches.mp3",
        R"({"TPE1": "Miles Davis", "TIT2": "Flamenco Sketches", "TALB": "Kind of Blue", "TRCK": "1"})", "", ""}});
  const fs::path in = m_home.Path("In") / album;
  PutFile(in / "cover.jpg", std::string("\xFF\xD8\xFF\xE0 the front", 14));
  PutFile(in / "CD1" / "cover.jpg", std::string("\xFF\xD8\xFF\xE0 the first disc", 19));
  PutFile(in / "CD2" / "rip.log", "Exact Audio Copy V1.6\r\n");
  PutFile(in / "Kind of Blue.cue",
          "REM GENRE Jazz\r\n"
          "FILE \"CD1/01. So What.mp3\" MP3\r\n"
          "  TRACK 01 AUDIO\r\n"
          "FILE \"CD1/02. Freddie Freeloader.mp3\" MP3\r\n"
          "  TRACK 02 AUDIO\r\n"
          "FILE \"Blue in Green.wav\" WAVE\r\n");
  PutFile(in / "Kind of Blue.m3u8",
          "\xEF\xBB\xBF#EXTM3U\n"
          "#EXTINF:545,Miles Davis - So What\n"
          "CD1/01. So What.mp3\n"
          "CD1\\02. Freddie Freeloader.mp3\n"
          "./CD2/01. Flamenco Sketches.mp3\n"
          "http://example.com/All Blues.mp3\n"
          "CD2/Blue in Green.mp3");
  const auto before = Files();
  const std::string folder = "Miles Davis/Kind of Blue/";

  // The dry run names where the extras would go, and moves nothing.
  const ProgramResult dry = RunProgram(Run({"watch", "--once", "--dry-run"}));
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  for (const char* name : {"cover.jpg", "cover (2).jpg", "rip.log"})
    EXPECT_NE(dry.out.find((m_home.Path("Out") / folder / name).string()), std::string::npos) << name << "\n"
                                                                                              << dry.out;
  EXPECT_EQ(Files(), before);

  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  std::vector<std::string> expected;
  for (const char* name : {"01 - So What.mp3", "02 - Freddie Freeloader.mp3", "01 - Flamenco Sketches.mp3", "cover.jpg",
                           "cover (2).jpg", "rip.log", "Kind of Blue.cue", "Kind of Blue.m3u8"})
    expected.push_back(folder + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Under("Out", false), expected) << watch.out;
  const fs::path out = m_home.Path("Out") / folder;
  EXPECT_EQ(Bytes(out / "cover.jpg"), std::string("\xFF\xD8\xFF\xE0 the front", 14));
  EXPECT_EQ(Bytes(out / "cover (2).jpg"), std::string("\xFF\xD8\xFF\xE0 the first disc", 19));
  EXPECT_EQ(Bytes(out / "Kind of Blue.cue"),
            "REM GENRE Jazz\r\n"
            "FILE \"01 - So What.mp3\" MP3\r\n"
            "  TRACK 01 AUDIO\r\n"
            "FILE \"02 - Freddie Freeloader.mp3\" MP3\r\n"
            "  TRACK 02 AUDIO\r\n"
            "FILE \"Blue in Green.wav\" WAVE\r\n");
  EXPECT_EQ(Bytes(out / "Kind of Blue.m3u8"),
            "\xEF\xBB\xBF#EXTM3U\n"
            "#EXTINF:545,Miles Davis - So What\n"
            "01 - So What.mp3\n"
            "02 - Freddie Freeloader.mp3\n"
            "01 - Flamenco Sketches.mp3\n"
            "http://example.com/All Blues.mp3\n"
            "CD2/Blue in Green.mp3");

  const ProgramResult undo = RunProgram(Run({"undo", "--last"}));
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(Files(), before) << undo.out;
  EXPECT_EQ(Under("Out", true), std::vector<std::string>{}) << undo.out;
}

// A folder whose songs make two albums is no album: its other files stay as
// MoveRestFiles has them.
TEST_F(LibraryLayoutHome, TheFilesOfAFolderOfSeveralAlbumsStay) {
  ASSERT_EQ(RunProgram(Run({"settings", "MoveRestFiles=0"})).exitCode, 0);
  Put({{kMp3, "Mixed/a.mp3", R"({"TPE1": "Nina Simone", "TIT2": "Feeling Good", "TALB": "I Put a Spell on You"})", "",
        ""},
       {kMp3, "Mixed/b.mp3", R"({"TPE1": "Dave Brubeck", "TIT2": "Take Five", "TALB": "Time Out"})", "", ""}});
  PutFile(m_home.Path("In") / "Mixed" / "notes.txt", "two albums\n");
  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  EXPECT_EQ(Under("Out", false), (std::vector<std::string>{"Dave Brubeck/Time Out/Take Five.mp3",
                                                           "Nina Simone/I Put a Spell on You/Feeling Good.mp3"}))
      << watch.out;
  EXPECT_EQ(Bytes(m_home.Path("In") / "Mixed" / "notes.txt"), "two albums\n");
}

// An album arriving piece by piece: its folder waits while its numbers say a
// part is missing (the dry run and the log say why, nothing moves), and once
// the rest has arrived the album is filed whole; undo puts every byte back.
struct WaitCase {
  const char* name;
  std::vector<Song> first; // what arrives first; filed: where it goes in the end
  std::vector<Song> rest;  // what arrives later
  const char* album;       // as the log names it
  const char* missing;     // what the log and the plan say is missing
};

class AlbumWait : public LibraryLayoutHome, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(AlbumWait, WaitsForTheRestThenFilesTheAlbumWhole) {
  const WaitCase& c = GetParam();
  // The picture waits with the songs, though rest files are moved.
  ASSERT_EQ(RunProgram(Run({"settings", "AlbumWaitMinutes=10", "MoveRestFiles=1"})).exitCode, 0);
  Put(c.first);
  PutFile(m_home.Path("In") / fs::path(c.first.front().incoming).parent_path() / "cover.jpg", "picture\n");
  const auto before = Files();
  const std::string why = std::string("(") + c.missing + ")";

  const ProgramResult dry = RunProgram(Run({"watch", "--once", "--dry-run"}));
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  for (const Song& song : c.first) {
    const std::string file = "Plan\t" + (m_home.Path("In") / song.incoming).string() + "\n";
    const auto at = dry.out.find(file);
    ASSERT_NE(at, std::string::npos) << song.incoming << "\n" << dry.out;
    EXPECT_EQ(dry.out.substr(at + file.size())
                  .rfind("Plan\t  verdict: stays: waiting for the rest of the album " + why + "\n", 0),
              0u)
        << dry.out;
  }
  EXPECT_EQ(Files(), before);

  // One pass: the folder is logged and left, songs, picture and all.
  const ProgramResult wait = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(wait.exitCode, 0) << wait.out << wait.err;
  EXPECT_NE(wait.out.find(std::string("Waiting for the rest of the album: ") + c.album + " " + why + ".\n"),
            std::string::npos)
      << wait.out;
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(Under("Out", true).empty());

  Put(c.rest);
  const auto whole = Files();
  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  EXPECT_EQ(watch.out.find("Waiting"), std::string::npos) << watch.out;
  std::vector<std::string> expected;
  std::string albumFolder;
  for (const auto* songs : {&c.first, &c.rest})
    for (const Song& song : *songs) {
      expected.push_back(song.filed);
      albumFolder = fs::path(song.filed).parent_path().string();
    }
  expected.push_back(albumFolder + "/cover.jpg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Under("Out", false), expected) << watch.out;

  const ProgramResult undo = RunProgram(Run({"undo", "--last"}));
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(Files(), whole);
  EXPECT_EQ(Under("Out", true), std::vector<std::string>{}) << undo.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, AlbumWait,
    ::testing::Values(
        WaitCase{"TrackThreeMissing",
                 {{kMp3, "Nina Simone - Pastel Blues/01 - Be My Husband.mp3",
                   R"({"TPE1": "Nina Simone", "TIT2": "Be My Husband", "TALB": "Pastel Blues", "TRCK": "1"})",
                   "Nina Simone/Pastel Blues/01 - Be My Husband.mp3", ""},
                  {kMp3, "Nina Simone - Pastel Blues/02 - Nobodys Fault But Mine.mp3",
                   R"({"TPE1": "Nina Simone", "TIT2": "Nobodys Fault But Mine", "TALB": "Pastel Blues",
                       "TRCK": "2"})",
                   "Nina Simone/Pastel Blues/02 - Nobodys Fault But Mine.mp3", ""},
                  {kOgg, "Nina Simone - Pastel Blues/04 - Trouble in Mind.ogg",
                   R"({"ARTIST": "Nina Simone", "TITLE": "Trouble in Mind", "ALBUM": "Pastel Blues",
                       "TRACKNUMBER": "4"})",
                   "Nina Simone/Pastel Blues/04 - Trouble in Mind.ogg", ""}},
                 {{kMp3, "Nina Simone - Pastel Blues/03 - End of the Line.mp3",
                   R"({"TPE1": "Nina Simone", "TIT2": "End of the Line", "TALB": "Pastel Blues", "TRCK": "3"})",
                   "Nina Simone/Pastel Blues/03 - End of the Line.mp3", ""}},
                 "Nina Simone - Pastel Blues",
                 "track 3 missing"},
        // "n/N": the songs count more tracks than have come.
        WaitCase{"TotalHigherThanTheSongs",
                 {{kMp3, "Time Out/01 - Blue Rondo.mp3",
                   R"({"TPE1": "Dave Brubeck", "TIT2": "Blue Rondo", "TALB": "Time Out", "TRCK": "1/3"})",
                   "Dave Brubeck/Time Out/01 - Blue Rondo.mp3", ""},
                  {kMp3, "Time Out/02 - Strange Meadow Lark.mp3",
                   R"({"TPE1": "Dave Brubeck", "TIT2": "Strange Meadow Lark", "TALB": "Time Out", "TRCK": "2/3"})",
                   "Dave Brubeck/Time Out/02 - Strange Meadow Lark.mp3", ""}},
                 {{kMp3, "Time Out/03 - Take Five.mp3",
                   R"({"TPE1": "Dave Brubeck", "TIT2": "Take Five", "TALB": "Time Out", "TRCK": "3/3"})",
                   "Dave Brubeck/Time Out/03 - Take Five.mp3", ""}},
                 "Dave Brubeck - Time Out",
                 "track 3 missing"},
        // Disc "1/2" in the tags, and the second disc's folder comes later.
        WaitCase{"SecondDiscMissing",
                 {{kMp3, "Kind of Blue/CD1/01 - So What.mp3",
                   R"({"TPE1": "Miles Davis", "TIT2": "So What", "TALB": "Kind of Blue", "TRCK": "1",
                       "TPOS": "1/2"})",
                   "Miles Davis/Kind of Blue/01 - So What.mp3", ""}},
                 {{kMp3, "Kind of Blue/CD2/01 - Flamenco Sketches.mp3",
                   R"({"TPE1": "Miles Davis", "TIT2": "Flamenco Sketches", "TALB": "Kind of Blue", "TRCK": "1",
                       "TPOS": "2/2"})",
                   "Miles Davis/Kind of Blue/01 - Flamenco Sketches.mp3", ""}},
                 "Miles Davis - Kind of Blue",
                 "disc 2 missing"}),
    [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// A folder missing a track whose files have not changed for the wait is filed
// as it is, and says so; undo puts every byte back.
TEST_F(LibraryLayoutHome, AQuietFolderIsFiledAfterTheWait) {
  ASSERT_EQ(RunProgram(Run({"settings", "AlbumWaitMinutes=10"})).exitCode, 0);
  Put({{kMp3, "Pastel Blues/01 - Be My Husband.mp3",
        R"({"TPE1": "Nina Simone", "TIT2": "Be My Husband", "TALB": "Pastel Blues", "TRCK": "1"})", "", ""},
       {kMp3, "Pastel Blues/03 - End of the Line.mp3",
        R"({"TPE1": "Nina Simone", "TIT2": "End of the Line", "TALB": "Pastel Blues", "TRCK": "3"})", "", ""}});
  // Eleven minutes without a change: the folder and every file in it.
  const fs::path folder = m_home.Path("In") / "Pastel Blues";
  const auto then = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  for (const auto& entry : fs::directory_iterator(folder)) fs::last_write_time(entry.path(), then);
  fs::last_write_time(folder, then);
  const auto before = Files();

  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  EXPECT_NE(watch.out.find("Filing the album as it is: Nina Simone - Pastel Blues (track 2 missing); nothing in its "
                           "folder changed for 10 minutes.\n"),
            std::string::npos)
      << watch.out;
  EXPECT_EQ(watch.out.find("Waiting"), std::string::npos) << watch.out;
  EXPECT_EQ(Under("Out", false), (std::vector<std::string>{"Nina Simone/Pastel Blues/01 - Be My Husband.mp3",
                                                           "Nina Simone/Pastel Blues/03 - End of the Line.mp3"}))
      << watch.out;

  const ProgramResult undo = RunProgram(Run({"undo", "--last"}));
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Under("Out", true), std::vector<std::string>{}) << undo.out;
}

// AlbumWaitMinutes=0 files a folder missing a track at once.
TEST_F(LibraryLayoutHome, NoWaitFilesAtOnce) {
  Put({{kMp3, "Pastel Blues/01 - Be My Husband.mp3",
        R"({"TPE1": "Nina Simone", "TIT2": "Be My Husband", "TALB": "Pastel Blues", "TRCK": "1"})", "", ""},
       {kMp3, "Pastel Blues/03 - End of the Line.mp3",
        R"({"TPE1": "Nina Simone", "TIT2": "End of the Line", "TALB": "Pastel Blues", "TRCK": "3"})", "", ""}});
  const ProgramResult watch = RunProgram(Run({"watch", "--once", "--set", "AlbumWaitMinutes=0"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  EXPECT_EQ(watch.out.find("Waiting"), std::string::npos) << watch.out;
  EXPECT_EQ(watch.out.find("Filing the album"), std::string::npos) << watch.out;
  EXPECT_EQ(Under("Out", false).size(), 2u) << watch.out;
}

// The disc a disc folder gives goes into an MP3's tag with the track its name
// gives, in the repair's save; mutagen reads them back, and undo takes them away.
TEST_F(LibraryLayoutHome, TheDiscOfADiscFolderGoesIntoTheMp3Tag) {
  Put({{kMp3, "Kind of Blue/CD1/01. So What.mp3",
        R"({"TPE1": "Miles Davis", "TIT2": "So What", "TALB": "Kind of Blue"})", "", ""},
       {kMp3, "Kind of Blue/CD2/01. Flamenco Sketches.mp3",
        R"({"TPE1": "Miles Davis", "TIT2": "Flamenco Sketches", "TALB": "Kind of Blue"})", "", ""}});
  const auto before = Files();
  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  const fs::path album = m_home.Path("Out") / "Miles Davis" / "Kind of Blue";
  const ProgramResult read = RunProgram(
      ProgramRun(kPython, {"-c",
                           "import sys\nfrom mutagen.id3 import ID3\nfor p in sys.argv[1:]:\n"
                           "    t = ID3(p)\n    print(t['TRCK'].text[0], t['TPOS'].text[0] if 'TPOS' in t else '-')\n",
                           (album / "01 - So What.mp3").string(), (album / "01 - Flamenco Sketches.mp3").string()}));
  EXPECT_EQ(read.exitCode, 0) << read.err << watch.out;
  EXPECT_EQ(read.out, "1 1\n1 2\n") << watch.out;

  const ProgramResult undo = RunProgram(Run({"undo", "--last"}));
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(Files(), before);
}

// %GENRE% of an MP3 (its TCON) and %YEAR% of an Ogg Vorbis song (its DATE)
// fill the layout as they do for the other formats.
TEST_F(LibraryLayoutHome, GenreOfAnMp3AndYearOfAnOggFillTheLayout) {
  ASSERT_EQ(RunProgram(Run({"settings", "LibraryLayout=%GENRE%/%YEAR% - %ALBUM%"})).exitCode, 0);
  Put({{kMp3, "Kind of Blue/01 - So What.mp3",
        R"({"TPE1": "Miles Davis", "TIT2": "So What", "TALB": "Kind of Blue", "TRCK": "1", "TCON": "Jazz",
            "TYER": "1959"})",
        "", ""},
       {kOgg, "Kind of Blue/02 - Freddie Freeloader.ogg",
        R"({"ARTIST": "Miles Davis", "TITLE": "Freddie Freeloader", "ALBUM": "Kind of Blue", "TRACKNUMBER": "2",
            "GENRE": "Jazz", "DATE": "1959-08-17"})",
        "", ""}});
  const auto before = Files();
  const ProgramResult watch = RunProgram(Run({"watch", "--once"}));
  ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
  EXPECT_EQ(Under("Out", false), (std::vector<std::string>{"Jazz/1959 - Kind of Blue/01 - So What.mp3",
                                                           "Jazz/1959 - Kind of Blue/02 - Freddie Freeloader.ogg"}))
      << watch.out;
  const ProgramResult undo = RunProgram(Run({"undo", "--last"}));
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_EQ(Files(), before);
}

} // namespace
