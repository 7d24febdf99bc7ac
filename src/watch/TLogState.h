#pragma once

#include <QString>

// State of an activity-log line; the numeric value is also the index of its picture.
enum class TLogState { lsOk = 0, lsError = 1, lsStartup = 2, lsShutdown = 3, lsDeleted = 4 };

// "Ok", "Error", "Startup", "Shutdown", "Deleted"; empty for a value outside the five.
QString LogStateText(TLogState state);
