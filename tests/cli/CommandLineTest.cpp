// The program end to end, in a temporary home: what a user types and sees.

#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct Outcome {
  int exitCode = -1;
  QString out;
  QString err;
};

std::vector<std::string> Bytes(const QStringList& args) {
  std::vector<std::string> bytes;
  for (const QString& a : args) bytes.push_back(a.toStdString());
  return bytes;
}

class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.IsValid());
    QDir(Home()).mkpath(QStringLiteral("In"));
    QDir(Home()).mkpath(QStringLiteral("lists"));
  }

  // The program in the temporary home, without a display.
  ProgramRun Run(const QStringList& args) const {
    ProgramRun run(SORVANTO_PROGRAM, Bytes(args));
    run.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    return run;
  }

  Outcome Sorvanto(const QStringList& args) const {
    const ProgramResult r = RunProgram(Run(args));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.startError, "");
    return {r.exitCode, QString::fromStdString(r.out), QString::fromStdString(r.err)};
  }

  QString Config() const { return QString::fromStdString(m_home.Config().native()); }
  QString ConfFile() const { return Config() + QStringLiteral("/Kelmor/Sorvanto.conf"); }
  QString Home() const { return QString::fromStdString(m_home.Root().native()); }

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
  EXPECT_EQ(Sorvanto({QStringLiteral("frobnicate")}).exitCode, 2);
}

TEST_F(CommandLine, SettingsAreCheckedBeforeAnythingIsStored) {
  const QString in = QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In");
  const Outcome nested = Sorvanto({QStringLiteral("settings"), in, QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/In/Out")});
  EXPECT_EQ(nested.exitCode, 2);
  EXPECT_TRUE(nested.err.contains(QStringLiteral("Input and Output directory are the same!")));
  for (const char* bad : {"MaxErrorsPercentage=1000", "MoveRestFiles=maybe", "Nonsense=1", "novalue"}) {
    const Outcome r = Sorvanto({QStringLiteral("settings"), QString::fromLatin1(bad)});
    EXPECT_EQ(r.exitCode, 2) << bad;
    EXPECT_FALSE(r.err.isEmpty()) << bad;
  }
  for (const char* bad : {"MinKBps=abc", "MinFrequence=44.1"}) {
    const Outcome r = Sorvanto({QStringLiteral("settings"), QString::fromLatin1(bad)});
    EXPECT_EQ(r.exitCode, 2) << bad;
    const QString text = QString::fromLatin1(bad).section(QLatin1Char('='), 1);
    EXPECT_EQ(r.err, QStringLiteral("sorvanto settings: '%1' is not a valid integer value\n").arg(text)) << bad;
  }
  EXPECT_FALSE(QFile::exists(ConfFile()));

  const Outcome ok = Sorvanto({QStringLiteral("settings"), in, QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out"),
                           QStringLiteral("MoveRestFiles=1")});
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  const Outcome list = Sorvanto({QStringLiteral("settings")});
  EXPECT_TRUE(list.out.contains(QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In/\n")));
  EXPECT_TRUE(list.out.contains(QStringLiteral("MoveRestFiles=1\n")));
}

TEST_F(CommandLine, WatchOncePrintsItsLogAndMovesRestFiles) {
  ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                      QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out")}).exitCode, 0);
  QDir(Home()).mkpath(QStringLiteral("In/sub"));
  QFile note(Home() + QStringLiteral("/In/sub/notes.txt"));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("x");
  note.flush();
  note.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
  note.close();

  const Outcome r = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"), QStringLiteral("MoveRestFiles=1")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.startsWith(QStringLiteral("Startup\tMP3BraskEngine successfully enabled\n"
                                              "Startup\t===================================\n"
                                              "Startup\tstandby...\n")))
      << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Ok\tRest files in folder \"%1/In/\" moved to \"%1/Out/sub/\".\n").arg(Home())));
  EXPECT_TRUE(QFile::exists(Home() + QStringLiteral("/Out/sub/notes.txt")));
  EXPECT_FALSE(QDir(Home() + QStringLiteral("/In/sub")).exists());
  // --set is for this run only.
  EXPECT_TRUE(Sorvanto({QStringLiteral("settings")}).out.contains(QStringLiteral("MoveRestFiles=0\n")));
  // A bad override is refused before anything happens.
  EXPECT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"), QStringLiteral("MinKBps")}).exitCode, 2);
}

