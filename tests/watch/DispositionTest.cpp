// The file disposition on real MP3 files in a temporary home: the log lines, the
// files on disk, the lists, the totals and the undo script.

#include "RecordingHost.h"
#include "support/RunProgram.h"
#include "support/TempHome.h"

#include "platform/FileHelpers.h"
#include "platform/PathText.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using SettingList = std::vector<std::pair<const char*, const char*>>;

QString Text(const fs::path& path) { return QString::fromStdString(path.native()); }

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that has settled: last written a minute ago (or as many seconds as given).
void Age(const fs::path& path, int seconds = 60) {
  const struct timeval times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  ::lutimes(path.c_str(), times);
}

// The inode of a file (0 when it is missing): a rename keeps it.
ino_t Inode(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names in a folder as raw bytes.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

// Everything under a folder: path → type, permission bits, size, time and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string record = std::to_string(st.st_mode) + ' ' + std::to_string(st.st_size) + ' ' +
                         std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) record += ' ' + ReadBytes(it->path());
    entries[it->path().native()] = record;
  }
  return entries;
}

// Runs the undo script of a folder as a user would, in that folder, with
// nothing on its standard input (its closing question reads an end).
ProgramResult RunUndoScript(const fs::path& folder) {
  ProgramRun run("/bin/sh", {"UndoRename.sh"});
  run.workingDirectory = folder;
  run.timeout = std::chrono::seconds(20);
  return RunProgram(run);
}

class Disposition : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    home = m_home.Root();
    in = home / "In/";
    out = home / "Out/";
    fs::create_directories(in);
    WriteBytes(home / "lists/RemoveList.txt", "");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

  void TearDown() override {
    cycle.reset();
    for (const fs::path& folder : m_immutable) SetImmutable(folder, false);
    QLocale::setDefault(QLocale::c());
  }

  // Stores the settings (the defaults, our two folders and the changes given) and
  // starts a watch on them, as the program does.
  WatchCycle& Start(const SettingList& changes = {}, bool dryRun = false) {
    // The folders of the incoming tree were made a minute before, as a user's are.
    for (const auto& entry : fs::recursive_directory_iterator(in))
      if (entry.is_directory()) Age(entry.path());
    Settings stored;
    stored.CheckDir = Text(in);
    stored.ProcessedDir = Text(out);
    for (const auto& [name, value] : changes)
      EXPECT_FALSE(stored.SetValue(QLatin1String(name), QString::fromUtf8(value)).has_value()) << name;
    EXPECT_FALSE(stored.SaveSettings().has_value());
    settings = StoredSettings();
    cycle = std::make_unique<WatchCycle>(host, settings);
    cycle->ListFolders = {home / "lists"};
    cycle->DryRun = dryRun;
    cycle->ReadTotals();
    cycle->Startup();
    cycle->Timer().stop();
    host.log.clear();
    return *cycle;
  }

  // Copies a fixture into the incoming tree (name relative to it), settled, its
  // folders too.
  fs::path Drop(const char* fixture, const std::string& name) {
    const fs::path target = in / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / "mpeg" / fixture, target);
    Age(target);
    for (fs::path folder = target.parent_path(); folder.native().size() > in.native().size();
         folder = folder.parent_path())
      Age(folder);
    return target;
  }

  // One tick; gives the lines it logged.
  std::vector<LogLine> Tick() {
    host.log.clear();
    cycle->Tick();
    return host.log;
  }

  static LogLine Ok(const QString& text) { return {LogState::Ok, text}; }
  static LogLine Error(const QString& text) { return {LogState::Error, text}; }
  static LogLine Deleted(const QString& text) { return {LogState::Deleted, text}; }
  static LogLine DoubleId() { return Error(QStringLiteral("File already exists ==> Adding DoubleID")); }
  static LogLine Judged(const QString& fileName, const QString& target, const char* size) {
    return Ok(fileName + QStringLiteral(" --> ") + target + QStringLiteral(" Size: ") + QLatin1String(size) +
              QStringLiteral(" kb"));
  }
  LogLine Moved(const fs::path& target) const { return Ok(Text(target) + QStringLiteral(" (0)MOVED")); }

  // The names in a folder that match the pattern (a regular expression over the
  // whole name).
  static std::vector<std::string> Matching(const fs::path& folder, const QString& pattern) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    std::vector<std::string> found;
    for (const std::string& name : Names(folder))
      if (re.match(QString::fromStdString(name)).hasMatch()) found.push_back(name);
    return found;
  }

  // Makes a folder refuse new entries: no write permission, and for root, who
  // ignores permissions, the immutable attribute. False when the file system
  // lets a new entry in all the same.
  bool MakeReadOnly(const fs::path& folder, int& expectedErrno) {
    ::chmod(folder.c_str(), 0555);
    if (::geteuid() == 0) {
      SetImmutable(folder, true);
      m_immutable.push_back(folder);
    }
    const fs::path probe = folder / "probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return false;
    }
    expectedErrno = errno;
    return true;
  }

  void MakeWritable(const fs::path& folder) {
    SetImmutable(folder, false);
    ::chmod(folder.c_str(), 0755);
  }

  static void SetImmutable(const fs::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

  fs::path home, in, out;
  RecordingHost host;
  CheckedSettings settings;
  std::unique_ptr<WatchCycle> cycle;

private:
  TempHome m_home;
  std::vector<fs::path> m_immutable;
};

// ---- The verdict -------------------------------------------------------------

struct VerdictCase {
  const char* name;
  const char* fixture;
  const char* fileName; // dropped into the sub-folder "Live/"
  SettingList changes;
  const char* targetName;
  const char* size;
  const char* reason; // empty: good
  const char* locale = "en_US";
};

class Verdict : public Disposition, public ::testing::WithParamInterface<VerdictCase> {};

