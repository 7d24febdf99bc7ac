// The library layout end to end, in a temporary home: real songs tagged by
// mutagen in the folder shapes music arrives in, filed by `sorvanto watch
// --once` with LibraryLayout "%ALBUMARTIST%/%ALBUM%", the album artist and the
// compilation flag read back by mutagen, then `sorvanto undo` puts every byte
// back and takes away the folders the run made.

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

class LibraryLayout : public ::testing::TestWithParam<AlbumCase> {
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
                   {kOgg, "Daft Punk - Random Access Memories/08 - Get Lucky.ogg",
                    R"({"ARTIST": "Daft Punk feat. Pharrell Williams", "TITLE": "Get Lucky",
                        "ALBUM": "Random Access Memories", "TRACKNUMBER": "8"})",
                    "Daft Punk/Random Access Memories/08 - Get Lucky.ogg", "Daft Punk"}},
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

} // namespace
