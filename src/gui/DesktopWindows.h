#pragma once

#include "gui/AboutDialog.h"
#include "gui/MainWindow.h"
#include "gui/OptionsDialog.h"
#include "settings/CheckedSettings.h"
#include "settings/Settings.h"

// The program's windows, created in their order: the settings store (the texts,
// and the form the watch uses, checked and converted), the main
// window (which owns the watch and reads the totals), the options dialog, the
// About box. Both dialogs are children of the main window and live as long as it.
// A QApplication must exist first.
struct DesktopWindows {
  DesktopWindows();

  Settings settings;
  CheckedSettings checked;
  MainWindow frmMain;
  OptionsDialog frmOptions;
  AboutDialog frmAboutBox;
};
