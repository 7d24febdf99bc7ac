#include "cli/CheckCommand.h"
#include "cli/CommandsModule.h"
#include "cli/ProgramText.h"
#include "cli/SoundModule.h"

#ifdef SORVANTO_WITH_GUI
#include "gui/WindowModule.h"
#endif

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The program itself is plain C++ and loads no Qt: it runs the frame check and
// prints its help and version, and opens a module for everything else, the
// commands that run in QtCore (libsorvanto-commands.so) or the window
// (libsorvanto-window.so). A script that checks file after file, or asks for
// the version, pays for starting a small program only.

namespace {

// The entry named entry of the module at the path relative to the program's
// own folder (where src/cli/CMakeLists.txt places it, in the build tree as
// installed). The module stays loaded until the program ends: what runs in it
// lives that long. A module that cannot be loaded is a broken installation,
// said as such; nullptr then.
void* ModuleEntry(const char* relativePath, const char* entry, const char* what) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path module = program.parent_path() / relativePath;
  // Lazy binding: a function of Qt is looked up when it is first called, not
  // every one the module could call at its opening.
  void* handle = error ? nullptr : ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* found = handle ? ::dlsym(handle, entry) : nullptr;
  if (found == nullptr) {
    const std::string why = error ? error.message() : std::string(::dlerror());
    std::fprintf(stderr, "sorvanto: cannot load %s (%s)\n", what, why.c_str());
  }
  return found;
}

#ifdef SORVANTO_WITH_GUI
bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

int OpenWindow(int argc, char** argv, bool inTray) {
  void* entry = ModuleEntry(SORVANTO_WINDOW_MODULE, window_module::kEntryName, "the window");
  if (entry == nullptr) {
    std::fputs("sorvanto: 'sorvanto watch' watches without a window\n", stderr);
    return 1;
  }
  return reinterpret_cast<window_module::EntryFunction*>(entry)(argc, argv, inTray);
}
#endif

int RunCommandsModule(int argc, char** argv, bool inTray) {
  void* entry = ModuleEntry(SORVANTO_COMMANDS_MODULE, commands_module::kEntryName, "the commands");
  if (entry == nullptr) return 1;
  return reinterpret_cast<commands_module::EntryFunction*>(entry)(argc, argv, inTray);
}

int RunSoundModule(int argc, char** argv) {
  void* entry = ModuleEntry(SORVANTO_SOUND_MODULE, sound_module::kEntryName, "the sound commands");
  if (entry == nullptr) return 1;
  return reinterpret_cast<sound_module::EntryFunction*>(entry)(argc, argv);
}

bool Is(const char* arg, const char* name) { return arg != nullptr && std::strcmp(arg, name) == 0; }

void Print(const char* text) { std::fwrite(text, 1, std::strlen(text), stdout); }

} // namespace

int main(int argc, char** argv) {
  const char* first = argc > 1 ? argv[1] : nullptr;
  // "--tray" alone: the window, started in the notification area (so the desktop
  // session's autostart entry starts it).
  const bool inTray = argc == 2 && Is(first, "--tray");
  if (!first || inTray) {
#ifdef SORVANTO_WITH_GUI
    if (HasDisplay()) return OpenWindow(argc, argv, inTray);
    std::fputs("sorvanto: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); watching without a window\n",
               stderr);
#endif
  }

  if (Is(first, "check")) return RunCheckCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (Is(first, "help") || Is(first, "--help") || Is(first, "-h")) {
    Print(kProgramHelpText);
    return 0;
  }
  if (Is(first, "--version")) {
    Print(kProgramVersionText);
    Print("\n");
    return 0;
  }
  if (Is(first, "duplicates")) return RunSoundModule(argc, argv);
  return RunCommandsModule(argc, argv, inTray);
}
