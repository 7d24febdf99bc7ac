/*
 * Builds the windows in member order, then gives the main window its dialogs.
 */
#include "gui/DesktopWindows.h"

#include "watch/WatchCycle.h"

DesktopWindows::DesktopWindows()
    : frmMain(settings, checked), frmOptions(settings, checked, &frmMain), frmAboutBox(frmMain.Watch(), &frmMain) {
  frmMain.SetDialogs(&frmOptions, &frmAboutBox);
}
