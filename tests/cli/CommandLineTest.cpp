// The program end to end, in a temporary home: what a user types and sees.

#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace {

// What one finished run left behind: its exit code and everything it wrote to standard output and
// standard error, decoded from bytes as UTF-8.
struct Outcome {
  // It stays -1 only if an Outcome is built without a run; Sorvanto always fills it from the
  // result.
  int exitCode = -1;
  QString out;
  QString err;
};

// Each argument is encoded with toStdString, so as UTF-8; CheckTakesFileNamesAsBytes builds its
// arguments itself, because a byte that is not valid UTF-8 would not survive a QString.
std::vector<std::string> ArgumentBytes(const QStringList& args) {
  std::vector<std::string> bytes;
  for (const QString& a : args) bytes.push_back(a.toStdString());
  return bytes;
}

// Each test gets a fresh TempHome with empty "In" and "lists" folders, so no stored settings, lock
// or state carry over from one test to the next.
class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    // Without a valid home every later path would point into the real one, so the test stops here.
    ASSERT_TRUE(m_home.IsValid());
    QDir(Home()).mkpath(QStringLiteral("In"));
    QDir(Home()).mkpath(QStringLiteral("lists"));
  }

  // The program in the temporary home, without a display.
  ProgramRun Run(const QStringList& args) const {
    // The run is returned unstarted so that callers can still add to it, such as NOTIFY_SOCKET in
    // the service-manager test, or start it in the background with ChildProgram.
    ProgramRun run(SORVANTO_PROGRAM, ArgumentBytes(args));
    // A std::nullopt value takes the variable out of the child's environment, which is how the
    // program runs without a display.
    run.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    return run;
  }

  // Runs the program to its end and converts the result. EXPECT rather than ASSERT lets the test
  // go on and check the output even after a timeout or a failure to start.
  Outcome Sorvanto(const QStringList& args) const {
    const ProgramResult r = RunProgram(Run(args));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.startError, "");
    return {r.exitCode, QString::fromStdString(r.out), QString::fromStdString(r.err)};
  }

  QString Config() const { return QString::fromStdString(m_home.Config().native()); }
  // The stored settings; tests read it as text, write it directly with QSettings, or check that a
  // refused command never created it.
  QString ConfFile() const { return Config() + QStringLiteral("/Kelmor/Sorvanto.conf"); }
  QString Home() const { return QString::fromStdString(m_home.Root().native()); }

  // A file in the home, with its folders, written a minute ago so that the
  // watch takes it as settled (its folders too: they changed as it arrived).
  bool WriteSettled(const QString& relative, const char* bytes) const {
    // relative uses '/' as in "In/sub/notes.txt", giving Home()/In/sub/notes.txt.
    const QString path = Home() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // One minute back, old enough for the watch to treat the file as settled and not as still
    // being written.
    const QDateTime minuteAgo = QDateTime::currentDateTime().addSecs(-60);
    // Any failure in opening, writing, flushing or back-dating returns false, so callers can
    // ASSERT on the result.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.flush() ||
        !file.setFileTime(minuteAgo, QFileDevice::FileModificationTime))
      return false;
    // The folders are back-dated through std::filesystem, and the folder time is taken from its
    // clock, not converted from QDateTime.
    const auto folderTime = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(60);
    // Walks up from the file's folder and stops once the path is no longer longer than Home(). For
    // "In/sub/notes.txt" it sets Home/In/sub and then Home/In; Home itself keeps its time.
    for (QString folder = QFileInfo(path).path(); folder.size() > Home().size(); folder = QFileInfo(folder).path()) {
      std::error_code ec;
      // The error_code overload reports failure in ec instead of throwing, so a failure becomes a
      // false return.
      std::filesystem::last_write_time(folder.toStdString(), folderTime, ec);
      if (ec) return false;
    }
    return true;
  }

private:
  TempHome m_home;
};