// A good file goes to Live/ under its new name; a bad one to Live/Deleted/ under
// its own, both folders being made; the log, the list and the totals say so.
TEST_P(Verdict, JudgesAndFilesTheFile) {
  const VerdictCase& c = GetParam();
  QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
  const fs::path dropped = Drop(c.fixture, std::string("Live/") + c.fileName);
  Start(c.changes);
  const QString fileName = QString::fromUtf8(c.fileName);
  const QString targetName = QString::fromUtf8(c.targetName);
  const std::vector<LogLine> log = Tick();

  if (*c.reason == '\0') {
    const fs::path target = out / "Live" / (std::string(c.targetName) + fs::path(c.fileName).extension().string());
    EXPECT_EQ(log, (std::vector<LogLine>{Judged(fileName, targetName, c.size), Moved(target)}));
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_TRUE(host.deleted.isEmpty());
  } else {
    const QString text =
        fileName + QStringLiteral(" MOVED to deleted (") + QString::fromUtf8(c.reason) + QLatin1Char(')');
    EXPECT_EQ(log, (std::vector<LogLine>{Judged(fileName, targetName, c.size), Deleted(text)}));
    EXPECT_TRUE(fs::is_regular_file(out / "Live/Deleted" / c.fileName));
    EXPECT_EQ(host.deleted, QStringList{text});
    EXPECT_EQ(Names(out / "Live"), (std::set<std::string>{"Deleted"}));
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_FALSE(fs::exists(in / "Live")); // emptied, so removed
  EXPECT_TRUE(host.unknown.isEmpty());
  EXPECT_EQ(cycle->FilesProcessed, 1u);
  EXPECT_EQ(cycle->MBProcessed, 0u);
  EXPECT_TRUE(host.errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Watch, Verdict,
    ::testing::Values(
        VerdictCase{"Good", "cbr128_plain.mp3", "01 - band - song.mp3", {}, "Band - Song", "16.33", ""},
        VerdictCase{"SampleRateTooLow",
                    "mpeg2_22k.mp3",
                    "02 - band - low.mp3",
                    {{"MinKBps", "64"}},
                    "Band - Low",
                    "8.37",
                    "SampleRate too low (22050<44100)!"},
        VerdictCase{"TheLastFailedTestNamesTheReason",
                    "mpeg2_22k.mp3",
                    "02 - band - low.mp3",
                    {},
                    "Band - Low",
                    "8.37",
                    "BitRate too low (64<96)!"},
        VerdictCase{
            "BitRateTooLow", "mono.mp3", "03 - band - mono.mp3", {}, "Band - Mono", "8.16", "BitRate too low (64<96)!"},
        VerdictCase{"TooManyErrors",
                    "junk_inserted.mp3",
                    "04 - band - junk.mp3",
                    {},
                    "Band - Junk",
                    "16.65",
                    "Too many errors (4.40)!"},
        VerdictCase{"TooManyErrorsInTheUsersFormat",
                    "junk_inserted.mp3",
                    "04 - band - junk.mp3",
                    {{"MaxErrorsPercentage", "2,5"}},
                    "Band - Junk",
                    "16,65",
                    "Too many errors (4,40)!",
                    "de_DE"},
        VerdictCase{"ErrorsAtTheLimitPass",
                    "zeroed.mp3",
                    "05 - band - zeroed.mp3",
                    {{"MaxErrorsPercentage", "5"}},
                    "Band - Zeroed",
                    "16.33",
                    ""},
        VerdictCase{"ErrorsJustAboveTheLimit",
                    "zeroed.mp3",
                    "05 - band - zeroed.mp3",
                    {{"MaxErrorsPercentage", "4.99"}},
                    "Band - Zeroed",
                    "16.33",
                    "Too many errors (5.00)!"},
        VerdictCase{"NothingIsJudgedWithoutTheCheck",
                    "mpeg2_22k.mp3",
                    "02 - band - low.mp3",
                    {{"Check4Errors", "0"}},
                    "Band - Low",
                    "8.37",
                    ""},
        VerdictCase{"ContentWithoutFramesIsNoAudio",
                    "garbage.mp3",
                    "06 - band - noise.mp3",
                    {},
                    "Band - Noise",
                    "4",
                    "not an audio file: no run of MPEG audio frames"},
        // A variable bit rate is judged by its average.
        VerdictCase{"AVariableBitRateIsJudgedByItsAverage",
                    "vbr_xing.mp3",
                    "07 - band - vbr.mp3",
                    {{"MinKBps", "48"}},
                    "Band - Vbr",
                    "21.28",
                    ""},
        VerdictCase{"AVariableBitRateBelowTheLimit",
                    "vbr_xing.mp3",
                    "07 - band - vbr.mp3",
                    {{"MinKBps", "320"}},
                    "Band - Vbr",
                    "21.28",
                    "BitRate too low (58<320)!"},
        // Opus: named from its tags, judged by the input rate its header gives
        // and the bit rate of its audio pages, its damage measured page by page.
        VerdictCase{"OpusGood", "../opus/tagged.opus", "01 - x.opus", {}, "Band - Song Title", "15.23", ""},
        VerdictCase{
            "OpusAtSixKbits", "../opus/low6k.opus", "x.opus", {}, "Band - Low", "1.66", "BitRate too low (7<96)!"},
        VerdictCase{"OpusFromAnEightKilohertzSource",
                    "../opus/input8k.opus",
                    "x.opus",
                    {{"MinKBps", "32"}},
                    "Band - Narrow",
                    "5.19",
                    "SampleRate too low (8000<44100)!"},
        VerdictCase{"OpusWithABadPage",
                    "../opus/flipped.opus",
                    "x.opus",
                    {},
                    "Band - Song Title",
                    "15.23",
                    "Too many errors (9.52)!"},
        // Ogg FLAC (.oga): the larger of the page damage and the share of
        // samples its decode finds missing.
        VerdictCase{"OggFlacGood", "../oggflac/tagged.oga", "x.oga", {}, "Band - Song Title", "22.34", ""},
        VerdictCase{"OggFlacWithABadPage",
                    "../oggflac/flipped.oga",
                    "x.oga",
                    {},
                    "Band - Song Title",
                    "22.34",
                    "Too many errors (37.15)!"}),
    [](const ::testing::TestParamInfo<VerdictCase>& row) { return std::string(row.param.name); });

// Content that is no MPEG audio is set aside as such, untouched, without a
// question to the user.
TEST_F(Disposition, AnMpegFileWithoutFramesIsSetAsideAsNoAudio) {
  const fs::path dropped = Drop("garbage.mp3", "noise.mp3");
  const std::string before = ReadBytes(dropped);
  Start();
  const std::vector<LogLine> log = Tick();
  EXPECT_TRUE(host.readErrors.isEmpty());
  const QString text = QStringLiteral("noise.mp3 MOVED to deleted (not an audio file: no run of MPEG audio frames)");
  EXPECT_EQ(log, (std::vector<LogLine>{Judged(QStringLiteral("noise.mp3"), QStringLiteral("Unknown - Noise"), "4"),
                                       Deleted(text)}));
  EXPECT_TRUE(ReadBytes(out / "Deleted" / "noise.mp3") == before);
}

// ---- Sizes, totals and names -------------------------------------------------

TEST_F(Disposition, SizesInTheLogAndTheTotals) {
  // Byte edits of the plain CBR file: its first 512 bytes (a frame and a cut
  // one), and the file repeated to 2.5 MiB (the last frame cut).
  const std::string plain = ReadBytes(fs::path(SORVANTO_FIXTURES) / "mpeg/cbr128_plain.mp3");
  WriteBytes(in / "01 - band - tiny.mp3", plain.substr(0, 512));
  std::string big;
  while (big.size() < 2621440) big += plain;
  WriteBytes(in / "sub/02 - band - big.mp3", big.substr(0, 2621440));
  Age(in / "01 - band - tiny.mp3");
  Age(in / "sub/02 - band - big.mp3");
  Start();
  cycle->FilesProcessed = 10;
  cycle->MBProcessed = 20;
  const std::vector<LogLine> log = Tick();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], Judged(QStringLiteral("01 - band - tiny.mp3"), QStringLiteral("Band - Tiny"), ".5"));
  EXPECT_EQ(log[2], Judged(QStringLiteral("02 - band - big.mp3"), QStringLiteral("Band - Big"), "2560"));
  EXPECT_EQ(cycle->FilesProcessed, 12u);
  EXPECT_EQ(cycle->MBProcessed, 23u); // 0 for 512 bytes, 3 for 2.5 MiB
  cycle->Close();
  EXPECT_EQ(ReadSettingsString(QStringLiteral("FilesProcessed")), QStringLiteral("12"));
  EXPECT_EQ(ReadSettingsString(QStringLiteral("MBProcessed")), QStringLiteral("23"));
}

