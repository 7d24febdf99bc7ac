#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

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

}  // namespace

// The window tests run in a QApplication on the offscreen platform. HOME points
// at a temporary folder first, so that nothing the windows create (the default
// processed folder under the music folder, the settings file) lands in the real
// home; each test then takes its own settings folder through XDG_CONFIG_HOME.
int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) {
    return 1;
  }
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
  qunsetenv("XDG_MUSIC_DIR");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  g_standardHandler = qInstallMessageHandler(QuietOffscreenNotes);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
