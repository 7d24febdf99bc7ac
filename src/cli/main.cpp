#include "cli/Commands.h"
#include "cli/ConsoleHost.h"

#ifdef SORVANTO_WITH_GUI
#include "gui/RunWindow.h"
#endif

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef SORVANTO_WITH_GUI
namespace {

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

} // namespace
#endif

int main(int argc, char** argv) {
  const char* first = argc > 1 ? argv[1] : nullptr;
  // "--tray" alone: the window, started in the notification area (so the desktop
  // session's autostart entry starts it).
  const bool inTray = argc == 2 && std::strcmp(first, "--tray") == 0;
  if (!first || inTray) {
#ifdef SORVANTO_WITH_GUI
    if (HasDisplay()) return RunWindow(argc, argv, inTray);
    std::fputs("sorvanto: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); watching without a window\n", stderr);
#endif
  }

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Sorvanto"));
  QCoreApplication::setOrganizationName(QStringLiteral("Kelmor"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (inTray) args.clear();
  const QString command = args.isEmpty() ? QStringLiteral("watch") : args.takeFirst();

  if (command == QLatin1String("watch")) return RunWatchCommand(args);
  if (command == QLatin1String("check")) return RunCheckCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (command == QLatin1String("analyse")) return RunAnalyseCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (command == QLatin1String("settings")) return RunSettingsCommand(args);
  if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
    PrintOut(ProgramHelpText());
    return 0;
  }
  if (command == QLatin1String("--version")) {
    PrintOut(ProgramVersionText());
    return 0;
  }
  PrintErr(QStringLiteral("sorvanto: unknown command \"%1\"\n\n").arg(command) + ProgramHelpText());
  return 2;
}