// An empty file is set aside like any file that holds no audio, and its line
// gives its size as a number all the same.
TEST_F(Disposition, AnEmptyFileShowsItsSizeAsZero) {
  WriteBytes(in / "03 - band - empty.mp3", "");
  Age(in / "03 - band - empty.mp3");
  Start();
  const std::vector<LogLine> log = Tick();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].state, LogState::Ok);
  EXPECT_TRUE(log[0].text.startsWith(QStringLiteral("03 - band - empty.mp3 --> "))) << log[0];
  EXPECT_TRUE(log[0].text.endsWith(QStringLiteral(" Size: 0 kb"))) << log[0];
}

TEST_F(Disposition, TheTemplateNamesTheFileAndMakesNoFolder) {
  Drop("cbr128_plain.mp3", "07 - band - why??.mp3");
  Start({{"FileNaming", "%TRACK% - %ARTIST%/%TITLE%"}});
  EXPECT_EQ(Tick(), (std::vector<LogLine>{
                        Judged(QStringLiteral("07 - band - why??.mp3"), QStringLiteral("07 - BandWhy"), "16.33"),
                        Moved(out / "07 - BandWhy.mp3")}));
  EXPECT_EQ(Names(out), (std::set<std::string>{"07 - BandWhy.mp3"}));
}

struct NameCase {
  const char* name;
  const char* naming;
  std::string fileName;
  // The name expected in the processed folder; empty: checked by the rule below.
  std::string expected;
};

class TargetNames : public Disposition, public ::testing::WithParamInterface<NameCase> {};

