// The watch with Duplicates=better or ask, through the real sound module (the
// finder the program loads): a newcomer whose song the library holds already
// is measured and ranked against the library's copy; the worse copy goes into
// "Deleted" as a bad file goes, each move journaled, so that an undo of the
// run puts both back byte for byte. With keep nothing is measured.

#include "sound/SoundFixtures.h"
#include "support/TempHome.h"
#include "watch/RecordingHost.h"

#include "journal/Journal.h"
#include "journal/JournalUndo.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"
#include "sound/SoundIndex.h"
#include "watch/SameSongFinder.h"
#include "watch/WatchCycle.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>
#include <sys/time.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so a test can compare a moved copy with the bytes it had
// before the pass.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sets the access and modification times of the entry itself to one minute before now; lutimes
// does not follow a symbolic link. Put ages every file it places, and Pass ages the In folder the
// same way.
void Age(const fs::path& path) {
  const struct timeval times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ::lutimes(path.c_str(), times);
}

// Every entry below root → its type and, for a file, its time and bytes' hash.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  // Any error ends the walk quietly through ec, so a root that does not exist yields an empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // lstat does not follow links, so a link is recorded as a bare "file". Only regular files get
    // their modification time to the nanosecond and a hash of their bytes, so an undo that
    // restores the bytes but not the time still shows as a difference.
    std::string record = S_ISDIR(st.st_mode) ? "folder" : "file";
    if (S_ISREG(st.st_mode)) {
      const std::string bytes = ReadBytes(it->path());
      record += ' ' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' +
                Journal::HashOf({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    entries[it->path().lexically_relative(root).native()] = record;
  }
  return entries;
}

// The host answers the duplicate question as told and keeps the questions.
class AskingHost : public RecordingHost {
public:
  // Records every question in order and returns the preset answer, so a test can check both what
  // was asked and how the answer was followed.
  DuplicateAnswer AskDuplicate(const DuplicateQuestion& question) override {
    questions.push_back(question);
    return answer;
  }
  DuplicateAnswer answer = DuplicateAnswer::KeepBoth;
  std::vector<DuplicateQuestion> questions;
};

class WatchDuplicates : public ::testing::Test {
protected:
  // One QCoreApplication is made for the process and never replaced. argc and argv are static
  // because Qt requires them to stay valid while the application lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "sound_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) static QCoreApplication app(argc, argv);
  }

  void SetUp() override {
    if (SoundFixtures().empty()) GTEST_SKIP() << "the sound fixtures could not be made";
    ASSERT_TRUE(m_home.IsValid());
    home = m_home.Root();
    in = home / "In/";
    out = home / "Out/";
    fs::create_directories(in);
    fs::create_directories(out);
    // The trash under data/ (files and info) and an empty lists/RemoveList.txt exist before any
    // pass; Pass gives lists/ to the cycle as its list folder.
    fs::create_directories(home / "data/Trash/files");
    fs::create_directories(home / "data/Trash/info");
    fs::create_directories(home / "lists");
    std::ofstream(home / "lists/RemoveList.txt");
  }

  // Members are destroyed in reverse order, so m_home would remove the temporary home before the
  // cycle ended; resetting here ends the cycle while its folders still exist.
  void TearDown() override { cycle.reset(); }

  // A file of the sound fixtures, as a file of the library or a newcomer.
  fs::path Put(const char* fixture, const fs::path& target) {
    // copy_file without options throws when the target exists, so a test that places the same name
    // twice must first remove the earlier copy.
    fs::create_directories(target.parent_path());
    fs::copy_file(SoundFixtures() / fixture, target);
    Age(target);
    return target;
  }

  // One pass with the policy; the finder comes from the sound module as built.
  void Pass(const char* policy, bool dryRun = false) {
    // Every Put since the last pass renewed the In folder's modification time; it is set back a
    // minute, as its files were.
    Age(in);
    Settings stored;
    stored.CheckDir = QString::fromStdString(in.native());
    stored.ProcessedDir = QString::fromStdString(out.native());
    // An empty optional means the value was accepted. The cycle is then built from the settings
    // read back by StoredSettings, not from the object written here.
    EXPECT_FALSE(stored.SetValue(QStringLiteral("Duplicates"), QLatin1String(policy)).has_value());
    EXPECT_FALSE(stored.SaveSettings().has_value());
    settings = StoredSettings();
    cycle = std::make_unique<WatchCycle>(host, settings);
    cycle->ListFolders = {home / "lists"};
    cycle->WalkEveryTick = true;
    cycle->DryRun = dryRun;
    const SameSongFinderSource module = samesong::FromModule(SORVANTO_SOUND_MODULE_FILE);
    // The wrapper only counts the finders the cycle asks for; under keep none is expected.
    cycle->FinderSource = [this, module](const fs::path& library, double maxErrors, QString* error) {
      ++finders;
      return module(library, maxErrors, error);
    };
    cycle->Startup();
    // With the timer stopped, the pass is exactly the one Tick below, followed by Close.
    cycle->Timer().stop();
    cycle->Tick();
    cycle->Close();
  }

  // The state folder, which holds the journal, is left out, so the journal a run writes does not
  // make the trees differ.
  std::map<std::string, std::string> Everything() const {
    std::map<std::string, std::string> all;
    for (const char* root : {"In", "Out", "data/Trash"})
      for (const auto& [path, record] : Tree(home / root)) all[std::string(root) + '/' + path] = record;
    return all;
  }

  // The files of a folder (not below it), by name.
  static std::vector<std::string> FilesIn(const fs::path& folder) {
    // Only regular files directly in the folder, except UndoRename.sh. They are sorted, so a
    // vector comparison does not depend on directory order; a missing folder yields an empty list.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.is_regular_file() && e.path().filename() != "UndoRename.sh") names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  QString Log() const {
    QStringList lines;
    for (const LogLine& line : host.log) lines << line.text;
    for (const LogLine& line : host.summaries) lines << line.text;
    return lines.join(u'\n');
  }

  fs::path home, in, out;
  AskingHost host;
  CheckedSettings settings;
  std::unique_ptr<WatchCycle> cycle;
  int finders = 0;

private:
  TempHome m_home;
};

