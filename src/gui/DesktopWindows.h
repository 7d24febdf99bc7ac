#pragma once

#include "gui/AboutDialog.h"
#include "gui/MainWindow.h"
#include "gui/OptionsDialog.h"
#include "settings/Settings.h"

// The program's windows, created in their order: the settings store, the main
// window (which owns the watch and reads the totals), the options dialog, the
// About box. Both dialogs are children of the main window and live as long as it.
// A QApplication must exist first.
struct DesktopWindows {
  DesktopWindows();

  Settings settings;
  MainWindow frmMain;
  OptionsDialog frmOptions;
  AboutDialog frmAboutBox;
};
