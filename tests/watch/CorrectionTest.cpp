// A filed song corrected by hand: renamed and retagged as the watch would have
// with the names given, read back by mutagen; the correction is a run of the
// journal whose undo gives the processed tree back byte for byte; the names are
// remembered for a file of the same name that comes in again.

#include "RecordingHost.h"
#include "support/RunProgram.h"
#include "support/TempHome.h"

#include "journal/Journal.h"
#include "journal/JournalRuns.h"
#include "journal/JournalUndo.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "watch/Correction.h"
#include "watch/ErrorLog.h"
#include "watch/PassJournal.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <sys/time.h>

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file below root → the hash of its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadBytes(entry.path());
    files[entry.path().lexically_relative(root).native()] =
        Journal::HashOf({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  return files;
}

// The ID3v2 text frames of a file as mutagen reads them: "TPE1=U2" lines.
std::string MutagenFrames(const fs::path& file) {
  ProgramRun run("/usr/bin/python3",
                 {"-c",
                  "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1])\n"
                  "for k in ('TPE1', 'TIT2', 'TALB', 'TRCK'):\n  print(k + '=' + (str(t[k]) if k in t else ''))\n",
                  file.native()});
  const ProgramResult result = RunProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

class CorrectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    home = m_home.Root();
    in = home / "In/";
    out = home / "Out/";
    journalFolder = home / "state/Kelmor/Sorvanto";
    fs::create_directories(in);
    fs::create_directories(out);
    fs::create_directories(home / "lists");
    std::ofstream(home / "lists/RemoveList.txt");
    Settings stored;
    stored.CheckDir = QString::fromStdString(in.native());
    stored.ProcessedDir = QString::fromStdString(out.native());
    EXPECT_FALSE(stored.SaveSettings().has_value());
    settings = StoredSettings();
  }

  // The file dropped into the incoming folder a minute ago and filed by a tick.
  fs::path FileByWatch(const std::string& name) {
    const fs::path dropped = in / name;
    fs::copy_file(fs::path(SORVANTO_FIXTURES) / "mpeg/cbr128.mp3", dropped);
    const struct timeval times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ::lutimes(dropped.c_str(), times);
    WatchCycle cycle(host, settings);
    cycle.ListFolders = {home / "lists"};
    cycle.WalkEveryTick = true;
    cycle.Startup();
    cycle.Timer().stop();
    cycle.Tick();
    cycle.Close();
    return out / name;
  }

  CorrectionResult Correct(const fs::path& file, const CorrectedNames& names) {
    ErrorLog errors(host);
    PassJournal journal(host, errors, std::make_unique<Journal>(journalFolder), QStringLiteral("1.0"));
    return CorrectFiledFile(file, names, settings, host, journal, journalFolder);
  }

  fs::path home, in, out, journalFolder;
  RecordingHost host;
  CheckedSettings settings;

private:
  TempHome m_home;
};

TEST_F(CorrectionTest, RenamesAndRetagsAsTheWatchWouldAndUndoes) {
  const fs::path filed = FileByWatch("U - One.mp3");
  ASSERT_TRUE(fs::exists(filed));
  const auto current = CurrentNames(filed, settings);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(*current, (CorrectedNames{QStringLiteral("U"), QStringLiteral("One"), QString(), 0}));
  const auto before = Files(out);

  const CorrectedNames names{QStringLiteral("U2"), QStringLiteral("One"), QStringLiteral("Achtung Baby"), 3};
  const CorrectionResult result = Correct(filed, names);
  ASSERT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
  EXPECT_EQ(result.NewPath, out / "U2 - One.mp3");
  EXPECT_FALSE(fs::exists(filed));
  EXPECT_EQ(MutagenFrames(result.NewPath), "TPE1=U2\nTIT2=One\nTALB=Achtung Baby\nTRCK=3\n");
  EXPECT_EQ(CurrentNames(result.NewPath, settings), names);
  EXPECT_EQ(host.log.back().text,
            QStringLiteral("Corrected by hand: %1 -> %2")
                .arg(QString::fromStdString(filed.native()), QString::fromStdString(result.NewPath.native())));

  // A run of its own, by "correct", that undo takes back.
  Journal journal(journalFolder);
  const std::vector<JournalRun> runs = CollectRuns(journal.Read().Records);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.back().By, "correct");
  JournalUndo undo(journal);
  undo.Undo(undo.LastRun().value_or(""), false);
  EXPECT_EQ(Files(out), before);
  EXPECT_EQ(MutagenFrames(filed), "TPE1=U\nTIT2=One\nTALB=\nTRCK=\n");
}

TEST_F(CorrectionTest, IsRememberedForTheNameItCameWith) {
  const fs::path filed = FileByWatch("U - One.mp3");
  const CorrectedNames names{QStringLiteral("U2"), QStringLiteral("One"), QStringLiteral("Achtung Baby"), 3};
  ASSERT_TRUE(Correct(filed, names).Error.isEmpty());
  CorrectionsFile remembered(journalFolder / CorrectionsFile::kFileName);
  EXPECT_EQ(remembered.Find("U - One.mp3"), names);
  EXPECT_FALSE(remembered.Find("U2 - One.mp3").has_value());

  // The same name comes in again: filed with the names given by hand.
  fs::rename(out / "U2 - One.mp3", home / "kept.mp3");
  const fs::path again = FileByWatch("U - One.mp3");
  EXPECT_FALSE(fs::exists(again));
  ASSERT_TRUE(fs::exists(out / "U2 - One.mp3"));
  EXPECT_EQ(MutagenFrames(out / "U2 - One.mp3"), "TPE1=U2\nTIT2=One\nTALB=Achtung Baby\nTRCK=3\n");
}

// Refused, nothing touched: a file outside the processed folder, a name taken
// by another file, no title.
TEST_F(CorrectionTest, RefusesWhatItCannotDoCleanly) {
  const fs::path filed = FileByWatch("U - One.mp3");
  fs::copy_file(filed, out / "Taken - One.mp3");
  fs::copy_file(filed, home / "elsewhere.mp3");
  const auto before = Files(home / "Out");
  struct Case {
    fs::path file;
    CorrectedNames names;
    const char* why;
  };
  const std::vector<Case> cases = {
      {home / "elsewhere.mp3", {QStringLiteral("A"), QStringLiteral("B"), {}, 0}, "outside the processed folder"},
      {filed, {QStringLiteral("Taken"), QStringLiteral("One"), {}, 0}, "is there already"},
      {filed, {QStringLiteral("U2"), QString(), {}, 0}, "needs an artist and a title"},
  };
  for (const Case& c : cases) {
    const CorrectionResult result = Correct(c.file, c.names);
    EXPECT_TRUE(result.Error.contains(QLatin1String(c.why))) << result.Error.toStdString();
    EXPECT_TRUE(result.NewPath.empty());
  }
  EXPECT_EQ(Files(home / "Out"), before);
  EXPECT_FALSE(fs::exists(journalFolder / CorrectionsFile::kFileName));
}

} // namespace
