// What the program loads for each command. It runs check, help and version
// itself without loading Qt at all; the other headless commands run in its
// module of commands, with QtCore and never the window's libraries (Qt Gui,
// Qt Widgets, the display's), even with a display at hand; without arguments
// and with a display, the window module runs the window.

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ProgramModules : public ::testing::Test {
protected:
  // A temporary home, and a display named (none is there: the window runs on
  // the offscreen platform), so that only the program decides what it loads.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    env.remove(QStringLiteral("XDG_MUSIC_DIR"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":77"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
  }

  // Every shared object the dynamic loader opened during one run of the program.
  QStringList LoadedBy(const QStringList& args) const {
    QProcess p;
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SORVANTO_PROGRAM), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    QStringList files;
    static const QRegularExpression opened(QStringLiteral("\\bfile=(\\S+)"));
    for (const auto& match : opened.globalMatch(QString::fromLocal8Bit(p.readAllStandardError())))
      files += match.captured(1);
    return files;
  }

  QString Home() const { return m_home.path(); }

private:
  QTemporaryDir m_home;
};

const QRegularExpression kWindowLibraries(
    QStringLiteral("sorvanto-window|Qt6Gui|Qt6Widgets|Qt6DBus|X11|xcb|wayland|EGL|libGL|fontconfig|freetype"));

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
    EXPECT_FALSE(loaded.filter(QStringLiteral("libsorvanto-commands.so")).isEmpty()) << command.join(u' ').toStdString();
    EXPECT_FALSE(loaded.filter(QStringLiteral("libQt6Core")).isEmpty()) << command.join(u' ').toStdString();
    EXPECT_EQ(loaded.filter(kWindowLibraries), QStringList()) << command.join(u' ').toStdString();
  }
}

TEST_F(ProgramModules, WithADisplayTheWindowRunsUntilClosed) {
#ifndef SORVANTO_WITH_WINDOW
  GTEST_SKIP() << "built without the window";
#endif
  QProcess window;
  window.setProcessEnvironment(Environment());
  window.start(QStringLiteral(SORVANTO_PROGRAM), QStringList());
  ASSERT_TRUE(window.waitForStarted());
  const QString proc = QStringLiteral("/proc/%1/").arg(window.processId());

  // The window is up once its module is mapped and SIGTERM is caught (the
  // window closes on it like on its close button).
  auto ready = [&proc] {
    QFile maps(proc + QStringLiteral("maps"));
    QFile status(proc + QStringLiteral("status"));
    if (!maps.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) return false;
    const QByteArray mapped = maps.readAll();
    if (!mapped.contains("libsorvanto-window.so") || !mapped.contains("libQt6Widgets")) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("SigCgt:")) return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    }
    return false;
  };
  const QDeadlineTimer deadline(30000);
  while (!ready() && !deadline.hasExpired() && window.state() == QProcess::Running) QThread::msleep(20);
  ASSERT_TRUE(ready()) << window.readAllStandardError().toStdString();

  ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
  ASSERT_TRUE(window.waitForFinished(20000));
  EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(window.exitCode(), 0);
  // Closing wrote the totals, as the window does.
  QFile conf(Home() + QStringLiteral("/config/Kelmor/Sorvanto.conf"));
  ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(conf.readAll().contains("FilesProcessed=0"));
}

} // namespace
