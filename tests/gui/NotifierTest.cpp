#include "GuiTestSupport.h"
#include "support/TempHome.h"

#include "gui/DesktopNotifier.h"
#include "gui/DesktopWindows.h"
#include "gui/LogModel.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

// One Notify call as the service received it.
struct NoticeCall {
  QString AppName;
  uint ReplacesId = 0;
  QString Summary;
  QString Body;
  QStringList Actions;
};

// A stand-in for the desktop's notification service: it answers Notify with a
// fresh number (or the one to replace), records every call, and sends the
// signals a user's click would make the real one send.
class FakeNotificationService : public QDBusVirtualObject {
public:
  explicit FakeNotificationService(const QDBusConnection& bus) : m_bus(bus) {}

  QList<NoticeCall> calls;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) return false;
    const QList<QVariant> args = message.arguments();
    NoticeCall call{args[0].toString(), args[1].toUInt(), args[3].toString(), args[4].toString(),
                    args[5].toStringList()};
    calls.append(call);
    const uint id = call.ReplacesId != 0 ? call.ReplacesId : ++m_lastId;
    connection.send(message.createReply(QVariant::fromValue(id)));
    return true;
  }
  QString introspect(const QString&) const override { return QString(); }

  void Emit(const char* name, const QList<QVariant>& arguments) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QLatin1String(name));
    signal.setArguments(arguments);
    m_bus.send(signal);
  }
  void ClickAction(uint id, const QString& action) { Emit("ActionInvoked", {QVariant::fromValue(id), action}); }

private:
  QDBusConnection m_bus;
  uint m_lastId = 0;
};

// The window over a temporary home, its notices going to a private session bus
// of the test's own (a dbus-daemon with a minimal configuration: it starts no
// service of the real desktop), on which a fake notification service runs.
class NotifierTest : public ::testing::Test {
protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/deps.sh --tests installs it)";
    ASSERT_TRUE(m_home.IsValid());
    for (const char* folder : {"lists", "in", "out"}) ASSERT_TRUE(QDir().mkpath(Path(folder)));
    QFile removeList(Path("lists/RemoveList.txt"));
    ASSERT_TRUE(removeList.open(QIODevice::WriteOnly));
    removeList.close();

    QFile config(Path("bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(Path("bus"))
                     .toUtf8());
    config.close();
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + Path("bus.conf"), QStringLiteral("--print-address"),
                            QStringLiteral("--nofork")});
    ASSERT_TRUE(m_daemon.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 5000)) << "dbus-daemon gave no address";
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());

    m_serviceBus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, ServiceBusName()));
    ASSERT_TRUE(m_serviceBus->isConnected()) << m_serviceBus->lastError().message().toStdString();
    m_service = std::make_unique<FakeNotificationService>(*m_serviceBus);
    ASSERT_TRUE(m_serviceBus->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), m_service.get()));
    ASSERT_TRUE(m_serviceBus->registerService(QStringLiteral("org.freedesktop.Notifications")));
  }

  void TearDown() override {
    m_windows.reset();
    if (m_serviceBus) {
      m_serviceBus->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
      m_serviceBus.reset();
      QDBusConnection::disconnectFromBus(ServiceBusName());
      QDBusConnection::disconnectFromBus(WindowBusName());
    }
    if (m_daemon.state() != QProcess::NotRunning) {
      m_daemon.kill();
      m_daemon.waitForFinished();
    }
  }

  // The window, reading the settings stored so far, its notices on the
  // private bus; the first showing starts the watch.
  void Start() {
    WriteSettingsString(QStringLiteral("CheckDir"), Path("in/"));
    WriteSettingsString(QStringLiteral("ProcessedDir"), Path("out/"));
    m_windows = std::make_unique<DesktopWindows>();
    Watch().ListFolders = {Path("lists").toStdString()};
    Watch().SettleSeconds = 0;
    const QDBusConnection bus = QDBusConnection::connectToBus(m_address, WindowBusName());
    ASSERT_TRUE(bus.isConnected());
    Main().Notifier().UseBus(bus);
    Main().show();
    ASSERT_TRUE(Watch().StartupDone());
  }

  void Drop(const char* fixture, const char* name) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(name)).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SORVANTO_FIXTURES "/mpeg/") + QLatin1String(fixture), Path(name)));
  }

  // The newest "Pass done" line of the log.
  QString PassLine() {
    LogModel& log = Main().LogLines();
    log.Flush();
    for (int row = log.rowCount() - 1; row >= 0; --row) {
      if (log.Message(row).startsWith(QLatin1String("Pass done:"))) return log.Message(row);
    }
    return QString();
  }
  // Waits until the service has had count calls and the window its answer.
  bool WaitForCalls(qsizetype count) {
    return QTest::qWaitFor([&] { return m_service->calls.size() >= count && Main().Notifier().ShownId() != 0; }, 5000);
  }

  QString Path(const char* relative) const { return QString::fromStdString(m_home.Path(relative).native()); }
  MainWindow& Main() { return m_windows->frmMain; }
  WatchCycle& Watch() { return Main().Watch(); }
  static QString ServiceBusName() { return QStringLiteral("fake-notification-service"); }
  static QString WindowBusName() { return QStringLiteral("sorvanto-window"); }

  TempHome m_home;
  QProcess m_daemon;
  QString m_address;
  std::unique_ptr<QDBusConnection> m_serviceBus;
  std::unique_ptr<FakeNotificationService> m_service;
  std::unique_ptr<DesktopWindows> m_windows;
};

