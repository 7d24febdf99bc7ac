#pragma once

// The desktop program: creates the application (titled "Sorvanto"), takes the
// one-watch-per-user lock, creates the windows, shows the main window and runs
// the event loop until it closes. Returns the exit code: 0, or 2 when another
// Sorvanto is already watching for this user. inTray: the main window starts
// hidden behind its notification-area icon (sorvanto --tray).
int RunWindow(int argc, char** argv, bool inTray);