// A target name is cut to 255 bytes at a character boundary with its extension
// kept, and one that ends up empty, "." or ".." falls back to the file's name.
TEST_P(TargetNames, FitTheFileSystem) {
  const NameCase& c = GetParam();
  Drop("cbr128_plain.mp3", c.fileName);
  Start({{"FileNaming", c.naming}});
  Tick();
  const std::set<std::string> names = Names(out);
  ASSERT_EQ(names.size(), 1u);
  const std::string& name = *names.begin();
  if (!c.expected.empty()) {
    EXPECT_EQ(name, c.expected);
  } else {
    EXPECT_LE(name.size(), 255u);
    EXPECT_GT(name.size(), 250u);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
    EXPECT_TRUE(IsValidUtf8(name));
  }
  EXPECT_TRUE(Names(in).empty());
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Watch, TargetNames,
    ::testing::Values(NameCase{"LongNameCutAtACharacter", "%TITLE% %TITLE% %TITLE%",
                               "01 - band - " + Repeated("\xc3\xa9", 70) + ".mp3", ""},
                      NameCase{"EmptyNameFallsBack", "?", "01 - band - song.mp3", "01 - band - song.mp3"},
                      NameCase{"DotFallsBack", ".", "01 - band - song.mp3", "01 - band - song.mp3"},
                      NameCase{"DotDotFallsBack", "..", "01 - band - song.mp3", "01 - band - song.mp3"}),
    [](const ::testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

// ---- Taken names -------------------------------------------------------------

// The file the library holds keeps its name (playlists and players know it by
// that name); the newcomer takes a free twin, and its MOVED line says which.
TEST_F(Disposition, ATakenTargetStaysWithTheLibraryFileAndTheNewcomerTakesADoubleIdName) {
  WriteBytes(out / "Band - Song.mp3", "older");
  Drop("cbr128_plain.mp3", "01 - band - song.mp3");
  Start();
  const std::vector<LogLine> log = Tick();
  const std::vector<std::string> twins =
      Matching(out, QStringLiteral(R"(Band - Song \(Double ID(0|[1-9][0-9]{0,2})\)\.mp3)"));
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_EQ(
      log, (std::vector<LogLine>{Judged(QStringLiteral("01 - band - song.mp3"), QStringLiteral("Band - Song"), "16.33"),
                                 DoubleId(), Moved(out / twins[0])}));
  EXPECT_EQ(ReadBytes(out / "Band - Song.mp3"), "older");
  EXPECT_NE(ReadBytes(out / twins[0]), "older");
  EXPECT_EQ(Names(out).size(), 2u);
}

// A pass that files, sets aside or fails anything ends with one line that counts
// it, naming the commonest reason; a pass that does nothing says nothing, and a
// failure repeated on an unchanged file is not counted again.
TEST_F(Disposition, APassEndsWithItsSummary) {
  Drop("cbr128_plain.mp3", "01 - band - song.mp3");
  Drop("cbr128_plain.mp3", "noise.mp3");
  Drop("mpeg2_22k.mp3", "Live/02 - band - low.mp3");
  Drop("mpeg2_22k.mp3", "Live/03 - band - lower.mp3");
  Drop("garbage.mp3", "Live/04 - band - junk.mp3");
  Start();
  Tick();
  ASSERT_EQ(host.summaries.size(), 1u);
  EXPECT_EQ(host.summaries[0],
            Ok(QStringLiteral("Pass done: 2 filed (1 with unknown artist), 3 set aside (mostly: BitRate too low).")));
  ASSERT_EQ(host.passes.size(), 1u);
  EXPECT_EQ(host.passes[0].Filed, 2u);
  EXPECT_EQ(host.passes[0].SetAsideWhy.at(QStringLiteral("not an audio file")), 1u);
  Tick();
  EXPECT_EQ(host.summaries.size(), 1u);

  // A file that cannot be moved: the pass says it failed, once.
  WriteBytes(out / "Band - Song.mp3", "older");
  for (int n = 0; n <= 998; ++n) WriteBytes(out / ("Band - Song (Double ID" + std::to_string(n) + ").mp3"), "twin");
  Drop("cbr128_plain.mp3", "01 - band - song.mp3");
  Tick();
  ASSERT_EQ(host.summaries.size(), 2u);
  EXPECT_EQ(host.summaries[1], Error(QStringLiteral("Pass done: 1 failed.")));
  Tick();
  EXPECT_EQ(host.summaries.size(), 2u);
}

// Files the watch leaves where they are are said once each: audio of a kind it
// does not file, a download in progress, and a folder's rest files while
// MoveRestFiles is off; the pass's summary counts them.
TEST_F(Disposition, FilesLeftAloneAreSaidOnce) {
  Drop("cbr128_plain.mp3", "Album/01 - band - song.mp3");
  for (const char* name :
       {"Album/02 - band - other.wav", "Album/03 - band - third.mp3.part", "Album/cover.jpg", "Album/info.nfo"}) {
    WriteBytes(in / name, "x");
    Age(in / name);
  }
  Start({{"MoveRestFiles", "0"}});
  Tick();
  const fs::path album = in / "Album";
  EXPECT_EQ(host.notices,
            (std::vector<LogLine>{
                {LogState::Startup, QStringLiteral("Left alone: \"%1\" is audio of a kind Sorvanto does not file.")
                                        .arg(Text(album / "02 - band - other.wav"))},
                {LogState::Startup, QStringLiteral("Waiting for the download to finish: \"%1\".")
                                        .arg(Text(album / "03 - band - third.mp3.part"))},
                {LogState::Startup, QStringLiteral("Rest files stay in \"%1\" (2 file(s)): MoveRestFiles is off.")
                                        .arg(Text(WithTrailingSeparator(album)))}}))
      << ::testing::PrintToString(host.notices);
  ASSERT_EQ(host.summaries.size(), 1u);
  EXPECT_EQ(host.summaries[0].text,
            QStringLiteral("Pass done: 1 filed, 4 left alone (mostly: rest files stay while MoveRestFiles is off)."));
  WriteBytes(in / "Album/more.txt", "x");
  Tick();
  EXPECT_EQ(host.notices.size(), 3u);
}

TEST_F(Disposition, WithoutAFreeDoubleIdNameTheFileStaysAndIsLeftAloneUntilItChanges) {
  WriteBytes(out / "Band - Song.mp3", "older");
  for (int n = 0; n <= 998; ++n) WriteBytes(out / ("Band - Song (Double ID" + std::to_string(n) + ").mp3"), "twin");
  const fs::path dropped = Drop("cbr128_plain.mp3", "01 - band - song.mp3");
  Start();
  EXPECT_EQ(Tick(),
            (std::vector<LogLine>{
                Judged(QStringLiteral("01 - band - song.mp3"), QStringLiteral("Band - Song"), "16.33"), DoubleId(),
                Error(QStringLiteral("Error moving file \"%1\" to \"%2\"! No free \"(Double ID)\" name is left.")
                          .arg(Text(dropped), Text(out / "Band - Song.mp3")))}));
  EXPECT_TRUE(fs::exists(dropped));
  EXPECT_EQ(ReadBytes(out / "Band - Song.mp3"), "older");
  EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(cycle->FilesProcessed, 1u);
  // A name comes free, but the file has not changed: still left alone.
  fs::remove(out / "Band - Song (Double ID500).mp3");
  EXPECT_TRUE(Tick().empty());
  // Once it changes it is taken again, and now it takes the free name.
  Age(dropped);
  EXPECT_EQ(Tick().back(), Moved(out / "Band - Song (Double ID500).mp3"));
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(ReadBytes(out / "Band - Song.mp3"), "older");
  EXPECT_TRUE(fs::is_regular_file(out / "Band - Song (Double ID500).mp3"));
  EXPECT_EQ(cycle->FilesProcessed, 2u);
}

TEST_F(Disposition, ABadFileWhoseNameIsTakenInDeletedGetsAFreeTwin) {
  WriteBytes(out / "Live/Deleted/02 - band - low.mp3", "older");
  Drop("mpeg2_22k.mp3", "Live/02 - band - low.mp3");
  Start();
  const QString text = QStringLiteral("02 - band - low.mp3 MOVED to deleted (BitRate too low (64<96)!)");
  EXPECT_EQ(Tick(),
            (std::vector<LogLine>{Judged(QStringLiteral("02 - band - low.mp3"), QStringLiteral("Band - Low"), "8.37"),
                                  DoubleId(), Deleted(text)}));
  EXPECT_EQ(ReadBytes(out / "Live/Deleted/02 - band - low.mp3"), "older");
  EXPECT_EQ(Matching(out / "Live/Deleted", QStringLiteral(R"(02 - band - low \(Double ID[0-9]+\)\.mp3)")).size(), 1u);
  EXPECT_EQ(host.deleted, QStringList{text});
  EXPECT_TRUE(Names(in).empty());
}

// ---- Setting aside -----------------------------------------------------------

TEST_F(Disposition, WithDontDeleteOffABadFileGoesToTheTrash) {
  Drop("mpeg2_22k.mp3", "Live/02 - band - low.mp3");
  Start({{"DontDelete", "0"}});
  const QString text = QStringLiteral("02 - band - low.mp3 DELETED (BitRate too low (64<96)!)");
  EXPECT_EQ(Tick(),
            (std::vector<LogLine>{Judged(QStringLiteral("02 - band - low.mp3"), QStringLiteral("Band - Low"), "8.37"),
                                  Deleted(text)}));
  EXPECT_EQ(host.deleted, QStringList{text});
  EXPECT_TRUE(fs::is_regular_file(home / "data/Trash/files/02 - band - low.mp3"));
  // A file set aside keeps its bytes: no tag was written into it.
  EXPECT_TRUE(ReadBytes(home / "data/Trash/files/02 - band - low.mp3") ==
              ReadBytes(fs::path(SORVANTO_FIXTURES) / "mpeg" / "mpeg2_22k.mp3"));
  const std::string info = ReadBytes(home / "data/Trash/info/02 - band - low.mp3.trashinfo");
  EXPECT_NE(info.find("Path="), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "Live/Deleted"));
  EXPECT_FALSE(fs::exists(in / "Live"));
}

// A filed file is never hidden: leading dots go from the target name, and a
// file whose own name starts with "." is tagged like any other.
TEST_F(Disposition, TargetNamesNeverStartWithADot) {
  Drop("cbr128_plain.mp3", ".38 Special - Hold On Loosely.mp3");
  Start();
  const std::vector<LogLine> lines = Tick();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(fs::is_regular_file(out / "38 Special - Hold On Loosely.mp3")) << ::testing::PrintToString(Names(out));
  EXPECT_TRUE(Names(in).empty());
  EXPECT_TRUE(ReadBytes(out / "38 Special - Hold On Loosely.mp3") !=
              ReadBytes(fs::path(SORVANTO_FIXTURES) / "mpeg" / "cbr128_plain.mp3"))
      << "the tag was repaired";
}

// ---- Files without artist or title -------------------------------------------

// Filed under their own name, without a MOVED line; a taken name gets a free
// twin rather than keeping the file in the incoming tree for ever.
TEST_F(Disposition, AFileWithoutArtistKeepsItsOwnName) {
  // The folder is an album's (its year says so), so it names no artist.
  Drop("cbr128_plain.mp3", "Live (2001)/noise.mp3");
  Start({{"CreateUndoFile", "1"}});
  settings.UnknownArtist.clear(); // so the analysis leaves the artist empty
  EXPECT_EQ(Tick(), (std::vector<LogLine>{Judged(QStringLiteral("noise.mp3"), QStringLiteral(" - Noise"), "16.33")}));
  EXPECT_TRUE(fs::is_regular_file(out / "Live (2001)/noise.mp3"));

  Drop("cbr128_plain.mp3", "Live (2001)/noise.mp3");
  EXPECT_EQ(Tick(), (std::vector<LogLine>{Judged(QStringLiteral("noise.mp3"), QStringLiteral(" - Noise"), "16.33"),
                                          DoubleId()}));
  const std::vector<std::string> twins =
      Matching(out / "Live (2001)", QStringLiteral(R"(noise \(Double ID[0-9]+\)\.mp3)"));
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_TRUE(Names(in).empty());

  const std::string script = ReadBytes(out / "Live (2001)/UndoRename.sh");
  const std::string lines = script.substr(script.find("read -r answer\n") + 15);
  EXPECT_EQ(lines, "mv -n -- 'noise.mp3' 'noise.mp3'\nmv -n -- '" + twins[0] + "' 'noise.mp3'\n");
}

// ---- The undo script ---------------------------------------------------------

TEST_F(Disposition, TheUndoScriptRenamesEveryMovedFileBackAndRunsNothingElse) {
  const std::vector<std::string> names = {
      "01 - band - it's \"quoted\".mp3", "02 - band - $(touch pwned).mp3", "03 - band - `touch pwned`.mp3",
      "04 - band - a;touch pwned;b.mp3", "05 - band - new\nline.mp3",      "-06 - band - dash.mp3",
      "07 - band - caf\xe9.mp3",         "08 - band - back\\slash.mp3",    "09 - band - 'tis $HOME & *.mp3",
  };
  for (const std::string& name : names) Drop("cbr128_plain.mp3", "Sub/" + name);
  Drop("mono.mp3", "Sub/10 - band - bad.mp3"); // set aside: no line
  Start({{"CreateUndoFile", "1"}});
  Tick();
  ASSERT_TRUE(Names(in).empty());
  const fs::path folder = out / "Sub";
  const fs::path script = folder / "UndoRename.sh";

  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::string text = ReadBytes(script);
  const std::string rule = "echo '" + std::string(57, '=') + "'\n";
  const std::string header =
      "#!/bin/sh\n"
      "cd -- \"$(dirname -- \"$0\")\" || exit 1\n"
      "echo 'This is the undo file to recreate the filenames before'\n"
      "echo 'processing these songs with Sorvanto Version " +
      cycle->ProgramVersion.toStdString() + "'\n" + rule +
      "echo\n"
      "echo '--== Download Sorvanto at https://github.com/kelmor/sorvanto ==--'\n"
      "echo\n" +
      rule +
      "echo\n"
      "echo 'If you'\\''re sure to recreate the filenames, then press any key...'\n"
      "echo 'Or press Ctrl+C to abort!'\n"
      "read -r answer\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t at = header.size(); (at = text.find("\nmv -n -- '", at - 1)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, names.size()); // one per good file, none for the bad one

  const ProgramResult sh = RunUndoScript(folder);
  ASSERT_FALSE(sh.timedOut);
  const QString echoed = QString::fromStdString(sh.out);
  EXPECT_TRUE(echoed.startsWith(QStringLiteral("This is the undo file to recreate the filenames before\n")));
  EXPECT_TRUE(
      echoed.endsWith(QStringLiteral("If you're sure to recreate the filenames, then press any key...\n"
                                     "Or press Ctrl+C to abort!\n")));
  EXPECT_EQ(sh.err, "");

  std::set<std::string> expected(names.begin(), names.end());
  expected.insert("UndoRename.sh");
  expected.insert("Deleted");
  EXPECT_EQ(Names(folder), expected);
  // Nothing in any name was run.
  for (const auto& entry : fs::recursive_directory_iterator(home))
    EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
}

// A program killed in the middle of an append leaves a torn line, here inside a
// quoted name; the next file's line must not be read by sh as its continuation.
TEST_F(Disposition, AnUndoLineTornByAKillDoesNotSpoilTheNextOne) {
  Drop("cbr128_plain.mp3", "Sub/01 - band - first.mp3");
  Start({{"CreateUndoFile", "1"}});
  Tick();
  const fs::path folder = out / "Sub";
  const fs::path script = folder / "UndoRename.sh";
  std::ofstream(script, std::ios::app | std::ios::binary) << "mv -n -- 'x.mp3' '$(touch pwned)";
  Drop("cbr128_plain.mp3", "Sub/02 - band - second.mp3");
  Tick();
  const std::string text = ReadBytes(script);
  EXPECT_EQ(text.find("pwned"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 1), "\n");

  const ProgramResult sh = RunUndoScript(folder);
  ASSERT_FALSE(sh.timedOut);
  EXPECT_EQ(sh.err, "");
  EXPECT_EQ(Names(folder), (std::set<std::string>{"01 - band - first.mp3", "02 - band - second.mp3", "UndoRename.sh"}));
}

// The two files of a Double ID pair each have their line: the older one under
// the name it kept, the newcomer under its twin, so the script brings both back.
TEST_F(Disposition, TheUndoScriptBringsBackBothFilesOfADoubleIdPair) {
  Drop("cbr128_plain.mp3", "01 - band - song.mp3");
  Start({{"CreateUndoFile", "1"}});
  Tick();
  const ino_t first = Inode(out / "Band - Song.mp3");
  Drop("cbr128.mp3", "1 - Band - Song.mp3");
  EXPECT_EQ(Tick().size(), 3u);
  EXPECT_EQ(Inode(out / "Band - Song.mp3"), first);
  const std::vector<std::string> twins = Matching(out, QStringLiteral(R"(Band - Song \(Double ID[0-9]+\)\.mp3)"));
  ASSERT_EQ(twins.size(), 1u);
  const ino_t second = Inode(out / twins[0]);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);

  ASSERT_FALSE(RunUndoScript(out).timedOut);
  EXPECT_EQ(Names(out), (std::set<std::string>{"01 - band - song.mp3", "1 - Band - Song.mp3", "UndoRename.sh"}));
  EXPECT_EQ(Inode(out / "01 - band - song.mp3"), first);
  EXPECT_EQ(Inode(out / "1 - Band - Song.mp3"), second);
}

