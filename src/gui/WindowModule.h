#pragma once

#include "gui/RunWindow.h"

// The window is built as a module of its own, libsorvanto-window.so, that the
// program opens (dlopen) only to show the window: the headless commands never
// load Qt Gui, Qt Widgets or the display libraries behind them. The module
// exports one function, RunWindow() under a C name.
namespace window_module {

using EntryFunction = decltype(RunWindow);
inline constexpr char kEntryName[] = "SorvantoRunWindow";

} // namespace window_module