// Every file under a folder with its bytes and modification time.
QStringList TreeSnapshot(const QString& root) {
  QStringList entries;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    QString entry = path + QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
    QFile file(path);
    if (info.isFile() && file.open(QIODevice::ReadOnly)) entry += QLatin1Char(' ') + QString::fromLatin1(file.readAll().toHex());
    entries << entry;
  }
  entries.sort();
  return entries;
}

TEST_F(CommandLine, WatchDryRunPrintsThePlanAndWritesNothing) {
  ASSERT_EQ(Sorvanto({QStringLiteral("settings"), QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"),
                      QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out"), QStringLiteral("CreateUndoFile=1")}).exitCode, 0);
  QDir(Home()).mkpath(QStringLiteral("In/Rock"));
  const QString song = Home() + QStringLiteral("/In/Rock/01 - band - song.mp3");
  ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"), song));
  QFile file(song);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
  file.close();
  const QStringList before = TreeSnapshot(Home());

  const Outcome r = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--dry-run")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString plan = QStringLiteral("Ok\t01 - band - song.mp3 --> Band - Song Size: 16.33 kb\n"
                                      "Ok\t%1/Out/Rock/Band - Song.mp3 (0)MOVED\n"
                                      "Plan\t%1/In/Rock/01 - band - song.mp3\n"
                                      "Plan\t  verdict: good\n"
                                      "Plan\t  target: %1/Out/Rock/Band - Song.mp3\n")
                           .arg(Home());
  EXPECT_TRUE(r.out.contains(plan)) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains(QStringLiteral("Plan\t  TIT2: \"\" -> \"Song\"\n"))) << r.out.toStdString();
  EXPECT_EQ(TreeSnapshot(Home()), before);
}

TEST_F(CommandLine, OneWatchPerUserAndSigtermClosesCleanly) {
  ChildProgram first(Run({QStringLiteral("watch")}));
  ASSERT_TRUE(first.WaitForOutput("standby...", std::chrono::seconds(20))) << first.OutputSoFar() << first.ErrorSoFar();

  const Outcome second = Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")});
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_TRUE(second.err.contains(QStringLiteral("already")));
  // Commands that do not watch run beside it.
  EXPECT_EQ(Sorvanto({QStringLiteral("settings")}).exitCode, 0);

  first.Signal(SIGTERM);
  const ProgramResult closed = first.Finish(std::chrono::seconds(20));
  ASSERT_FALSE(closed.timedOut);
  EXPECT_EQ(closed.signal, 0); // ended by itself, not by the signal
  EXPECT_EQ(closed.exitCode, 0);
  QFile conf(ConfFile());
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(conf.readAll().contains("FilesProcessed=0"));
  // The lock went with it.
  EXPECT_EQ(Sorvanto({QStringLiteral("watch"), QStringLiteral("--once")}).exitCode, 0);
}

TEST_F(CommandLine, CheckTakesFileNamesAsBytes) {
  // A Latin-1 name from another system: not valid UTF-8, yet it must be found.
  const std::string name = Home().toStdString() + "/caf\xe9.mp3";
  ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3"),
                          QStringLiteral("%1/plain.mp3").arg(Home())));
  ASSERT_EQ(::rename((Home().toStdString() + "/plain.mp3").c_str(), name.c_str()), 0);
  const ProgramResult r = RunProgram(ProgramRun(SORVANTO_PROGRAM, {"check", name}));
  const std::string out = r.out + r.err;
  EXPECT_EQ(r.exitCode, 0) << out;
  EXPECT_NE(out.find("-- Ok --"), std::string::npos) << out;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
