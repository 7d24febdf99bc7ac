#include "gui/DesktopWindows.h"

#include "watch/WatchCycle.h"

DesktopWindows::DesktopWindows()
    : frmMain(settings), frmOptions(settings, &frmMain), frmAboutBox(frmMain.Watch(), &frmMain) {
  frmMain.SetDialogs(&frmOptions, &frmAboutBox);
}
