// Writes the pictures that live outside the program:
//   sorvanto_pictures icons DIR
//     the program icon as DIR/sorvanto-<size>.png for the desktop's icon theme;
//   sorvanto_pictures screenshot FILE SOURCE_DIR
//     starts the real window over a temporary settings folder whose incoming
//     folder holds a few small audio files from the test fixtures, lets the
//     watch file them, and saves the window as FILE.
// data/make_pictures.sh and scripts/screenshot.sh run it.

#include "gui/DesktopWindows.h"
#include "gui/Pictures.h"
#include "settings/Settings.h"
#include "watch/WatchCycle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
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

int TakeScreenshot(const QString& file, const QString& sourceDir) {
  QTemporaryDir root;
  if (!root.isValid()) {
    return 1;
  }
  qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toLocal8Bit());
  const QString incoming = root.path() + QStringLiteral("/Music/Incoming/");
  const QString processed = root.path() + QStringLiteral("/Music/Processed/");
  QDir().mkpath(incoming);
  if (!FillIncoming(incoming, sourceDir)) {
    std::fprintf(stderr, "no fixtures found under %s\n", qPrintable(sourceDir));
  }
  WriteSettingsString(QStringLiteral("CheckDir"), incoming);
  WriteSettingsString(QStringLiteral("ProcessedDir"), processed);
  WriteSettingsString(QStringLiteral("DontDelete"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("Check4Errors"), QStringLiteral("1"));
  WriteSettingsString(QStringLiteral("FilesProcessed"), QStringLiteral("1207"));
  WriteSettingsString(QStringLiteral("MBProcessed"), QStringLiteral("5326"));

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
  windows.frmMain.Watch().ListFolders = {(sourceDir + QStringLiteral("/data")).toStdString()};
  windows.frmMain.Watch().SettleSeconds = 0;
  windows.frmMain.show();

  // Two ticks of the watch, then the picture.
  int result = 1;
  QTimer::singleShot(3500, [&] {
    if (windows.frmMain.grab().save(file)) {
      result = 0;
    } else {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    }
    windows.frmMain.close();
    QCoreApplication::quit();
  });
  QApplication::exec();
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
    return TakeScreenshot(args[2], args[3]);
  }
  std::fprintf(stderr, "usage: sorvanto_pictures icons DIR | screenshot FILE SOURCE_DIR\n");
  return 2;
}
