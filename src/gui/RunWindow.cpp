#include "gui/RunWindow.h"

#include "gui/DesktopWindows.h"
#include "gui/Pictures.h"
#include "gui/RunningWindow.h"
#include "watch/InstanceLock.h"
#include "watch/SignalWatcher.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

int RunWindow(int argc, char** argv, bool inTray) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Sorvanto"));
  QApplication::setOrganizationName(QStringLiteral("Kelmor"));
  QGuiApplication::setDesktopFileName(QStringLiteral("sorvanto"));
  QApplication::setWindowIcon(pictures::ProgramIcon());

  // SIGINT and SIGTERM close the window like its close button: totals written.
  // Caught from before the lock is taken, so that a stop that comes while the
  // windows are still being made waits for the event loop instead of killing
  // the program.
  SignalWatcher signalWatcher;
  InstanceLock lock;
  if (!lock.TryLock()) {
    // A running window is shown instead of a second one.
    if (RunningWindow::AskToShow()) {
      std::fprintf(stderr, "Sorvanto is running already: its window is shown.\n");
      return 0;
    }
    const QString message = lock.RefusalMessage();
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // Started from a menu nobody sees standard error: say it in a box as well.
    QMessageBox::warning(nullptr, QStringLiteral("Sorvanto"), message);
    return 2;
  }

  // The program ends when the main window closes, not when the last visible
  // window does: hidden in the tray, the main window is not visible at all.
  QApplication::setQuitOnLastWindowClosed(false);
  DesktopWindows windows;
  QObject::connect(&windows.frmMain, &MainWindow::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
  QObject::connect(&signalWatcher, &SignalWatcher::Terminated, &windows.frmMain,
                   [&windows] { windows.frmMain.close(); });
  RunningWindow running;
  running.Listen();
  QObject::connect(&running, &RunningWindow::ShowRequested, &windows.frmMain, &MainWindow::TrayIcon1DblClick);
  if (inTray) {
    windows.frmMain.StartInTray();
  } else {
    windows.frmMain.show();
  }
  return QApplication::exec();
}
