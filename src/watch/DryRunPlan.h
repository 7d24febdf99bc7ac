#pragma once

#include "watch/Host.h"

#include <filesystem>
#include <set>

// What a dry run's tick would do, kept while it pretends: the files it would
// have taken out of the incoming tree (the walk passes them over as rest files,
// as they would be gone by then) and the names it would have taken in the
// processed tree (a later file finds them taken, as it would have). Its account
// of each file goes to the Host.
class DryRunPlan {
public:
  explicit DryRunPlan(Host& host) : m_host(host) {}
  DryRunPlan(const DryRunPlan&) = delete;
  DryRunPlan& operator=(const DryRunPlan&) = delete;

  // A new tick: nothing taken yet.
  void Clear();
  // The file would leave the incoming tree (moved or into the trash).
  void TakeAway(const std::filesystem::path& file) { m_away.insert(file); }
  // The name would be taken in the processed tree.
  void TakeName(const std::filesystem::path& target) { m_targets.insert(target); }
  bool TakesAway(const std::filesystem::path& file) const { return m_away.count(file) != 0; }
  bool TakesName(const std::filesystem::path& target) const { return m_targets.count(target) != 0; }

  // The account of one file, after the log lines the real tick would have
  // written for it.
  void Report(const DryRunFile& file) { m_host.ReportDryRun(file); }
  // The account of a rest file that would move to targetFile; an older file of
  // that name would go to the trash first.
  void ReportRestFile(const std::filesystem::path& file, const std::filesystem::path& targetFile);

private:
  Host& m_host;
  std::set<std::filesystem::path> m_away;
  std::set<std::filesystem::path> m_targets;
};