// ---- Failures ----------------------------------------------------------------

// A move that fails is logged once with the system's reason; the file is not
// analysed, counted or logged again until it changes.
TEST_F(Disposition, AFailedMoveIsLoggedOnceAndTriedAgainOnlyWhenTheFileChanges) {
  const fs::path dropped = Drop("cbr128_plain.mp3", "Live/01 - band - song.mp3");
  fs::create_directories(out / "Live");
  int err = 0;
  if (!MakeReadOnly(out / "Live", err)) GTEST_SKIP() << "this file system lets a read-only folder be written";
  Start();
  const std::vector<LogLine> first = {
      Judged(QStringLiteral("01 - band - song.mp3"), QStringLiteral("Band - Song"), "16.33"),
      Error(QStringLiteral("Error moving file \"%1\" to \"%2\"! %3")
                .arg(Text(dropped), Text(out / "Live/Band - Song.mp3"), QString::fromLocal8Bit(std::strerror(err))))};
  EXPECT_EQ(Tick(), first);
  EXPECT_TRUE(Tick().empty());
  EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(cycle->FilesProcessed, 1u);
  EXPECT_TRUE(fs::exists(dropped));

  Age(dropped); // it changes: one more try, one more line
  const std::vector<LogLine> again = Tick();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1], first[1]);
  EXPECT_EQ(cycle->FilesProcessed, 2u);

  MakeWritable(out / "Live");
  Age(dropped, 120);
  const std::vector<LogLine> last = Tick();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1], Moved(out / "Live/Band - Song.mp3"));
  EXPECT_FALSE(fs::exists(dropped));
}

