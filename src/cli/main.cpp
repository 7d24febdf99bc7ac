#include "cli/Commands.h"
#include "cli/ConsoleHost.h"

#ifdef SORVANTO_WITH_GUI
#include "gui/WindowModule.h"

#include <dlfcn.h>
#endif

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

#ifdef SORVANTO_WITH_GUI
bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Opens the window module, found from the program's own folder (placed there by
// src/cli/CMakeLists.txt), and runs the window. The module stays loaded until the
// program ends: the application and its windows live in it that long. A module
// that cannot be loaded is a broken installation, said as such.
int OpenWindow(int argc, char** argv, bool inTray) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path module = program.parent_path() / SORVANTO_WINDOW_MODULE;
  void* handle = error ? nullptr : ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = handle ? ::dlsym(handle, window_module::kEntryName) : nullptr;
  if (entry == nullptr) {
    const std::string why = error ? error.message() : std::string(::dlerror());
    std::fprintf(stderr, "sorvanto: cannot load the window (%s); 'sorvanto watch' watches without one\n",
                 why.c_str());
    return 1;
  }
  return reinterpret_cast<window_module::EntryFunction*>(entry)(argc, argv, inTray);
}
#endif

bool Is(const char* arg, const char* name) { return arg != nullptr && std::strcmp(arg, name) == 0; }

} // namespace

int main(int argc, char** argv) {
  const char* first = argc > 1 ? argv[1] : nullptr;
  // "--tray" alone: the window, started in the notification area (so the desktop
  // session's autostart entry starts it).
  const bool inTray = argc == 2 && Is(first, "--tray");
  if (!first || inTray) {
#ifdef SORVANTO_WITH_GUI
    if (HasDisplay()) return OpenWindow(argc, argv, inTray);
    std::fputs("sorvanto: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); watching without a window\n", stderr);
#endif
  }

  // The commands that need no settings, locale or event loop run before any
  // application object exists: a script calling them per file pays only for
  // loading the program.
  if (Is(first, "check")) return RunCheckCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (Is(first, "help") || Is(first, "--help") || Is(first, "-h")) {
    PrintOut(ProgramHelpText());
    return 0;
  }
  if (Is(first, "--version")) {
    PrintOut(ProgramVersionText());
    return 0;
  }

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Sorvanto"));
  QCoreApplication::setOrganizationName(QStringLiteral("Kelmor"));
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  if (inTray) args.clear();
  const QString command = args.isEmpty() ? QStringLiteral("watch") : args.takeFirst();

  if (command == QLatin1String("watch")) return RunWatchCommand(args);
  if (command == QLatin1String("analyse")) return RunAnalyseCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (command == QLatin1String("settings")) return RunSettingsCommand(args);
  if (command == QLatin1String("history")) return RunHistoryCommand(args);
  if (command == QLatin1String("undo")) return RunUndoCommand(args);
  PrintErr(QStringLiteral("sorvanto: unknown command \"%1\"\n\n").arg(command) + ProgramHelpText());
  return 2;
}
