/*
 * Names each log state for display; a value outside the five enumerators falls through the switch
 * to an empty string.
 */
#include "watch/LogState.h"

QString LogStateText(LogState state) {
  switch (state) {
  case LogState::Ok: return QStringLiteral("Ok");
  case LogState::Error: return QStringLiteral("Error");
  case LogState::Startup: return QStringLiteral("Startup");
  case LogState::Shutdown: return QStringLiteral("Shutdown");
  case LogState::Deleted: return QStringLiteral("Deleted");
  }
  return {};
}
