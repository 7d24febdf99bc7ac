// One watch pass made by the main window, the way `sorvanto watch --once` makes
// one headless: the window is made and shown as the program shows it (start-up,
// log lines, eyes), then one tick files whatever is in the incoming folder,
// letting events run between files as the window always does, and the window
// closes (totals written). Run by window.sh with QT_QPA_PLATFORM=offscreen or
// under a display.
//
//   window_once
//
// Prints one line: the resident memory after start-up and the peak of the whole
// process, in KiB ("start KIB peak KIB"), and the number of log rows the window
// holds at the end.
#include "gui/DesktopWindows.h"
#include "gui/Pictures.h"
#include "watch/WatchCycle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>

namespace {

// VmRSS of /proc/self/status, in KiB (0 when unreadable).
long ResidentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sorvanto"));
  QApplication::setOrganizationName(QStringLiteral("Kelmor"));
  QApplication::setWindowIcon(pictures::ProgramIcon());
  QApplication::setQuitOnLastWindowClosed(false);

  DesktopWindows windows;
  MainWindow& window = windows.frmMain;
  WatchCycle& watch = window.Watch();
  // One pass has no later tick for a watch of the tree to spare a walk.
  watch.WalkEveryTick = true;
  window.show();
  QCoreApplication::processEvents();
  const long startKb = ResidentKb();

  watch.Timer().stop();
  watch.Tick();
  // What the last files wrote is shown before the window closes.
  QCoreApplication::processEvents();
  int rows = -1;
  if (const auto* log = window.findChild<QAbstractItemView*>(QStringLiteral("lstLog"))) {
    rows = log->model()->rowCount();
  }
  window.close();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("start %ld peak %ld rows %d\n", startKb, usage.ru_maxrss, rows);
  return 0;
}