// A processed folder that cannot take its undo script is the failure of the
// files bound for it, not of the watch: one Error line for the file, said once
// over the passes that follow, the file left where it is, its tags too; the
// other folders are filed, and the watch goes on (its timer runs, no error
// escapes a tick). Once the folder takes the script again and the file changes,
// it is filed.
TEST_F(Disposition, AFolderThatCannotTakeTheUndoScriptKeepsItsFileAndTheWatchGoesOn) {
  const fs::path stays = Drop("cbr128_plain.mp3", "Live/01 - band - song.mp3");
  const std::string bytes = ReadBytes(stays);
  Drop("cbr128_plain.mp3", "Studio/02 - band - tune.mp3");
  fs::create_directories(out / "Live");
  int err = 0;
  if (!MakeReadOnly(out / "Live", err)) GTEST_SKIP() << "this file system lets a read-only folder be written";
  Start({{"CreateUndoFile", "1"}});
  cycle->Timer().start();
  std::vector<LogLine> all;
  for (int pass = 0; pass < 4; ++pass) {
    const std::vector<LogLine> lines = Tick();
    all.insert(all.end(), lines.begin(), lines.end());
    EXPECT_TRUE(cycle->TimerEnabled()) << "pass " << pass;
  }
  EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join(QLatin1Char('\n')).toStdString();
  std::vector<LogLine> errors;
  std::copy_if(all.begin(), all.end(), std::back_inserter(errors),
               [](const LogLine& l) { return l.state == LogState::Error; });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text.startsWith(
      QStringLiteral("Error moving file \"%1\" to \"%2\"! the undo script cannot be written: ")
          .arg(Text(stays), Text(out / "Live/"))))
      << errors[0];
  EXPECT_TRUE(errors[0].text.contains(Text(out / "Live/UndoRename.sh"))) << errors[0];
  EXPECT_TRUE(errors[0].text.endsWith(QString::fromLocal8Bit(std::strerror(err)))) << errors[0];
  EXPECT_EQ(cycle->Failures(), 1u);
  EXPECT_EQ(ReadBytes(stays), bytes) << "neither moved nor retagged";
  EXPECT_TRUE(fs::exists(out / "Studio/Band - Tune.mp3"));
  EXPECT_TRUE(fs::exists(out / "Studio/UndoRename.sh"));
  EXPECT_NE(std::find(all.begin(), all.end(), Moved(out / "Studio/Band - Tune.mp3")), all.end());

  MakeWritable(out / "Live");
  Age(stays, 120);
  cycle->WalkEveryTick = true;
  const std::vector<LogLine> last = Tick();
  EXPECT_NE(std::find(last.begin(), last.end(), Moved(out / "Live/Band - Song.mp3")), last.end());
  EXPECT_FALSE(fs::exists(stays));
  const ProgramResult undo = RunUndoScript(out / "Live");
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_TRUE(fs::exists(out / "Live/01 - band - song.mp3"));
}

