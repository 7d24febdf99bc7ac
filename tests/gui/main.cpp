#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace {

QtMessageHandler g_standardHandler = nullptr;

// The offscreen platform says, for every window, that it lacks what a desktop
// would do (size hints, raising, a tray); those lines are noise here.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support")) ||
      message.contains(QLatin1String("systemTrayWindowChanged"))) {
    return;
  }
  g_standardHandler(type, context, message);
}

} // namespace

// The window tests run in a QApplication on the offscreen platform. HOME points
// at a temporary home first, so that nothing the windows create (the default
// processed folder under the music folder, the settings file) lands in the real
// home; each test fixture then takes a home of its own.
int main(int argc, char** argv) {
  TempHome home;
  if (!home.IsValid()) {
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // No window of the tests sends a notice to the desktop it runs on: the notice
  // tests give theirs a private bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvanto-tests-have-no-session-bus");
  g_standardHandler = qInstallMessageHandler(QuietOffscreenNotes);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
