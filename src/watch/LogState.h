#pragma once

#include <QString>

// State of an activity-log line; the numeric value is also the index of its picture.
enum class LogState { Ok = 0, Error = 1, Startup = 2, Shutdown = 3, Deleted = 4 };

// "Ok", "Error", "Startup", "Shutdown", "Deleted"; empty for a value outside the five.
QString LogStateText(LogState state);