TEST_F(CommandLine, HelpAndVersion) {
  const Outcome help = Sorvanto({QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.contains(QStringLiteral("watch [--once]")));
  for (const char* command : {"watch", "settings", "check"}) {
    const Outcome r = Sorvanto({QString::fromLatin1(command), QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: sorvanto ") + QString::fromLatin1(command))) << command;
  }
  const Outcome version = Sorvanto({QStringLiteral("--version")});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.startsWith(QStringLiteral("Sorvanto ")));
  // An unknown command is a usage error, exit code 2, the same code used for refused settings.
  EXPECT_EQ(Sorvanto({QStringLiteral("frobnicate")}).exitCode, 2);
}

// Each refused call must exit 2 before writing, so the configuration file must still be missing
// after all of them.
TEST_F(CommandLine, SettingsAreCheckedBeforeAnythingIsStored) {
  const QString in = QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In");
  // The processed folder lies inside the checked folder, which the program reports with the same
  // message it gives for identical folders.
  const Outcome nested =
      Sorvanto({QStringLiteral("settings"), in, QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/In/Out")});
  EXPECT_EQ(nested.exitCode, 2);
  EXPECT_TRUE(nested.err.contains(QStringLiteral("Input and Output directory are the same!")));
  for (const char* bad :
       {"MaxErrorsPercentage=1000", "MoveRestFiles=maybe", "Duplicates=maybe", "Nonsense=1", "novalue"}) {
    const Outcome r = Sorvanto({QStringLiteral("settings"), QString::fromLatin1(bad)});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_FALSE(r.err.isEmpty()) << bad;
  }
  for (const char* bad : {"MinKBps=abc", "MinFrequence=44.1"}) {
    const Outcome r = Sorvanto({QStringLiteral("settings"), QString::fromLatin1(bad)});
    EXPECT_EQ(r.exitCode, 2) << bad;
    // section takes the text after the first '=', e.g. "44.1" from "MinFrequence=44.1", which the
    // message must quote exactly.
    const QString text = QString::fromLatin1(bad).section(QLatin1Char('='), 1);
    EXPECT_EQ(r.err, QStringLiteral("sorvanto settings: '%1' is not a valid integer value\n").arg(text)) << bad;
  }
  EXPECT_FALSE(QFile::exists(ConfFile()));

  const Outcome ok = Sorvanto(
      {QStringLiteral("settings"), in, QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out"),
       QStringLiteral("MoveRestFiles=1"), QStringLiteral("Notifications=0"), QStringLiteral("Duplicates=ask")});
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  const Outcome list = Sorvanto({QStringLiteral("settings")});
  // The stored CheckDir gains a trailing slash: "In" was given and "In/" is listed.
  EXPECT_TRUE(list.out.contains(QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In/\n")));
  EXPECT_TRUE(list.out.contains(QStringLiteral("MoveRestFiles=1\n")));
  EXPECT_TRUE(list.out.contains(QStringLiteral("Notifications=0\n")));
  EXPECT_TRUE(list.out.contains(QStringLiteral("Duplicates=ask\n")));
}

TEST_F(CommandLine, WatchOncePrintsItsLogAndMovesRestFiles) {
  ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                      QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out")})
                .exitCode,
            0);
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/sub/notes.txt"), "x"));

  const Outcome r = Sorvanto(
      {QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"), QStringLiteral("MoveRestFiles=1")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // Output lines are "kind<TAB>text"; every run starts with these three Startup lines.
  EXPECT_TRUE(
      r.out.startsWith(QStringLiteral("Startup\tMP3BraskEngine successfully enabled\n"
                                      "Startup\t===================================\n"
                                      "Startup\tstandby...\n")))
      << r.out.toStdString();
  EXPECT_TRUE(
      r.out.contains(QStringLiteral("Ok\tRest files in folder \"%1/In/sub/\" moved to \"%1/Out/sub/\".\n").arg(Home())))
      << r.out.toStdString();
  EXPECT_TRUE(QFile::exists(Home() + QStringLiteral("/Out/sub/notes.txt")));
  // Once its rest file has moved, the emptied source folder is gone as well.
  EXPECT_FALSE(QDir(Home() + QStringLiteral("/In/sub")).exists());
  // --set is for this run only.
  EXPECT_TRUE(Sorvanto({QStringLiteral("settings")}).out.contains(QStringLiteral("MoveRestFiles=0\n")));
  // A bad override is refused before anything happens.
  EXPECT_EQ(
      Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"), QStringLiteral("MinKBps")})
          .exitCode,
      2);
  const Outcome duplicates = Sorvanto(
      {QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"), QStringLiteral("Duplicates=twice")});
  EXPECT_EQ(duplicates.exitCode, 2);
  EXPECT_TRUE(duplicates.err.contains(QStringLiteral("Duplicates takes keep, better or ask, not \"twice\"")))
      << duplicates.err.toStdString();
}

// `watch --once` fails (exit code 1) when a file could not be filed: here the
// journal of changes cannot be written (a file stands where its folder would
// be), so no change is made, and each file says so on its own Error line.
TEST_F(CommandLine, WatchOnceExitsOneWhenAFileCouldNotBeFiled) {
  // MoveRestFiles is stored here, so the two runs below need no --set.
  ASSERT_EQ(
      Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out"), QStringLiteral("MoveRestFiles=1")})
          .exitCode,
      0);
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/sub/notes.txt"), "x"));
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/other/cover.jpg"), "y"));
  // The first pass files both rest files normally; this also sets up the program's state folder,
  // which the second pass then loses.
  const Outcome filed = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")});
  EXPECT_EQ(filed.exitCode, 0) << filed.out.toStdString();

  // The first pass moved the files away, so they are written again to give the second pass
  // something to file.
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/sub/notes.txt"), "x"));
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/other/cover.jpg"), "y"));
  // The state folder is replaced by a plain file of the same name; writing the journal under it
  // must then fail for each file.
  ASSERT_TRUE(QDir(Home() + QStringLiteral("/state/Kelmor/Sorvanto")).removeRecursively());
  ASSERT_TRUE(WriteSettled(QStringLiteral("state/Kelmor/Sorvanto"), "not a folder"));
  const Outcome r = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")});
  EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
  for (const char* name : {"sub/notes.txt", "other/cover.jpg"}) {
    const QString line = QStringLiteral(
                             "Error\tError moving file \"%1/In/%2\" to \"%1/Out/%2\"! "
                             "the journal of changes cannot be written: ")
                             .arg(Home(), QLatin1String(name));
    // Exactly one Error line per file; count rules out both a missing report and a repeated one.
    EXPECT_EQ(r.out.count(line), 1) << name << "\n" << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(Home() + QStringLiteral("/In/") + QLatin1String(name))) << name;
  }
  // With no file moved, no folder reports its rest files as moved.
  EXPECT_FALSE(r.out.contains(QStringLiteral("Rest files in folder"))) << r.out.toStdString();
}

// The settings a run starts with are the stored ones with its overrides on top,
// checked before anything acts on them: a stored processed folder that an
// override replaces is never made, and the one named instead is used.
TEST_F(CommandLine, AnOverriddenProcessedFolderIsNeverMade) {
  ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                      QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Stored")})
                .exitCode,
            0);
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/sub/notes.txt"), "x"));
  const QString other = QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Other");

  // analyse takes --set as a separate argument followed by the file to look at; it must make
  // neither the stored nor the overriding processed folder.
  const Outcome analysed = Sorvanto(
      {QStringLiteral("analyse"), QStringLiteral("--set"), other, Home() + QStringLiteral("/In/sub/notes.txt")});
  EXPECT_EQ(analysed.exitCode, 0) << analysed.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/Stored")));
  EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/Other"))); // the analysis files nothing

  const Outcome watched = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"), other,
                                    QStringLiteral("--set=MoveRestFiles=1")});
  EXPECT_EQ(watched.exitCode, 0) << watched.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/Stored")));
  EXPECT_TRUE(QFile::exists(Home() + QStringLiteral("/Other/sub/notes.txt")));
  EXPECT_TRUE(watched.out.contains(QStringLiteral("moved to \"%1/Other/sub/\"").arg(Home())))
      << watched.out.toStdString();
}

// A stored text that "Ok" would refuse stops a watch or an analysis at its
// start, with the message of "Ok" and exit code 2, before any file is touched.
TEST_F(CommandLine, BadStoredSettingsStopARunAtItsStart) {
  {
    // QSettings writes directly, bypassing the checks of the settings command; the inner block
    // ends its life, which writes the file out before any run reads it.
    QSettings store(ConfFile(), QSettings::IniFormat);
    store.setValue(QStringLiteral("CheckDir"), Home() + QStringLiteral("/In/"));
    store.setValue(QStringLiteral("ProcessedDir"), Home() + QStringLiteral("/Out/"));
    // Stored as text that is not a number, which the settings command itself would refuse.
    store.setValue(QStringLiteral("MinKBps"), QStringLiteral("abc"));
    store.setValue(QStringLiteral("MoveRestFiles"), QStringLiteral("1"));
  }
  ASSERT_TRUE(WriteSettled(QStringLiteral("In/song.mp3"), "not really music"));

  // Each run names its command because the message begins with it, e.g. "sorvanto analyse: ...".
  const struct {
    QStringList args;
    const char* command;
  } runs[] = {
      {{QStringLiteral("watch"), QStringLiteral("--once")}, "watch"},
      {{QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--dry-run")}, "watch"},
      {{QStringLiteral("analyse"), Home() + QStringLiteral("/In/song.mp3")}, "analyse"},
  };
  for (const auto& run : runs) {
    const Outcome r = Sorvanto(run.args);
    EXPECT_EQ(r.exitCode, 2) << run.args.join(u' ').toStdString();
    EXPECT_EQ(r.err,
              QStringLiteral("sorvanto %1: 'abc' is not a valid integer value\n").arg(QLatin1String(run.command)));
    // Refused before startup: not even the Startup lines are printed.
    EXPECT_EQ(r.out, QString());
    EXPECT_TRUE(QFile::exists(Home() + QStringLiteral("/In/song.mp3")));
    // The processed folder is never made, for the dry run as well.
    EXPECT_FALSE(QFileInfo::exists(Home() + QStringLiteral("/Out")));
  }
  // An override that mends it lets the run start.
  const Outcome mended = Sorvanto(
      {QStringLiteral("analyse"), QStringLiteral("--set=MinKBps=96"), Home() + QStringLiteral("/In/song.mp3")});
  // Only checks that the start is no longer refused; the fake song may still make the analysis
  // report other trouble.
  EXPECT_NE(mended.exitCode, 2) << mended.err.toStdString();
}

// Every file under a folder with its bytes and modification time.
QStringList TreeSnapshot(const QString& root) {
  // One text entry per path: the path, the modification time in milliseconds and, for files that
  // can be read, their bytes in hex. Folders get path and time only.
  QStringList entries;
  // Hidden and system entries count too, so a dot-file left by the program would show up as a
  // difference.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    QString entry = path + QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
    QFile file(path);
    if (info.isFile() && file.open(QIODevice::ReadOnly))
      entry += QLatin1Char(' ') + QString::fromLatin1(file.readAll().toHex());
    entries << entry;
  }
  // Sorted so that the order the iterator walks in does not matter when two snapshots are
  // compared.
  entries.sort();
  return entries;
}

TEST_F(CommandLine, WatchDryRunPrintsThePlanAndWritesNothing) {
  ASSERT_EQ(
      Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out"), QStringLiteral("CreateUndoFile=1")})
          .exitCode,
      0);
  QDir(Home()).mkpath(QStringLiteral("In/Rock"));
  const QString song = Home() + QStringLiteral("/In/Rock/01 - band - song.mp3");
  // A real MPEG fixture, so the plan has a size, a verdict and tags to show.
  ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"), song));
  QFile file(song);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  // Back-dated after the copy so the watch takes the song as settled.
  file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
  file.close();
  // Taken after the settings were stored and the song was placed, so any later difference comes
  // from the dry run, including any undo file despite CreateUndoFile=1.
  const QStringList before = TreeSnapshot(Home());

  const Outcome r = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--dry-run")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The plan names the source, the verdict and the target built from the name read from the file
  // name: "01 - band - song" becomes "Band - Song", filed in the same "Rock" sub-folder under Out.
  const QString plan = QStringLiteral(
                           "Ok\t01 - band - song.mp3 --> Band - Song Size: 16.33 kb\n"
                           "Ok\t%1/Out/Rock/Band - Song.mp3 (0)MOVED\n"
                           "Plan\t%1/In/Rock/01 - band - song.mp3\n"
                           "Plan\t  verdict: good\n"
                           "Plan\t  target: %1/Out/Rock/Band - Song.mp3\n")
                           .arg(Home());
  EXPECT_TRUE(r.out.contains(plan)) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Plan\t  TIT2: \"\" -> \"Song\"\n"))) << r.out.toStdString();
  // Equal snapshots mean no file was added, removed, changed or touched.
  EXPECT_EQ(TreeSnapshot(Home()), before);
}

// Under systemd the watch says when it is ready, what each pass that changed
// anything did, and that it stops, on the socket NOTIFY_SOCKET names.
TEST_F(CommandLine, WatchTellsTheServiceManagerItsStatus) {
  ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                      QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out")})
                .exitCode,
            0);
  ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"),
                          Home() + QStringLiteral("/In/01 - band - song.mp3")));
  QFile song(Home() + QStringLiteral("/In/01 - band - song.mp3"));
  ASSERT_TRUE(song.open(QIODevice::ReadWrite));
  song.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
  song.close();

  // Inside the temporary home, so the path is unique to this test and removed with it.
  const std::string socketPath = (Home() + QStringLiteral("/notify")).toStdString();
  // A datagram socket: each message the program sends arrives as one whole datagram, which keeps
  // the messages separate.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so the zeroed address{} keeps a terminating NUL after the copied path.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  ProgramRun run = Run({QStringLiteral("watch"), QStringLiteral("--once")});
  // Only this run is told about the socket; the settings run above had no NOTIFY_SOCKET.
  run.environment["NOTIFY_SOCKET"] = socketPath;
  const ProgramResult r = RunProgram(run);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> said;
  char buffer[4096];
  // The run has ended, so every message is already queued; MSG_DONTWAIT makes recv fail instead of
  // waiting once the queue is empty, which ends the loop.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) said.emplace_back(buffer, n);
  ::close(fd);
  // Exactly three messages in this order: ready with the watched folder, one status for the pass
  // that filed the song, and stopping.
  EXPECT_EQ(said, (std::vector<std::string>{"READY=1\nSTATUS=Watching " + Home().toStdString() + "/In/",
                                            "STATUS=Pass done: 1 filed.", "STOPPING=1"}));
  EXPECT_TRUE(QString::fromStdString(r.out).contains(QStringLiteral("Ok\tPass done: 1 filed.\n")));
}

