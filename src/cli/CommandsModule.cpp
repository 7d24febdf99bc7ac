#include "cli/CommandsModule.h"
#include "cli/Commands.h"

#include <type_traits>

// Not part of sorvanto_cli but the module's own object, so that the linker
// takes the commands from the static libraries through it and keeps it the one
// exported symbol (everything from the archives stays inside the module). Its
// name is commands_module::kEntryName.
extern "C" __attribute__((visibility("default"))) int SorvantoRunCommands(int argc, char** argv, bool inTray) {
  static_assert(std::is_same_v<decltype(SorvantoRunCommands), commands_module::EntryFunction>);
  return RunCommands(argc, argv, inTray);
}
