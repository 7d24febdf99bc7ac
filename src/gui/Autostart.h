#pragma once

#include <QString>

#include <optional>

// Starting the window with the desktop session: an XDG autostart entry,
// sorvanto.desktop in the autostart folder of the user's configuration
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), that starts
// "sorvanto --tray". The entry's presence is the switch and nothing is kept in
// the settings file, so an entry removed by hand, or switched off in the
// desktop's own session settings, is off for the options dialog too.
namespace autostart {

QString EntryPath();
// The entry exists and is not switched off inside (Hidden=true, or GNOME's
// X-GNOME-Autostart-enabled=false).
bool IsEnabled();
// Writes or removes the entry; a message for the user when that fails.
std::optional<QString> SetEnabled(bool enabled);
// The value of the entry's Exec key that starts the program at programPath in
// the tray: plain "sorvanto" when that name on PATH is this very program (an
// installed one), else the program's own path, quoted as the freedesktop.org
// desktop entry format asks.
QString ExecValue(const QString& programPath);

} // namespace autostart