TEST_F(WatchDuplicates, ALosslessNewcomerReplacesTheMp3AndUndoPutsBothBack) {
  const fs::path mp3 = Put("v2.mp3", out / "Artist - Piece.mp3");
  const std::string mp3Bytes = ReadBytes(mp3);
  Put("song.flac", in / "Artist - Piece.flac");
  // The whole tree before the pass (names, file times to the nanosecond and hashes), compared with
  // the tree after the undo.
  const auto before = Everything();

  Pass("better");
  EXPECT_EQ(finders, 1);
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"Artist - Piece.flac"}) << Log().toStdString();
  EXPECT_TRUE(ReadBytes(out / "Deleted/Artist - Piece.mp3") == mp3Bytes);
  EXPECT_TRUE(FilesIn(in).empty());
  const QString log = Log();
  EXPECT_TRUE(log.contains(QStringLiteral("Indexing the sound of the library: 1 of 1 files"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("Same song as \"%1\": kept the FLAC: lossless over MP3 V2; \"%1\" moved "
                                          "to Deleted.")
                               .arg(QString::fromStdString(mp3.native()))))
      << log.toStdString();
  ASSERT_EQ(host.passes.size(), 1u);
  EXPECT_EQ(host.passes[0].Replaced, 1u);
  EXPECT_TRUE(host.summaries.back().text.contains(QStringLiteral("1 filed, 1 duplicate replaced")))
      << host.summaries.back().text.toStdString();

  // The journal lies under the temporary home's state folder. After undoing the last run, even the
  // Deleted folder the run made must be gone again.
  Journal journal(home / "state/Kelmor/Sorvanto");
  JournalUndo undo(journal);
  const auto last = undo.LastRun();
  ASSERT_TRUE(last.has_value());
  undo.Undo(*last, false);
  EXPECT_EQ(Everything(), before);
}

