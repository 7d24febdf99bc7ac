/*
 * Clears a tick's pretended removals and taken names, and reports a rest file's planned move,
 * noting when its target already exists.
 */
#include "watch/DryRunPlan.h"

#include "platform/PathText.h"

namespace fs = std::filesystem;

void DryRunPlan::Clear() {
  m_away.clear();
  m_targets.clear();
}

void DryRunPlan::ReportRestFile(const fs::path& file, const fs::path& targetFile) {
  std::error_code ec;
  // symlink_status counts even a dangling link as taken.
  const bool taken = fs::exists(fs::symlink_status(targetFile, ec));
  Report(
      {PathToText(file),
       taken ? QStringLiteral("rest file; the older file of that name goes to the trash") : QStringLiteral("rest file"),
       PathToText(targetFile),
       {}});
}
