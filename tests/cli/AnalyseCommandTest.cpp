// `sorvanto analyse` end to end: the program run as a process on copies of the
// fixtures in a temporary home, its output read by a JSON parser, the tags it
// writes read back by mutagen, an independent reader.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/ProgramCopy.h"
#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The keys of every record, the field names of the song record.
const QStringList kRecordKeys = {
    QStringLiteral("Title"),       QStringLiteral("Artist"),       QStringLiteral("Album"),
    QStringLiteral("FilePath"),    QStringLiteral("Comment"),      QStringLiteral("FormatText"),
    QStringLiteral("ChannelMode"), QStringLiteral("GenreName"),    QStringLiteral("Track"),
    QStringLiteral("Year"),        QStringLiteral("SampleRate"),   QStringLiteral("BitRate"),
    QStringLiteral("GenreCode"),   QStringLiteral("ErrorPercent"), QStringLiteral("ErrorText"),
    QStringLiteral("FileSize"),    QStringLiteral("Kind"),         QStringLiteral("Duration"),
    QStringLiteral("Disc"),        QStringLiteral("ArtistFrom"),   QStringLiteral("TitleFrom"),
    QStringLiteral("TrackFrom"),   QStringLiteral("AlbumFrom"),    QStringLiteral("Vbr"),
    QStringLiteral("NotAudio"),    QStringLiteral("Incomplete")};

// Writes ID3v2.3 frames (UTF-16 where needed) or Vorbis comments with mutagen:
// arguments are pairs of a file and a JSON object of names and texts.
const char kTagScript[] = R"PY(
import json, sys
from mutagen.id3 import ID3, Frames
from mutagen.oggvorbis import OggVorbis
args = sys.argv[1:]
for path, wanted in zip(args[0::2], args[1::2]):
    values = json.loads(wanted)
    if path.endswith(b".ogg" if isinstance(path, bytes) else ".ogg"):
        f = OggVorbis(path)
        for k, v in values.items():
            f[k] = [v]
        f.save()
    else:
        tag = ID3()
        for k, v in values.items():
            tag.add(Frames[k](encoding=1, text=[v]))
        tag.save(path, v2_version=3)
)PY";

// Prints, one JSON line per file, what mutagen reads: the ID3v2 text frames and
// comments of an MP3 file, the Vorbis comments of an Ogg file.
const char kReadScript[] = R"PY(
import json, sys
from mutagen.id3 import ID3, ID3NoHeaderError
from mutagen.oggvorbis import OggVorbis
for path in sys.argv[1:]:
    out = {}
    if path.endswith(".ogg"):
        for k, v in OggVorbis(path).tags.items():
            out[k.upper()] = v[0]
    else:
        try:
            tag = ID3(path)
        except ID3NoHeaderError:
            tag = {}
        for frame in tag.values():
            if frame.FrameID == "COMM":
                out["COMM"] = frame.text[0]
            elif frame.FrameID.startswith("T"):
                out[frame.FrameID] = frame.text[0]
    print(json.dumps(out))
)PY";

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  QList<QJsonObject> records; // stdout, one parsed object per line
  std::string parseError;     // a line that is not a JSON object
};

