// What the program loads for each command. It runs check, help and version
// itself without loading Qt at all; the other headless commands run in its
// module of commands, with QtCore and never the window's libraries (Qt Gui,
// Qt Widgets, the display's), even with a display at hand; without arguments
// and with a display, the window module runs the window.

#include "support/RunProgram.h"
#include "support/TempHome.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ProgramModules : public ::testing::Test {
protected:
  // The temporary home, and a display named (none is there: the window runs on
  // the offscreen platform), so that only the program decides what it loads.
  ProgramRun Run(const QStringList& args) const {
    ProgramRun run(SORVANTO_PROGRAM);
    run.environment = {{"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "offscreen"}};
    for (const QString& a : args) run.arguments.push_back(a.toStdString());
    return run;
  }

  // Every shared object the dynamic loader opened during one run of the program.
  QStringList LoadedBy(const QStringList& args) const {
    ProgramRun run = Run(args);
    run.environment["LD_DEBUG"] = "files";
    const ProgramResult r = RunProgram(run);
    EXPECT_FALSE(r.timedOut);
    QStringList files;
    static const QRegularExpression opened(QStringLiteral("\\bfile=(\\S+)"));
    for (const auto& match : opened.globalMatch(QString::fromLocal8Bit(r.err))) files += match.captured(1);
    return files;
  }

  QString Home() const { return QString::fromStdString(m_home.Root().native()); }

private:
  TempHome m_home;
};

const QRegularExpression kWindowLibraries(
    QStringLiteral("sorvanto-window|Qt6Gui|Qt6Widgets|Qt6DBus|X11|xcb|wayland|EGL|libGL|fontconfig|freetype"));

// The sound module and the decoders it brings.
const QRegularExpression kSoundLibraries(QStringLiteral("sorvanto-sound|libavcodec|libavformat|chromaprint"));

TEST_F(ProgramModules, CheckHelpAndVersionLoadNoQt) {
  const QList<QStringList> commands = {
      {QStringLiteral("--version")},
      {QStringLiteral("--help")},
      {QStringLiteral("check"), QStringLiteral(SORVANTO_FIXTURES "/mpeg/crc.mp3")},
  };
  for (const QStringList& command : commands) {
    const QStringList loaded = LoadedBy(command);
    // LD_DEBUG works: the C library is seen.
    EXPECT_FALSE(loaded.filter(QStringLiteral("libc.so")).isEmpty()) << command.join(u' ').toStdString();
    EXPECT_EQ(loaded.filter(QRegularExpression(QStringLiteral("Qt6|sorvanto-"))), QStringList())
        << command.join(u' ').toStdString();
  }
}

TEST_F(ProgramModules, OtherHeadlessCommandsLoadQtCoreAndNothingOfTheWindow) {
  const QString mp3 = QStringLiteral(SORVANTO_FIXTURES "/mpeg/cbr128_plain.mp3");
  const QList<QStringList> commands = {
      {QStringLiteral("analyse"), mp3},
      {QStringLiteral("settings")},
      {QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"),
       QStringLiteral("CheckDir=") + Home()},
  };
  for (const QStringList& command : commands) {
    const QStringList loaded = LoadedBy(command);
    EXPECT_FALSE(loaded.filter(QStringLiteral("libsorvanto-commands.so")).isEmpty())
        << command.join(u' ').toStdString();
    EXPECT_FALSE(loaded.filter(QStringLiteral("libQt6Core")).isEmpty()) << command.join(u' ').toStdString();
    EXPECT_EQ(loaded.filter(kWindowLibraries), QStringList()) << command.join(u' ').toStdString();
    // Duplicates=keep (the default): the watch hears no sound.
    EXPECT_EQ(loaded.filter(kSoundLibraries), QStringList()) << command.join(u' ').toStdString();
  }
}

TEST_F(ProgramModules, TheWatchLoadsTheSoundModuleOnlyToKeepTheBetterCopy) {
  const QStringList loaded =
      LoadedBy({QStringLiteral("watch"), QStringLiteral("--once"), QStringLiteral("--set"),
                QStringLiteral("CheckDir=") + Home() + QStringLiteral("/In"), QStringLiteral("--set"),
                QStringLiteral("ProcessedDir=") + Home() + QStringLiteral("/Out"), QStringLiteral("--set"),
                QStringLiteral("Duplicates=better")});
  EXPECT_FALSE(loaded.filter(QStringLiteral("libsorvanto-sound.so")).isEmpty()) << loaded.join(u' ').toStdString();
}

TEST_F(ProgramModules, WithADisplayTheWindowRunsUntilClosed) {
#ifndef SORVANTO_WITH_WINDOW
  GTEST_SKIP() << "built without the window";
#endif
  ChildProgram window(Run({}));
  ASSERT_GT(window.Pid(), 0) << window.ErrorSoFar();
  const QString proc = QStringLiteral("/proc/%1/").arg(window.Pid());

  // The window is up once its module is mapped and SIGTERM is caught (the
  // window closes on it like on its close button).
  auto ready = [&proc] {
    QFile maps(proc + QStringLiteral("maps"));
    QFile status(proc + QStringLiteral("status"));
    if (!maps.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) return false;
    const QByteArray mapped = maps.readAll();
    if (!mapped.contains("libsorvanto-window.so") || !mapped.contains("libQt6Widgets")) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("SigCgt:"))
        return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    }
    return false;
  };
  const QDeadlineTimer deadline(30000);
  while (!ready() && !deadline.hasExpired() && window.Running()) window.ReadFor(std::chrono::milliseconds(20));
  ASSERT_TRUE(ready()) << window.ErrorSoFar();

  window.Signal(SIGTERM);
  const ProgramResult closed = window.Finish(std::chrono::seconds(20));
  ASSERT_FALSE(closed.timedOut);
  EXPECT_EQ(closed.signal, 0); // ended by itself, not by the signal
  EXPECT_EQ(closed.exitCode, 0);
  // Closing wrote the totals, as the window does.
  QFile conf(Home() + QStringLiteral("/config/Kelmor/Sorvanto.conf"));
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(conf.readAll().contains("FilesProcessed=0"));
}

} // namespace