// Each pass that changed anything gives one notice: the pass line with its
// commonest reason, "Undo" and "Show"; the next replaces it, and a pass that
// changed nothing gives none.
TEST_F(NotifierTest, OneNoticePerPassReplacingTheLastOne) {
  Drop("cbr128_plain.mp3", "in/Rock/01 - band - song.mp3");
  Drop("mpeg2_22k.mp3", "in/Live/02 - band - low.mp3");
  WriteSettingsString(QStringLiteral("DontDelete"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("Check4Errors"), QStringLiteral("1"));
  Start();
  Watch().Tick();
  ASSERT_TRUE(WaitForCalls(1));
  ASSERT_EQ(m_service->calls.size(), 1);
  const NoticeCall first = m_service->calls.front();
  EXPECT_EQ(first.AppName, QStringLiteral("Sorvanto"));
  EXPECT_EQ(first.Summary, QStringLiteral("Sorvanto"));
  EXPECT_EQ(first.ReplacesId, 0u);
  EXPECT_EQ(first.Body, PassLine());
  EXPECT_EQ(first.Body.toStdString(), "Pass done: 1 filed, 1 set aside (BitRate too low).");
  EXPECT_EQ(first.Actions, QStringList({QStringLiteral("undo"), QStringLiteral("Undo"), QStringLiteral("show"),
                                        QStringLiteral("Show")}));
  const uint shown = Main().Notifier().ShownId();

  Watch().Tick(); // nothing new
  QTest::qWait(100);
  EXPECT_EQ(m_service->calls.size(), 1);

  Drop("mono.mp3", "in/Other/03 - band - more.mp3");
  Watch().Tick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_service->calls.size() == 2; }, 5000));
  EXPECT_EQ(m_service->calls.back().ReplacesId, shown);
  EXPECT_EQ(m_service->calls.back().Body, PassLine());
}

// "Undo" on the notice takes that pass's run back, after the same question as
// the log's menu asks; "Show" brings the window back from the tray.
TEST_F(NotifierTest, UndoAndShowOnTheNotice) {
  Drop("cbr128_plain.mp3", "in/Rock/01 - band - song.mp3");
  Start();
  Watch().Tick();
  ASSERT_TRUE(QFile::exists(Path("out/Rock/Band - Song.mp3")));
  ASSERT_TRUE(WaitForCalls(1));
  const uint id = Main().Notifier().ShownId();
  const QString run = QString::fromStdString(Watch().RunOfPass(Watch().CurrentPass()));
  ASSERT_FALSE(run.isEmpty());

  // Another program's notice is not ours to act on.
  m_service->ClickAction(id + 1, QStringLiteral("undo"));
  QTest::qWait(100);
  EXPECT_TRUE(QFile::exists(Path("out/Rock/Band - Song.mp3")));

  MessageBoxAnswerer yes(QMessageBox::Yes);
  m_service->ClickAction(id, QStringLiteral("undo"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(Path("in/Rock/01 - band - song.mp3")); }, 5000));
  EXPECT_FALSE(QFile::exists(Path("out/Rock/Band - Song.mp3")));
  ASSERT_EQ(yes.texts.size(), 1);
  EXPECT_TRUE(yes.texts.front().contains(run)) << yes.texts.front().toStdString();

  Main().TrayAvailable = [] { return true; };
  Main().btnToSysTrayClick();
  ASSERT_FALSE(Main().isVisible());
  m_service->ClickAction(id, QStringLiteral("show"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Main().isVisible(); }, 5000));

  // Closed on the desktop: the next notice is a new one.
  m_service->Emit("NotificationClosed", {QVariant::fromValue(id), QVariant::fromValue(2u)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Main().Notifier().ShownId() == 0; }, 5000));
}

// With Notifications off the pass is filed and told in the log, and nothing is
// sent.
TEST_F(NotifierTest, NothingIsSentWithTheSettingOff) {
  Drop("cbr128_plain.mp3", "in/Rock/01 - band - song.mp3");
  WriteSettingsString(QStringLiteral("Notifications"), QStringLiteral("0"));
  Start();
  Watch().Tick();
  EXPECT_TRUE(QFile::exists(Path("out/Rock/Band - Song.mp3")));
  EXPECT_FALSE(PassLine().isEmpty());
  QTest::qWait(200);
  EXPECT_TRUE(m_service->calls.isEmpty());
}

// Without a notification service on the bus the pass ends as ever: no error
// line, no wait, and nothing shown.
TEST_F(NotifierTest, NoServiceNoNoticeAndNoError) {
  m_serviceBus->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  Drop("cbr128_plain.mp3", "in/Rock/01 - band - song.mp3");
  Start();
  Watch().Tick();
  EXPECT_TRUE(QFile::exists(Path("out/Rock/Band - Song.mp3")));
  QTest::qWait(200);
  EXPECT_EQ(Main().Notifier().ShownId(), 0u);
  LogModel& log = Main().LogLines();
  log.Flush();
  for (int row = 0; row < log.rowCount(); ++row) EXPECT_FALSE(log.LineText(row).startsWith(QLatin1String("Error")));
}

} // namespace
