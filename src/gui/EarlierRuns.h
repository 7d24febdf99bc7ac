#pragma once

#include "watch/LogState.h"

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// The log lines of the newest runs of the journal, as the watch wrote them when
// it made their changes ("... (0)MOVED" for a filed song, "... MOVED to
// deleted" for one set aside, ...), so that the window shows them again after a
// restart. Only the end of the journal is read: a journal of hundreds of
// thousands of records costs no more than its last runs.
namespace earlierruns {

struct Line {
  LogState State = LogState::Ok;
  QString Message;
  std::string Run; // the run that made the change
};

// How much is shown: the newest MaxRuns runs, of their lines the newest
// MaxLines; at most MaxBytes of the journal's end are read.
struct Limits {
  int MaxRuns = 5;
  int MaxLines = 200;
  std::size_t MaxBytes = std::size_t(4) << 20;
};

// The lines of the newest runs in journalFolder (the journal's own folder when
// empty), oldest first; none when there is no journal.
std::vector<Line> Read(const std::filesystem::path& journalFolder, const Limits& limits = {});

} // namespace earlierruns