// The dry run shows what names are read from names as downloads bring them.
TEST_F(CommandLine, WatchDryRunShowsTheNamesReadFromDownloadNames) {
  ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                      QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out")})
                .exitCode,
            0);
  const struct {
    const char* path;
    const char* read;
  } cases[] = {
      {"U2 - One.mp3", "U2 - One"},
      {"Massive Attack/Mezzanine/03. Teardrop.mp3", "Massive Attack - Teardrop"},
      {"jay-z-99_problems.mp3", "Jay-Z - 99 Problems"},
      {"Dj Pulse - Night Drive (www.freemp3site.com).mp3", "Dj Pulse - Night Drive"},
      {"David Bowie - Heroes - 2017 Remaster.mp3", "David Bowie - Heroes - 2017 Remaster"},
      {"R.E.M. - Losing My Religion.mp3", "R.E.M. - Losing My Religion"},
  };
  for (const auto& c : cases) {
    const QString song = Home() + QStringLiteral("/In/") + QString::fromUtf8(c.path);
    QDir().mkpath(QFileInfo(song).absolutePath());
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"), song));
    QFile file(song);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Back-dated so each copy counts as settled; the name, not the tags, is what the plan reads
    // from.
    file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
  }

  const Outcome r = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--dry-run")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  for (const auto& c : cases) {
    // Only the file name is shown before the arrow, e.g. "03. Teardrop.mp3" for the Mezzanine
    // case, even when the path has folders.
    const QString line = QStringLiteral("Ok\t%1 --> %2 Size:")
                             .arg(QFileInfo(QString::fromUtf8(c.path)).fileName(), QString::fromUtf8(c.read));
    EXPECT_TRUE(r.out.contains(line)) << line.toStdString() << "\n" << r.out.toStdString();
  }
  // The album folder gives the album and the name the track.
  EXPECT_TRUE(r.out.contains(QStringLiteral("Plan\t  TALB: \"\" -> \"Mezzanine\"\n"))) << r.out.toStdString();
  // "03." in the name gives track "3" without the leading zero.
  EXPECT_TRUE(r.out.contains(QStringLiteral("Plan\t  TRCK: \"\" -> \"3\"\n"))) << r.out.toStdString();
}

