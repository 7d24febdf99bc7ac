#pragma once

// The commands that need QtCore (watch, analyse, settings, history, undo, and
// the headless watch of "sorvanto" without a display) are built as a module,
// libsorvanto-commands.so, that the program opens (dlopen) only to run one of
// them: check, help and version run in the program itself, which loads no Qt
// at all. The module exports one function, RunCommands() under a C name. Plain
// C++ here: the program includes it.
namespace commands_module {

using EntryFunction = int(int argc, char** argv, bool inTray);
inline constexpr char kEntryName[] = "SorvantoRunCommands";

} // namespace commands_module