QString Text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// A file name as shown: UTF-8 when it is valid UTF-8, else Latin-1.
QString Shown(const fs::path& file) {
  const QByteArray bytes = QByteArray::fromStdString(file.string());
  const QString utf8 = QString::fromUtf8(bytes);
  return utf8.toUtf8() == bytes ? utf8 : QString::fromLatin1(bytes);
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class AnalyseCommand : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    m_root = m_home.Root();
    fs::create_directories(m_root / "music");
    // Reachable by the unprivileged user that some tests run the program as.
    m_home.OpenToOthers();
  }

  fs::path Music() const { return m_root / "music"; }
  // XDG_STATE_HOME of the program: the journal of changes under Kelmor/Sorvanto.
  fs::path State() const { return m_root / "state"; }

  // A copy of a fixture at music/<name> (folders made as needed).
  fs::path Put(const std::string& fixture, const std::string& name) {
    const fs::path target = Music() / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / fixture, target, fs::copy_options::overwrite_existing);
    return target;
  }

  // Runs a program with these argument bytes in the temporary home, in music/,
  // with nothing of this process's environment but the home; asNobody drops
  // root's rights first (file permissions bind root otherwise not at all).
  ProgramRun Prepare(const std::string& program, const std::vector<std::string>& args, bool asNobody = false) const {
    ProgramRun run(program, args);
    run.environment = m_home.Environment();
    run.environment["LC_ALL"] = "C.UTF-8";
    run.environment["PATH"] = "/usr/bin:/bin";
    run.cleanEnvironment = true;
    run.workingDirectory = Music();
    run.asNobody = asNobody;
    return run;
  }

  Outcome Exec(const std::string& program, const std::vector<std::string>& args, bool asNobody = false) const {
    return Collect(RunProgram(Prepare(program, args, asNobody)));
  }

  // The outcome of a run, standard output read as JSON lines.
  static Outcome Collect(const ProgramResult& result) {
    Outcome r;
    r.exitCode = result.exitCode;
    r.out = result.out;
    r.err = result.startError.empty() ? result.err : result.startError + '\n' + result.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        r.parseError = line;
        continue;
      }
      r.records << doc.object();
    }
    return r;
  }

  Outcome Analyse(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"analyse"};
    all.insert(all.end(), args.begin(), args.end());
    return Exec(SORVANTO_PROGRAM, all);
  }

  static bool HasMutagen() {
    static const bool has = [] {
      const std::string command = std::string(kPython) + " -c 'import mutagen' 2>/dev/null";
      return std::system(command.c_str()) == 0;
    }();
    return has;
  }

  // Tags files with mutagen: file → JSON object of frame IDs (or comment names) and texts.
  void Tag(const std::vector<std::pair<fs::path, std::string>>& files) const {
    std::vector<std::string> args = {"-c", kTagScript};
    for (const auto& [file, wanted] : files) {
      args.push_back(file.string());
      args.push_back(wanted);
    }
    const Outcome r = Exec(kPython, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // What mutagen reads from each file.
  QList<QJsonObject> ReadTags(const std::vector<fs::path>& files) const {
    std::vector<std::string> args = {"-c", kReadScript};
    for (const auto& file : files) args.push_back(file.string());
    const Outcome r = Exec(kPython, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.records.size(), static_cast<qsizetype>(files.size())) << r.out;
    return r.records;
  }

private:
  TempHome m_home;
  fs::path m_root;
};

// The whole record is there, every key once, and nothing else.
void ExpectWellFormed(const Outcome& r, qsizetype files) {
  EXPECT_EQ(r.parseError, "") << "a line of standard output is not a JSON object";
  ASSERT_EQ(r.records.size(), files) << r.out << r.err;
  for (const QJsonObject& record : r.records) {
    QStringList keys = record.keys();
    QStringList expected = kRecordKeys;
    keys.sort();
    expected.sort();
    EXPECT_EQ(keys, expected);
  }
}

// A value as JSON text, for comparisons that print what they compare.
std::string JsonText(const QJsonValue& value) {
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// Every key of `expected` (a JSON object) has this value in the record; "$FILE"
// stands for the analysed file's absolute path.
void ExpectFields(const QJsonObject& record, const std::string& expected, const QString& file) {
  const QJsonObject want = QJsonDocument::fromJson(QByteArray::fromStdString(expected)).object();
  ASSERT_FALSE(want.isEmpty()) << expected;
  for (auto it = want.begin(); it != want.end(); ++it) {
    QJsonValue value = it.value();
    if (value == QJsonValue(QStringLiteral("$FILE"))) value = file;
    EXPECT_EQ(JsonText(record.value(it.key())), JsonText(value))
        << it.key().toStdString() << " in " << QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
  }
}

struct RecordCase {
  const char* name;
  const char* fixture; // copied to music/<file>; nullptr: nothing is made
  std::string file;    // bytes, relative to music/
  const char* tags;    // written by mutagen first; nullptr: none
  std::vector<std::string> options;
  const char* argument; // as given on the command line; nullptr: the absolute path
  int exitCode;
  const char* expected;  // fields of the record
  const char* stderrHas; // nullptr: standard error stays empty
};

TEST_F(AnalyseCommand, OneRecordPerFileWithTheExitCodeOfItsOutcome) {
  if (!HasMutagen()) GTEST_SKIP() << "/usr/bin/python3 with mutagen is needed";
  const RecordCase cases[] = {
      {"untagged, names from the file and folder",
       "mpeg/cbr128_plain.mp3",
       "Best Of/05 - Band - Song.mp3",
       nullptr,
       {},
       nullptr,
       0,
       R"({"Artist": "Band", "Title": "Song", "Track": 5, "Album": "Best Of", "FilePath": "$FILE", "Kind": "mp3",
           "SampleRate": 44100, "BitRate": 128, "GenreCode": 255, "Comment": "[notag]", "ErrorText": "",
           "FileSize": 16718, "FormatText": "MPEG 1.0 layer III", "Year": 0, "ErrorPercent": 0})",
       nullptr},
      {"ID3v2 tag",
       "mpeg/cbr128_plain.mp3",
       "tagged.mp3",
       R"({"TIT2": "Song", "TPE1": "Band", "TRCK": "3/12", "TALB": "Hits", "TYER": "1999"})",
       {},
       nullptr,
       0,
       R"({"Artist": "Band", "Title": "Song", "Track": 3, "Album": "Hits", "Year": 1999, "ErrorText": ""})",
       nullptr},
      {"relative name",
       "mpeg/cbr128_plain.mp3",
       "Best Of/05 - Band - Song.mp3",
       nullptr,
       {},
       "./Best Of/./05 - Band - Song.mp3",
       0,
       R"({"FilePath": "$FILE", "Album": "Best Of"})",
       nullptr},
      {"name not UTF-8, shown as Latin-1",
       "mpeg/cbr128_plain.mp3",
       "Caf\xe9/01 - Band - Song.mp3",
       nullptr,
       {},
       nullptr,
       0,
       R"({"FilePath": "$FILE", "Album": "Café", "Artist": "Band", "Title": "Song"})",
       nullptr},
      {"every frame with a correct CRC",
       "mpeg/crc.mp3",
       "crc.mp3",
       nullptr,
       {},
       nullptr,
       0,
       R"({"ErrorPercent": -0.01})",
       nullptr},
      {"frame check off",
       "mpeg/crc.mp3",
       "crc.mp3",
       nullptr,
       {"--set", "Check4Errors=0"},
       nullptr,
       0,
       R"({"ErrorPercent": 0})",
       nullptr},
      {"damage is measured, no error",
       "mpeg/stray2.mp3",
       "stray2.mp3",
       nullptr,
       {"--set=Check4Errors=1"},
       nullptr,
       0,
       R"({"ErrorPercent": 0.01, "ErrorText": ""})",
       nullptr},
      {"no MPEG audio: said on stderr",
       "mpeg/garbage.mp3",
       "garbage.mp3",
       nullptr,
       {},
       nullptr,
       1,
       R"({"SampleRate": 0, "Kind": "mp3", "NotAudio": "no run of MPEG audio frames"})",
       "not an audio file: no run of MPEG audio frames"},
      {"Ogg Vorbis",
       "ogg/tagged.ogg",
       "tagged.ogg",
       nullptr,
       {},
       nullptr,
       0,
       R"({"Artist": "Band", "Title": "Song Title", "Album": "Album", "Track": 5, "GenreName": "Rock",
           "SampleRate": 44100, "Kind": "ogg", "GenreCode": 0})",
       nullptr},
      {"WMA, Unicode whole",
       "wma/tagged.wma",
       "tagged.wma",
       nullptr,
       {},
       nullptr,
       0,
       R"({"Artist": "Исполнитель", "Title": "Заголовок – 标题 🎷", "Album": "Album ÆØÅ", "Kind": "wma"})",
       nullptr},
      {"missing file",
       nullptr,
       "missing.mp3",
       nullptr,
       {},
       nullptr,
       1,
       R"({"FilePath": "", "Kind": "mp3", "Title": "", "FileSize": 0})",
       "No such file or directory"},
      {"a folder",
       nullptr,
       "folder.ogg",
       nullptr,
       {},
       nullptr,
       1,
       R"({"FilePath": "", "Kind": "ogg"})",
       "Is a directory"},
      {"after --, a name that looks like an option",
       nullptr,
       "--fix",
       nullptr,
       {"--"},
       "--fix",
       1,
       R"({"Kind": "other"})",
       "--fix"},
      {"UnknownArtist override",
       "mpeg/cbr128_plain.mp3",
       "In/Song.mp3",
       nullptr,
       {"--set", "UnknownArtist=Anon"},
       nullptr,
       0,
       R"({"Artist": "Anon", "Title": "Song", "Album": "In"})",
       nullptr},
      {"CustUnknown marks an unknown artist",
       "mpeg/cbr128_plain.mp3",
       "custom.mp3",
       R"({"TIT2": "Band - Song", "TPE1": "Nobody Special", "TALB": "Hits", "TRCK": "2"})",
       {"--set", "CustUnknown=Nobody"},
       nullptr,
       0,
       R"({"Artist": "Band", "Title": "Song", "Album": "Hits"})",
       nullptr},
      {"ForceFilenameRecogn override",
       "mpeg/cbr128_plain.mp3",
       "Live/Other - Name.mp3",
       R"({"TIT2": "Song", "TPE1": "Band", "TALB": "Hits", "TRCK": "3"})",
       {"--set", "ForceFilenameRecogn=1"},
       nullptr,
       0,
       R"({"Artist": "Other", "Title": "Name", "Album": "Live", "Track": 0})",
       nullptr},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Music());
    fs::create_directories(Music());
    fs::path file = Music() / c.file;
    if (c.fixture) Put(c.fixture, c.file);
    if (c.file == "folder.ogg") fs::create_directories(file);
    if (c.tags) Tag({{file, c.tags}});

    std::vector<std::string> args = c.options;
    args.push_back(c.argument ? c.argument : file.string());
    const Outcome r = Analyse(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    ExpectWellFormed(r, 1);
    if (r.records.size() != 1) continue;
    ExpectFields(r.records[0], c.expected, Shown(file));
    if (c.stderrHas) {
      EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(AnalyseCommand, UsageAndSettingsErrorsExitTwoBeforeAnyFileIsRead) {
  const std::string file = Put("mpeg/cbr128_plain.mp3", "song.mp3").string();
  const struct {
    std::vector<std::string> args;
    const char* stderrHas;
  } cases[] = {
      {{}, "no file given"},
      {{"--bogus", file}, "unknown option \"--bogus\""},
      {{"--set"}, "--set needs NAME=VALUE"},
      {{"--set", "MinKBps", file}, "expected NAME=VALUE"},
      {{"--set", "Check4Errors=maybe", file}, "Check4Errors takes 1"},
      {{"--set", "Nonsense=1", file}, "unknown setting \"Nonsense\""},
      {{"--set", "MaxErrorsPercentage=lots", file}, "'lots' is not a valid floating point value"},
      {{"--set=CheckDir=/srv/in", "--set=ProcessedDir=/srv/in/out", file}, "Input and Output directory are the same!"},
  };
  for (const auto& c : cases) {
    const Outcome r = Analyse(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.stderrHas;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.stderrHas;
  }

  const Outcome help = Analyse({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: sorvanto analyse [--fix] [--set NAME=VALUE]... FILE...\n", 0), 0u);
  for (const QString& key : kRecordKeys)
    EXPECT_TRUE(Text(help.out).contains(QStringLiteral("\n  ") + key + QLatin1Char(' '))) << key.toStdString();
  EXPECT_TRUE(Text(Exec(SORVANTO_PROGRAM, {"--help"}).out).contains(QStringLiteral("analyse [--fix]")));
  EXPECT_EQ(Exec(SORVANTO_PROGRAM, {"settings"}).exitCode, 0);
  // The settings were only read: no settings file, no processed folder.
  EXPECT_FALSE(fs::exists(fs::path(Music()).parent_path() / "config" / "Kelmor"));
  EXPECT_FALSE(fs::exists(fs::path(Music()).parent_path() / "Music"));
}

// The files of one `analyse --fix` run, each a row: where it lies, the tags an
// independent writer gives it first, and what mutagen reads from it after the fix.
struct FixCase {
  const char* name;
  const char* fixture;
  std::string file;        // relative to music/
  const char* tagsBefore;  // written by mutagen first; nullptr: none
  const char* tagsAfter;   // read back by mutagen; nullptr: the file keeps its bytes
  int track;               // the number of TRCK after the fix; 0: not looked at
  bool errorComment;       // a COMM with the measured damage is written
  const char* recordAfter; // fields of the record of the fix; nullptr: only those of the dry run
};

TEST_F(AnalyseCommand, FixWritesWhatTheRecordSaysAndNothingIsWrittenWithoutIt) {
  if (!HasMutagen()) GTEST_SKIP() << "/usr/bin/python3 with mutagen is needed";
  const FixCase cases[] = {
      {"untagged, names from the file and folder", "mpeg/cbr128_plain.mp3", "Album X/01 - Band - Song.mp3", nullptr,
       R"({"TIT2": "Song", "TPE1": "Band", "TALB": "Album X"})", 1, true, nullptr},
      {"Cyrillic names from the file and folder", "mpeg/cbr128_plain.mp3", "Кино/02 - Кино - Группа Крови.mp3", nullptr,
       R"({"TIT2": "Группа Крови", "TPE1": "Кино", "TALB": "Кино"})", 0, false, nullptr},
      {"tags that already match stay as they were", "mpeg/cbr128_plain.mp3", "Sub/tagged.mp3",
       R"({"TIT2": "Song", "TPE1": "Band", "TALB": "Hits", "TRCK": "3/12"})", nullptr, 0, false, nullptr},
      {"an Ogg title split into artist and title", "ogg/tagged.ogg", "Sub/split.ogg",
       R"({"ARTIST": "Unknown", "TITLE": "Ωmega - Ψalm"})", R"({"ARTIST": "Ωmega", "TITLE": "Ψalm"})", 0, false,
       R"({"Artist": "Ωmega", "Title": "Ψalm"})"},
  };
  std::vector<fs::path> files;
  std::vector<std::pair<fs::path, std::string>> tagged;
  for (const FixCase& c : cases) {
    files.push_back(Put(c.fixture, c.file));
    if (c.tagsBefore) tagged.emplace_back(files.back(), c.tagsBefore);
  }
  Tag(tagged);
  std::vector<std::string> args;
  std::vector<std::string> before;
  for (const fs::path& f : files) {
    args.push_back(f.string());
    before.push_back(ReadAll(f));
  }
  const qsizetype count = static_cast<qsizetype>(files.size());

  const Outcome dry = Analyse(args);
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  ExpectWellFormed(dry, count);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadAll(files[i]), before[i]) << files[i];

  std::vector<std::string> fixArgs = {"--fix"};
  fixArgs.insert(fixArgs.end(), args.begin(), args.end());
  const Outcome fixed = Analyse(fixArgs);
  EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
  ExpectWellFormed(fixed, count);
  if (fixed.records.size() != count || dry.records.size() != count) return;
  const QList<QJsonObject> tags = ReadTags(files);
  if (tags.size() != count) return;
  for (qsizetype i = 0; i < count; ++i) {
    const FixCase& c = cases[i];
    SCOPED_TRACE(c.name);
    for (const char* key : {"Title", "Artist", "Album", "Track", "ErrorText"})
      EXPECT_EQ(fixed.records[i].value(QLatin1String(key)), dry.records[i].value(QLatin1String(key))) << key;
    if (c.recordAfter) ExpectFields(fixed.records[i], c.recordAfter, {});
    if (!c.tagsAfter) {
      EXPECT_EQ(ReadAll(files[i]), before[i]);
      continue;
    }
    ExpectFields(tags[i], c.tagsAfter, {});
    if (c.track) {
      EXPECT_EQ(tags[i].value(QStringLiteral("TRCK")).toString().section(QLatin1Char('/'), 0, 0).toInt(), c.track);
    }
    if (c.errorComment) {
      EXPECT_TRUE(tags[i]
                      .value(QStringLiteral("COMM"))
                      .toString()
                      .startsWith(QStringLiteral("Automatically written by Sorvanto - Errors: ")));
    }
  }
}

TEST_F(AnalyseCommand, UnreadableAndUnwritableFilesStillGetTheirRecord) {
  // Root reads and writes every file: the program runs as nobody then. nobody
  // may not enter the build tree (a clone in root's home, mode 700), so it runs
  // a copy of the program and its modules in a folder nobody can reach.
  std::string program = SORVANTO_PROGRAM;
  std::optional<ProgramCopy> copy;
  if (::geteuid() == 0) {
    copy.emplace(SORVANTO_PROGRAM, SORVANTO_MODULE_DIR);
    if (copy->Program().empty()) GTEST_SKIP() << "no copy of the program for the user nobody: " << copy->Error();
    program = copy->Program().native();
    const Outcome probe = Exec(program, {"analyse", "--help"}, true);
    if (probe.exitCode != 0)
      GTEST_SKIP() << "the user nobody cannot run the program copied to " << program << " in " << Music() << " (exit "
                   << probe.exitCode << "): " << probe.err;
  }
  const fs::path locked = Put("mpeg/cbr128_plain.mp3", "locked/01 - Band - Song.mp3");
  const fs::path lockedOgg = Put("ogg/tagged.ogg", "locked/tagged.ogg");
  const fs::path readOnly = Put("mpeg/cbr128_plain.mp3", "readonly/01 - Band - Song.mp3");
  fs::permissions(locked, fs::perms::none);
  fs::permissions(lockedOgg, fs::perms::none);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(readOnly.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string before = ReadAll(readOnly);
  // The journal of changes is written by whoever runs the command: nobody
  // keeps it under this home's state folder.
  fs::permissions(State(), fs::perms::all);

  const Outcome r = Exec(program, {"analyse", "--fix", locked.string(), lockedOgg.string(), readOnly.string()}, true);
  fs::permissions(readOnly.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  ExpectWellFormed(r, 3);
  if (r.records.size() != 3) return;
  // The analysis stops at the file it cannot open: the reason, no path.
  ExpectFields(r.records[0], R"({"FilePath": "", "Kind": "mp3"})", {});
  EXPECT_TRUE(r.records[0].value(QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Permission denied")));
  ExpectFields(r.records[1], R"({"FilePath": "", "Kind": "ogg", "Title": "", "Artist": "", "Album": ""})", {});
  EXPECT_TRUE(r.records[1].value(QStringLiteral("ErrorText")).toString().contains(QStringLiteral("Permission denied")));
  // A tag that cannot be saved: the record as recognised, the file unchanged.
  ExpectFields(r.records[2],
               R"J({"ErrorText": "Error Saving ID3v2 Tag! (Save-Error>255)", "Artist": "Band", "Title": "Song"})J",
               Shown(readOnly));
  EXPECT_EQ(ReadAll(readOnly), before);
}

TEST_F(AnalyseCommand, TheCleanupListsOfTheSettingsFolderApply) {
  fs::create_directories(fs::path(Music()).parent_path() / "config" / "Kelmor");
  std::ofstream(fs::path(Music()).parent_path() / "config" / "Kelmor" / "RemoveList.txt") << " (Live At Home)\n";
  const fs::path file = Put("mpeg/cbr128_plain.mp3", "Best Of/03 - Band - Song (Live At Home).mp3");
  const fs::path link = Music() / "link.mp3";
  fs::create_symlink(file, link);
  const std::string before = ReadAll(file);

  const Outcome r = Analyse({file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectWellFormed(r, 1);
  if (!r.records.isEmpty()) ExpectFields(r.records[0], R"({"Title": "Song", "Artist": "Band", "Track": 3})", {});

  // A symbolic link is read, never written through: the save would replace it.
  const Outcome viaLink = Analyse({"--fix", link.string()});
  EXPECT_EQ(viaLink.exitCode, 1);
  ExpectWellFormed(viaLink, 1);
  EXPECT_NE(viaLink.err.find("symbolic link"), std::string::npos) << viaLink.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(file), before);
}

// A file's bytes, mode and modification time: what an undo must give back.
struct FileState {
  std::string bytes;
  fs::perms mode;
  fs::file_time_type time;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& file) {
  return {ReadAll(file), fs::status(file).permissions(), fs::last_write_time(file)};
}

// `analyse --fix` is a run of the journal of changes, by "analyse", as a pass
// of the watch is: history lists it with its tag saves (and the mode a
// read-only Ogg file loses to its save, written down before it), and undo
// gives both files back byte for byte, with their times and the Ogg file's mode.
TEST_F(AnalyseCommand, FixIsARunOfTheJournalThatUndoTakesBack) {
  if (!HasMutagen()) GTEST_SKIP() << "/usr/bin/python3 with mutagen is needed";
  const fs::path mp3 = Put("mpeg/cbr128_plain.mp3", "Album X/01 - Band - Song.mp3");
  const fs::path ogg = Put("ogg/tagged.ogg", "Sub/split.ogg");
  Tag({{ogg, R"({"ARTIST": "Unknown", "TITLE": "Omega - Psalm"})"}});
  fs::permissions(ogg, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const FileState mp3Before = StateOf(mp3);
  const FileState oggBefore = StateOf(ogg);

  const Outcome fixed = Analyse({"--fix", mp3.string(), ogg.string()});
  EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
  EXPECT_EQ(fixed.err, "");
  ExpectWellFormed(fixed, 2);
  const QList<QJsonObject> tags = ReadTags({mp3, ogg});
  ASSERT_EQ(tags.size(), 2);
  ExpectFields(tags[0], R"({"TPE1": "Band", "TIT2": "Song", "TALB": "Album X"})", {});
  ExpectFields(tags[1], R"({"ARTIST": "Omega", "TITLE": "Psalm"})", {});
  EXPECT_NE(fs::status(ogg).permissions() & fs::perms::owner_write, fs::perms::none);

  const Outcome runs = Exec(SORVANTO_PROGRAM, {"history", "--json"});
  EXPECT_EQ(runs.exitCode, 0) << runs.err;
  ASSERT_EQ(runs.records.size(), 1) << runs.out;
  ExpectFields(runs.records[0], R"({"by": "analyse", "tags": 2, "changes": 3, "undone": 0})", {});
  const std::string id = runs.records[0].value(QStringLiteral("run")).toString().toStdString();
  ASSERT_FALSE(id.empty());
  EXPECT_NE(Exec(SORVANTO_PROGRAM, {"history"}).out.find(id), std::string::npos);

  // Each change in the order it was made, the mode before the save it allows.
  const Outcome actions = Exec(SORVANTO_PROGRAM, {"history", "--run", id, "--json"});
  EXPECT_EQ(actions.exitCode, 0) << actions.err;
  std::vector<std::string> made;
  for (const QJsonObject& action : actions.records)
    made.push_back((action.value(QStringLiteral("act")).toString() + u' ' +
                    action.value(QStringLiteral("path")).toString() + u' ' +
                    action.value(QStringLiteral("result")).toString())
                       .toStdString());
  const std::vector<std::string> expected = {"tag " + mp3.string() + " done", "mode " + ogg.string() + " done",
                                             "tag " + ogg.string() + " done"};
  EXPECT_EQ(made, expected) << actions.out;

  const Outcome undo = Exec(SORVANTO_PROGRAM, {"undo", "--last"});
  EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
  EXPECT_TRUE(StateOf(mp3) == mp3Before) << "the MP3 file is not as it was";
  EXPECT_TRUE(StateOf(ogg) == oggBefore) << "the Ogg file is not as it was";
  const Outcome after = Exec(SORVANTO_PROGRAM, {"history", "--json"});
  ASSERT_EQ(after.records.size(), 1) << after.out;
  ExpectFields(after.records[0], R"({"undone": 3})", {});
}

// A journal that cannot be written stops every save: the files keep their
// bytes and mode, each record says its tag was not saved, the reason is given
// once on standard error, and the command exits 1.
TEST_F(AnalyseCommand, FixChangesNothingWhenTheJournalCannotBeWritten) {
  if (!HasMutagen()) GTEST_SKIP() << "/usr/bin/python3 with mutagen is needed";
  const fs::path mp3 = Put("mpeg/cbr128_plain.mp3", "Album X/01 - Band - Song.mp3");
  const fs::path ogg = Put("ogg/tagged.ogg", "Sub/split.ogg");
  const fs::path readOnlyOgg = Put("ogg/tagged.ogg", "Sub/locked.ogg");
  Tag({{ogg, R"({"ARTIST": "Unknown", "TITLE": "Omega - Psalm"})"},
       {readOnlyOgg, R"({"ARTIST": "Unknown", "TITLE": "Omega - Psalm"})"}});
  fs::permissions(readOnlyOgg, fs::perms::owner_read);
  // A file where the journal's folder belongs: no one, root included, makes it.
  std::ofstream(State() / "Kelmor") << "in the way\n";
  const std::vector<fs::path> files = {mp3, ogg, readOnlyOgg};
  std::vector<FileState> before;
  for (const fs::path& f : files) before.push_back(StateOf(f));

  const Outcome r = Analyse({"--fix", mp3.string(), ogg.string(), readOnlyOgg.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  ExpectWellFormed(r, 3);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(StateOf(files[i]) == before[i]) << files[i] << " changed";
    if (static_cast<qsizetype>(i) < r.records.size()) {
      EXPECT_FALSE(r.records[static_cast<qsizetype>(i)].value(QStringLiteral("ErrorText")).toString().isEmpty());
    }
  }
  const QString err = Text(r.err);
  EXPECT_EQ(err.count(QStringLiteral("The journal of changes cannot be written, so no tag is saved: ")), 1) << r.err;
  EXPECT_FALSE(fs::exists(State() / "Kelmor" / "Sorvanto"));
}

// The journal is locked for the run: while another writer (a watch in the
// middle of a pass) holds it, the save waits and the file is not touched; it
// is made once the lock is given up.
TEST_F(AnalyseCommand, FixWaitsWhileTheJournalIsLocked) {
  const fs::path mp3 = Put("mpeg/cbr128_plain.mp3", "Album X/01 - Band - Song.mp3");
  const std::string before = ReadAll(mp3);
  fs::create_directories(State() / "Kelmor" / "Sorvanto");
  const fs::path journal = State() / "Kelmor" / "Sorvanto" / "journal.jsonl";
  int fd = ::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ChildProgram fix(Prepare(SORVANTO_PROGRAM, {"analyse", "--fix", mp3.string()}));
  fix.ReadFor(std::chrono::milliseconds(1500));
  EXPECT_TRUE(fix.Running()) << fix.OutputSoFar() << fix.ErrorSoFar();
  EXPECT_EQ(fix.OutputSoFar(), "");
  EXPECT_EQ(ReadAll(mp3), before);

  ::close(fd);
  const Outcome r = Collect(fix.Finish(std::chrono::seconds(30)));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectWellFormed(r, 1);
  EXPECT_NE(ReadAll(mp3), before);
  const Outcome runs = Exec(SORVANTO_PROGRAM, {"history", "--json"});
  ASSERT_EQ(runs.records.size(), 1) << runs.out;
  ExpectFields(runs.records[0], R"({"by": "analyse", "tags": 1})", {});
}

} // namespace