TEST_F(Disposition, ATargetOutsideTheProcessedFolderIsRefused) {
  fs::create_directories(home / "elsewhere");
  fs::create_directories(out);
  fs::create_directory_symlink(home / "elsewhere", out / "Live");
  const fs::path dropped = Drop("cbr128_plain.mp3", "Live/01 - band - song.mp3");
  Start();
  EXPECT_EQ(
      Tick(),
      (std::vector<LogLine>{
          Judged(QStringLiteral("01 - band - song.mp3"), QStringLiteral("Band - Song"), "16.33"),
          Error(QStringLiteral("Error moving file \"%1\" to \"%2\"! The target lies outside the processed folder.")
                    .arg(Text(dropped), Text(out / "Live/Band - Song.mp3")))}));
  EXPECT_TRUE(fs::exists(dropped));
  EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
  EXPECT_TRUE(Tick().empty());
}

// A linked folder that leads back into the processed folder keeps the file in
// it: the file is filed through the link.
TEST_F(Disposition, ALinkThatStaysInsideTheProcessedFolderIsFollowed) {
  fs::create_directories(out / "Stage");
  fs::create_directory_symlink(out / "Stage", out / "Live");
  const fs::path dropped = Drop("cbr128_plain.mp3", "Live/01 - band - song.mp3");
  Start();
  const std::vector<LogLine> lines = Tick();
  EXPECT_NE(std::find(lines.begin(), lines.end(), Moved(out / "Live/Band - Song.mp3")), lines.end());
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_TRUE(fs::exists(out / "Stage/Band - Song.mp3"));
}

// ---- The dry run -------------------------------------------------------------

// A dry run analyses every file and logs what the real tick logs, but leaves the
// trees, the trash, the settings file and every tag byte for byte as they were.
TEST_F(Disposition, ADryRunWritesNothingAndLogsWhatTheTickWould) {
  Drop("cbr128_plain.mp3", "Rock/01 - band - song.mp3");
  Drop("cbr128.mp3", "Rock/1 - Band - Song.mp3"); // the same target: a Double ID
  Drop("mpeg2_22k.mp3", "Live/02 - band - low.mp3");
  Drop("junk_inserted.mp3", "Live/04 - band - junk.mp3");
  Drop("cbr128_plain.mp3", "just a title.mp3");
  WriteBytes(in / "Rock/cover.jpg", "jpeg");
  Age(in / "Rock/cover.jpg");
  fs::create_directories(in / "Empty");
  const SettingList changes = {{"CreateUndoFile", "1"}, {"MoveRestFiles", "1"}, {"FixID3Data", "1"}};

  Start(changes, true);
  host.log.clear();
  const std::map<std::string, std::string> before = Snapshot(home);
  const std::vector<LogLine> dryLog = Tick();
  cycle->Close();
  cycle.reset();
  EXPECT_EQ(Snapshot(home), before);

  ASSERT_EQ(host.dryRun.size(), 6u);
  std::map<QString, DryRunFile> reports;
  for (const DryRunFile& file : host.dryRun) reports[file.File] = file;
  // The two files of Rock/ share a target: the first takes it, and the second,
  // finding it taken, would take a free Double ID twin of it.
  const DryRunFile& good = reports[Text(in / "Rock/01 - band - song.mp3")];
  const DryRunFile& twin = reports[Text(in / "Rock/1 - Band - Song.mp3")];
  const QStringList targets = QStringList({good.Target, twin.Target});
  EXPECT_TRUE(targets.contains(Text(out / "Rock/Band - Song.mp3"))) << targets.join(QLatin1Char('|')).toStdString();
  const QRegularExpression twinName(QStringLiteral(R"(Band - Song \(Double ID[0-9]+\)\.mp3)"));
  const QString twinTarget = good.Target == Text(out / "Rock/Band - Song.mp3") ? twin.Target : good.Target;
  const QString twinVerdict = good.Target == Text(out / "Rock/Band - Song.mp3") ? twin.Verdict : good.Verdict;
  const QString twinFile = twinTarget.section(QLatin1Char('/'), -1);
  EXPECT_TRUE(twinName.match(twinFile).hasMatch() && twinTarget == Text(out / "Rock") + QLatin1Char('/') + twinFile)
      << twinTarget.toStdString();
  const QStringList verdicts = QStringList({good.Verdict, twin.Verdict});
  EXPECT_TRUE(verdicts.contains(QStringLiteral("good"))) << verdicts.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(twinVerdict, QStringLiteral("good; the name is taken, so it becomes \"%1\"").arg(twinFile));
  const auto title = std::find_if(good.TagChanges.begin(), good.TagChanges.end(),
                                  [](const DryRunFile::TagChange& c) { return c.Name == QLatin1String("TIT2"); });
  ASSERT_NE(title, good.TagChanges.end());
  EXPECT_EQ(title->OldText, QString());
  EXPECT_EQ(title->NewText, QStringLiteral("Song"));
  const DryRunFile& bad = reports[Text(in / "Live/02 - band - low.mp3")];
  EXPECT_EQ(bad.Verdict, QStringLiteral("bad: BitRate too low (64<96)!"));
  EXPECT_EQ(bad.Target, Text(out / "Live/Deleted/02 - band - low.mp3"));
  const DryRunFile& rest = reports[Text(in / "Rock/cover.jpg")];
  EXPECT_EQ(rest.Verdict, QStringLiteral("rest file"));
  EXPECT_EQ(rest.Target, Text(out / "Rock/cover.jpg"));

  // The real tick logs the same lines, but for the number of the Double ID
  // twin, which is drawn afresh.
  host.dryRun.clear();
  Start(changes);
  const auto drawn = [](std::vector<LogLine> log) {
    for (LogLine& line : log)
      line.text.replace(QRegularExpression(QStringLiteral(R"(\(Double ID[0-9]+\))")), QStringLiteral("(Double IDn)"));
    return log;
  };
  EXPECT_EQ(drawn(Tick()), drawn(dryLog));
  EXPECT_TRUE(host.dryRun.empty());
  EXPECT_TRUE(Names(in).empty());
}