TEST_F(CommandLine, OneWatchPerUserAndSigtermClosesCleanly) {
  // A full watch started in the background, still running while the commands below are run.
  ChildProgram first(Run({QStringLiteral("watch")}));
  // "standby..." is the last Startup line, so the watch has taken the per-user lock by then.
  ASSERT_TRUE(first.WaitForOutput("standby...", std::chrono::seconds(20))) << first.OutputSoFar() << first.ErrorSoFar();

  // The second watch must be refused with exit code 2 while the first runs, and must say why.
  const Outcome second = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")});
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_TRUE(second.err.contains(QStringLiteral("already")));
  // Commands that do not watch run beside it.
  EXPECT_EQ(Sorvanto({QStringLiteral("settings")}).exitCode, 0);

  first.Signal(SIGTERM);
  // 20 seconds bounds the wait; a timeout fails the test instead of hanging it.
  const ProgramResult closed = first.Finish(std::chrono::seconds(20));
  ASSERT_FALSE(closed.timedOut);
  // signal 0 with exit code 0 means the program handled SIGTERM and returned normally.
  EXPECT_EQ(closed.signal, 0); // ended by itself, not by the signal
  EXPECT_EQ(closed.exitCode, 0);
  QFile conf(ConfFile());
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  // A counter written to the settings file on the way out, though this watch filed nothing.
  EXPECT_TRUE(conf.readAll().contains("FilesProcessed=0"));
  // The lock went with it.
  EXPECT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
}

TEST_F(CommandLine, CheckTakesFileNamesAsBytes) {
  // A Latin-1 name from another system: not valid UTF-8, yet it must be found.
  const std::string name = Home().toStdString() + "/caf\xe9.mp3";
  ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"),
                          QStringLiteral("%1/plain.mp3").arg(Home())));
  // Renamed with the byte path directly, because the name cannot be given through a QString.
  ASSERT_EQ(::rename((Home().toStdString() + "/plain.mp3").c_str(), name.c_str()), 0);
  // Built directly from std::string arguments, not through Run and ArgumentBytes, so the raw byte
  // reaches the program unchanged.
  const ProgramResult r = RunProgram(ProgramRun(SORVANTO_PROGRAM, {"check", name}));
  // Both streams are searched, so the marker counts wherever the program prints it.
  const std::string out = r.out + r.err;
  EXPECT_EQ(r.exitCode, 0) << out;
  EXPECT_NE(out.find("-- Ok --"), std::string::npos) << out;
}

} // namespace

int main(int argc, char** argv) {
  // Made before InitGoogleTest and lasting until RUN_ALL_TESTS returns, so every test runs with a
  // Qt application object present.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