// A dry run says which copy would go, and moves nothing.
TEST_F(WatchDuplicates, ADryRunSaysWhichCopyWouldGo) {
  const fs::path mp3 = Put("v2.mp3", out / "Artist - Piece.mp3");
  Put("song.flac", in / "Artist - Piece.flac");
  // A second newcomer of the same name in a subfolder: the cbr128 fixture, which loses to v2.mp3
  // in AWorseNewcomerGoesIntoDeletedAndTheLibraryCopyStays.
  Put("cbr128.mp3", in / "Sub/Artist - Piece.mp3");
  const auto before = Everything();
  Pass("better", true);
  EXPECT_EQ(Everything(), before);
  std::map<std::string, DryRunFile> reports;
  // Reports are keyed by their path relative to In, so the subfolder newcomer is "Sub/Artist -
  // Piece.mp3".
  for (const DryRunFile& r : host.dryRun) reports[fs::path(r.File.toStdString()).lexically_relative(in).native()] = r;
  ASSERT_EQ(reports.count("Artist - Piece.flac"), 1u);
  const DryRunFile& flac = reports["Artist - Piece.flac"];
  EXPECT_TRUE(flac.Verdict.contains(QStringLiteral("kept the FLAC: lossless over MP3 V2, so \"%1\" would go to")
                                        .arg(QString::fromStdString(mp3.native()))))
      << flac.Verdict.toStdString();
  // It takes the name of the copy it would replace.
  EXPECT_EQ(flac.Target.toStdString(), (out / "Artist - Piece.flac").native());
  ASSERT_EQ(reports.count("Sub/Artist - Piece.mp3"), 1u);
  const DryRunFile& worse = reports["Sub/Artist - Piece.mp3"];
  EXPECT_TRUE(worse.Verdict.contains(QStringLiteral("would go to"))) << worse.Verdict.toStdString();
  EXPECT_TRUE(worse.Target.contains(QStringLiteral("Deleted"))) << worse.Target.toStdString();
}

TEST_F(WatchDuplicates, AWorseNewcomerGoesIntoDeletedAndTheLibraryCopyStays) {
  const fs::path mp3 = Put("v2.mp3", out / "Artist - Piece.mp3");
  const std::string mp3Bytes = ReadBytes(mp3);
  Put("cbr128.mp3", in / "Artist - Piece.mp3");

  Pass("better");
  EXPECT_EQ(FilesIn(out), std::vector<std::string>{"Artist - Piece.mp3"});
  EXPECT_TRUE(ReadBytes(mp3) == mp3Bytes);
  // The newcomer, its tags repaired as any good song's are before its move.
  EXPECT_EQ(FilesIn(out / "Deleted"), std::vector<std::string>{"Artist - Piece.mp3"});
  EXPECT_FALSE(ReadBytes(out / "Deleted/Artist - Piece.mp3") == mp3Bytes);
  EXPECT_TRUE(FilesIn(in).empty());
  EXPECT_TRUE(Log().contains(QStringLiteral("moved to Deleted."))) << Log().toStdString();
  ASSERT_EQ(host.passes.size(), 1u);
  EXPECT_EQ(host.passes[0].Replaced, 0u);
  EXPECT_EQ(host.passes[0].SetAside, 1u);
}

TEST_F(WatchDuplicates, AskFollowsEachAnswer) {
  struct Case {
    DuplicateAnswer answer;
    std::vector<std::string> library; // the files of the library afterwards
    std::vector<std::string> deleted; // and of its "Deleted" folder
  };
  // Each answer is given against the same pair. The suggestion is the FLAC newcomer every time,
  // and the files afterwards follow the answer, not the suggestion.
  const std::vector<Case> cases = {
      {DuplicateAnswer::KeepBoth, {"Artist - Piece.flac", "Artist - Piece.mp3"}, {}},
      {DuplicateAnswer::KeepNewcomer, {"Artist - Piece.flac"}, {"Artist - Piece.mp3"}},
      {DuplicateAnswer::KeepLibraryCopy, {"Artist - Piece.mp3"}, {"Artist - Piece.flac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // Put refuses to overwrite, and the library must start with only the MP3, so both folders are
    // emptied and In is remade before each case.
    fs::remove_all(out);
    fs::remove_all(in);
    fs::create_directories(in);
    // host.log is not cleared, so the log checks after the loop see the lines of all three cases.
    host.questions.clear();
    host.answer = c.answer;
    Put("v2.mp3", out / "Artist - Piece.mp3");
    Put("song.flac", in / "Artist - Piece.flac");
    Pass("ask");
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].Suggested, DuplicateAnswer::KeepNewcomer);
    EXPECT_EQ(host.questions[0].Reason, QStringLiteral("kept the FLAC: lossless over MP3 V2"));
    EXPECT_TRUE(host.questions[0].NewcomerFacts.startsWith(QStringLiteral("FLAC")))
        << host.questions[0].NewcomerFacts.toStdString();
    EXPECT_EQ(host.questions[0].LibraryPath, QString::fromStdString((out / "Artist - Piece.mp3").native()));
    EXPECT_EQ(FilesIn(out), c.library);
    EXPECT_EQ(FilesIn(out / "Deleted"), c.deleted);
  }
  EXPECT_TRUE(Log().contains(QStringLiteral("both copies kept, as answered (suggested: kept the FLAC")))
      << Log().toStdString();
  EXPECT_TRUE(Log().contains(QStringLiteral("kept the library's copy, as answered"))) << Log().toStdString();
}