// ---- An album arriving piece by piece ------------------------------------------

// The lines that say why an album waits, or that it is filed without its rest.
std::vector<QString> WaitLines(const std::vector<LogLine>& log) {
  std::vector<QString> lines;
  for (const LogLine& line : log)
    if (line.text.startsWith(QLatin1String("Waiting for the rest")) ||
        line.text.startsWith(QLatin1String("Filing the album as it is")))
      lines.push_back(line.text);
  return lines;
}

// With a layout, a folder missing track 3 waits: the log says so once however
// many walks pass it, and so does its disc folder, walked after it. Track 3 arrives
// and the album is filed whole.
TEST_F(Disposition, AnAlbumMissingATrackWaitsAndIsSaidOnceThenFiledWhole) {
  Drop("cbr128_plain.mp3", "Band - Album/CD1/01 - band - one.mp3");
  Drop("cbr128_plain.mp3", "Band - Album/CD1/02 - band - two.mp3");
  Drop("cbr128_plain.mp3", "Band - Album/CD1/04 - band - four.mp3");
  Start({{"LibraryLayout", "%ARTIST%"}, {"FileNaming", "%TRACK% %TITLE%"}, {"AlbumWaitMinutes", "10"}});
  cycle->WalkEveryTick = true;
  const std::vector<QString> first = WaitLines(Tick());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].startsWith(QLatin1String("Waiting for the rest of the album: "))) << first[0].toStdString();
  EXPECT_TRUE(first[0].endsWith(QLatin1String(" (track 3 missing)."))) << first[0].toStdString();
  EXPECT_TRUE(WaitLines(Tick()).empty());
  EXPECT_TRUE(WaitLines(Tick()).empty());
  EXPECT_FALSE(fs::exists(out / "Band"));
  EXPECT_EQ(Names(in / "Band - Album/CD1").size(), 3u);

  Drop("cbr128_plain.mp3", "Band - Album/CD1/03 - band - three.mp3");
  EXPECT_TRUE(WaitLines(Tick()).empty());
  EXPECT_EQ(Names(out / "Band"), (std::set<std::string>{"01 One.mp3", "02 Two.mp3", "03 Three.mp3", "04 Four.mp3"}));
}

// A waiting folder whose files have not changed for the wait is filed as it
// is at the next walk, and the log says so; a dry run's plan tells each song
// why it stays while it waits.
TEST_F(Disposition, AWaitingAlbumIsFiledAsItIsOnceItsFolderHasBeenQuiet) {
  const fs::path one = Drop("cbr128_plain.mp3", "Band - Album/01 - band - one.mp3");
  const fs::path three = Drop("cbr128_plain.mp3", "Band - Album/03 - band - three.mp3");
  const SettingList changes = {
      {"LibraryLayout", "%ARTIST%"}, {"FileNaming", "%TRACK% %TITLE%"}, {"AlbumWaitMinutes", "10"}};
  Start(changes, true);
  Tick();
  ASSERT_EQ(host.dryRun.size(), 2u);
  for (const DryRunFile& file : host.dryRun) {
    EXPECT_EQ(file.Verdict, QStringLiteral("stays: waiting for the rest of the album (track 2 missing)"));
    EXPECT_EQ(file.Target, QString());
  }
  host.dryRun.clear();

  Start(changes);
  cycle->WalkEveryTick = true;
  EXPECT_EQ(WaitLines(Tick()).size(), 1u);
  EXPECT_EQ(Names(in / "Band - Album").size(), 2u);
  // Eleven minutes without a change.
  for (const fs::path& path : {one, three, one.parent_path()}) Age(path, 11 * 60);
  const std::vector<QString> filed = WaitLines(Tick());
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_TRUE(filed[0].startsWith(QLatin1String("Filing the album as it is: "))) << filed[0].toStdString();
  EXPECT_TRUE(filed[0].endsWith(QLatin1String(" (track 2 missing); nothing in its folder changed for 10 minutes.")))
      << filed[0].toStdString();
  EXPECT_EQ(Names(out / "Band"), (std::set<std::string>{"01 One.mp3", "03 Three.mp3"}));
}

// Without a layout nothing waits, whatever the numbers say.
TEST_F(Disposition, WithoutALayoutNothingWaits) {
  Drop("cbr128_plain.mp3", "Band - Album/01 - band - one.mp3");
  Drop("cbr128_plain.mp3", "Band - Album/04 - band - four.mp3");
  Start({{"AlbumWaitMinutes", "10"}});
  EXPECT_TRUE(WaitLines(Tick()).empty());
  EXPECT_EQ(Names(out / "Band - Album").size(), 2u);
}

} // namespace
