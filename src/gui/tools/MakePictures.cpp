// Writes the pictures that live outside the program:
//   sorvanto_pictures icons DIR
//     the program icon as DIR/sorvanto-<size>.png for the desktop's icon theme;
//   sorvanto_pictures screenshot DIR SOURCE_DIR
//     starts the real window over a temporary settings folder, journal and
//     trash whose incoming folder holds a few small audio files from the test
//     fixtures, lets the watch file them, and saves in DIR: the window
//     (screenshot.png), the History window at that pass's run (history.png),
//     and, when a notification service runs on the session bus, the screen
//     area where it drew the pass's notification (notification.png).
// data/make_pictures.sh and scripts/screenshot.sh run it.

#include "gui/DesktopNotifier.h"
#include "gui/DesktopWindows.h"
#include "gui/HistoryWindow.h"
#include "gui/LogModel.h"
#include "gui/Pictures.h"
#include "journal/Journal.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

int WriteIcons(const QString& folder) {
  QDir().mkpath(folder);
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString file = QStringLiteral("%1/sorvanto-%2.png").arg(folder).arg(size);
    if (!pictures::ProgramIconImage(size).save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}

// The incoming folder of the picture: a few real files under everyday names.
// Four are filed under their new names (one of them named by its ID3v1 tag),
// one is set aside for its low rates, and one has no artist in its name.
bool FillIncoming(const QString& incoming, const QString& sourceDir) {
  struct Copy {
    const char* fixture;
    const char* name;
  };
  const Copy copies[] = {
      {"tests/fixtures/mpeg/cbr128.mp3", "Kelmor Trio/01 - kelmor trio - morning light.mp3"},
      {"tests/fixtures/mpeg/vbr_xing.mp3", "Kelmor Trio/02 - kelmor trio - harbour lights.mp3"},
      {"tests/fixtures/mpeg/id3v1.mp3", "downloads/track.mp3"},
      {"tests/fixtures/mpeg/mpeg2_22k.mp3", "downloads/Radio Rip - Late Show.mp3"},
      {"tests/fixtures/mpeg/cbr128_plain.mp3", "Sorted_Out-Voice_Memo.mp3"},
      {"tests/fixtures/mpeg/cbr128_plain.mp3", "downloads/voice memo.mp3"},
  };
  bool any = false;
  for (const Copy& copy : copies) {
    const QString target = incoming + QLatin1String(copy.name);
    QDir().mkpath(QFileInfo(target).absolutePath());
    any = QFile::copy(sourceDir + QLatin1Char('/') + QLatin1String(copy.fixture), target) || any;
  }
  return any;
}

// Lets events run for ms milliseconds.
void Wait(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

bool Save(const QPixmap& picture, const QString& file) {
  if (picture.save(file)) return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  return false;
}

// The part of the screen that differs from its black ground: the notification
// the service drew (the script starts Xvfb with a black root window).
QImage DrawnPart(const QImage& screen) {
  QRect drawn;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if ((screen.pixel(x, y) & 0xffffffu) != 0) drawn |= QRect(x, y, 1, 1);
    }
  }
  return drawn.isEmpty() ? QImage() : screen.copy(drawn);
}

// Waits up to ms for the notification service to be on the session bus.
bool NotificationServiceUp(int ms) {
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))) return true;
    QThread::msleep(50);
  }
  return false;
}

int TakeScreenshots(const QString& folder, const QString& sourceDir) {
  QTemporaryDir root;
  if (!root.isValid()) {
    return 1;
  }
  // Settings, journal and trash of the picture's own: the user's stay untouched.
  qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_STATE_HOME", (root.path() + QStringLiteral("/state")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/data")).toLocal8Bit());
  const QString incoming = root.path() + QStringLiteral("/Music/Incoming/");
  const QString processed = root.path() + QStringLiteral("/Music/Processed/");
  QDir().mkpath(incoming);
  QDir().mkpath(folder);
  if (!FillIncoming(incoming, sourceDir)) {
    std::fprintf(stderr, "no fixtures found under %s\n", qPrintable(sourceDir));
  }
  WriteSettingsString(QStringLiteral("CheckDir"), incoming);
  WriteSettingsString(QStringLiteral("ProcessedDir"), processed);
  WriteSettingsString(QStringLiteral("DontDelete"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("Check4Errors"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("FilesProcessed"), QStringLiteral("1207"));
  WriteSettingsString(QStringLiteral("MBProcessed"), QStringLiteral("5326"));
  const bool notifications = NotificationServiceUp(5000);
  if (!notifications) std::fprintf(stderr, "no notification service on the session bus: no notification.png\n");

  // Any question the watch asks (a file it cannot read) is answered at once.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      if (QAbstractButton* ignore = box->button(QMessageBox::Ignore)) {
        ignore->click();
      } else {
        box->accept();
      }
    }
  });
  answer.start(20);

  DesktopWindows windows;
  MainWindow& window = windows.frmMain;
  window.Watch().ListFolders = {(sourceDir + QStringLiteral("/data")).toStdString()};
  window.Watch().SettleSeconds = 0;
  window.move(0, 0);
  window.show();
  Wait(200);

  // Two passes of the watch (the second finds nothing left), the log handed
  // to the view, the eyes dark again.
  window.Watch().Timer().stop();
  window.Watch().Tick();
  Wait(100);
  window.Watch().Tick();
  window.LogLines().Flush();
  Wait(1000);
  int result = Save(window.grab(), folder + QStringLiteral("/screenshot.png")) ? 0 : 1;

  const std::string run = Journal(Journal::DefaultFolder()).LastRunId();
  window.ShowHistory(run);
  if (auto* history = window.findChild<HistoryWindow*>()) {
    history->resize(760, 300);
    Wait(500);
    if (!Save(history->grab(), folder + QStringLiteral("/history.png"))) result = 1;
    history->hide();
  } else {
    result = 1;
  }

  if (notifications) {
    // The service draws the notice of the first pass; the screen is read back.
    Wait(1000);
    if (window.Notifier().ShownId() == 0) {
      std::fprintf(stderr, "the notification service showed no notice\n");
      result = 1;
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
      window.hide();
      Wait(300);
      const QImage notice = DrawnPart(screen->grabWindow(0).toImage());
      if (notice.isNull() || !Save(QPixmap::fromImage(notice), folder + QStringLiteral("/notification.png")))
        result = 1;
    }
  }
  window.close();
  return result;
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sorvanto"));
  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 3 && args[1] == QLatin1String("icons")) {
    return WriteIcons(args[2]);
  }
  if (args.size() == 4 && args[1] == QLatin1String("screenshot")) {
    return TakeScreenshots(args[2], args[3]);
  }
  std::fprintf(stderr, "usage: sorvanto_pictures icons DIR | screenshot DIR SOURCE_DIR\n");
  return 2;
}
