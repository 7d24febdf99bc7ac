#include "gui/WindowModule.h"

#include <type_traits>

// Not part of sorvanto_gui but the module's own object, so that the linker
// takes the window from the static libraries through it and keeps it the one
// exported symbol (everything from the archives stays inside the module). Its
// name is window_module::kEntryName.
extern "C" __attribute__((visibility("default"))) int SorvantoRunWindow(int argc, char** argv, bool inTray) {
  static_assert(std::is_same_v<decltype(SorvantoRunWindow), window_module::EntryFunction>);
  return RunWindow(argc, argv, inTray);
}
