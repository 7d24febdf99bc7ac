/*
 * Gives each activity-log state its display word.
 */
#include "watch/TLogState.h"

QString LogStateText(TLogState state) {
  switch (state) {
  case TLogState::lsOk: return QStringLiteral("Ok");
  case TLogState::lsError: return QStringLiteral("Error");
  case TLogState::lsStartup: return QStringLiteral("Startup");
  case TLogState::lsShutdown: return QStringLiteral("Shutdown");
  case TLogState::lsDeleted: return QStringLiteral("Deleted");
  }
  // Reached only by a value cast from outside the five, which gives an empty string.
  return {};
}