TEST_F(WatchDuplicates, KeepLooksForNoCopyAndKeepsBoth) {
  Put("v2.mp3", out / "Artist - Piece.mp3");
  Put("cbr128.mp3", in / "Artist - Piece.mp3");
  Pass("keep");
  EXPECT_EQ(finders, 0);
  const std::vector<std::string> files = FilesIn(out);
  ASSERT_EQ(files.size(), 2u);
  // Sorted by name, the renamed newcomer comes first: after "Artist - Piece", a space (0x20) sorts
  // before the dot (0x2E) of ".mp3".
  EXPECT_TRUE(files[0].starts_with("Artist - Piece (Double ID")) << files[0];
  EXPECT_EQ(files[1], "Artist - Piece.mp3");
  EXPECT_FALSE(Log().contains(QStringLiteral("Same song"))) << Log().toStdString();
  EXPECT_FALSE(fs::exists(out / "Deleted"));
}

TEST_F(WatchDuplicates, ADifferentSongOfTheSameLengthIsFiledAsAlways) {
  // Under better, a newcomer with other names is filed beside the library copy, and nothing is
  // reported as the same song.
  Put("v2.mp3", out / "Artist - Piece.mp3");
  Put("other.mp3", in / "Artist - Other.mp3");
  Pass("better");
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"Artist - Other.mp3", "Artist - Piece.mp3"}));
  EXPECT_FALSE(Log().contains(QStringLiteral("Same song"))) << Log().toStdString();
  EXPECT_FALSE(fs::exists(out / "Deleted"));
}

// Names only propose which copies are compared: a newcomer whose names no copy
// of its length shares is filed without being decoded, and printed later when
// a newcomer under another spelling of its names proposes it.
TEST_F(WatchDuplicates, ANewcomerNoNameProposesIsPrintedOnlyWhenALaterOneProposesIt) {
  Put("other.mp3", out / "Artist - Other.mp3");
  Put("cbr128.mp3", in / "Artist - Piece.mp3");
  Pass("better");
  EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"Artist - Other.mp3", "Artist - Piece.mp3"}));
  {
    // After the first pass the newcomer is indexed with its names but an empty Print, while the
    // library copy has one.
    SoundIndex index(out);
    ASSERT_FALSE(index.Open().has_value());
    const IndexedCopy* piece = index.Find(out / "Artist - Piece.mp3");
    ASSERT_NE(piece, nullptr);
    EXPECT_TRUE(piece->Print.empty());
    EXPECT_EQ(piece->Names.Title, "piece");
    const IndexedCopy* other = index.Find(out / "Artist - Other.mp3");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->Print.empty());
  }

  // Only the second pass's log lines are checked below; the summaries still hold those of both
  // passes.
  host.log.clear();
  // A leading "The", an accented letter and "(Remastered)" still propose the printless copy. It is
  // then printed and compared, and the FLAC wins over MP3 128 kbit/s.
  Put("song.flac", in / "The Artist - Pi\u00e9ce (Remastered).flac");
  Pass("better");
  EXPECT_TRUE(Log().contains(QStringLiteral("kept the FLAC: lossless over MP3 128 kbit/s"))) << Log().toStdString();
  EXPECT_EQ(FilesIn(out / "Deleted"), std::vector<std::string>{"Artist - Piece.mp3"});
  SoundIndex index(out);
  ASSERT_FALSE(index.Open().has_value());
  EXPECT_EQ(index.Find(out / "Artist - Piece.mp3"), nullptr);
}

} // namespace
