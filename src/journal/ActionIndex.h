#pragma once

#include "journal/Journal.h"
#include "journal/JournalRuns.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The actions of some runs of the journal, kept small: for each, what the undo
// must know to choose it (its number, kind, outcome and undo state, a hash of
// its path) and where its records lie in the journal file. Its full state is
// read again from the file when it is wanted, a few actions at a time, so that
// a run of any length is gone through in little memory. The file stays open
// (the same file, even if it is pruned and replaced meanwhile) while the index
// lives.
class ActionIndex {
public:
  static constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
  struct Entry {
    std::uint64_t BeginAt = kNowhere;  // the "begin" record
    std::uint64_t EndAt = kNowhere;    // the last "done" or "failed" record
    std::uint64_t UndoneAt = kNowhere; // the "undone" record
    std::uint64_t PathHash = 0;        // of the action's path (PathHash)
    std::uint32_t N = 0;
    JournalAction Action = JournalAction::Move;
    JournalActionState::Result Outcome = JournalActionState::Result::Unfinished;
    JournalActionState::Undo UndoState = JournalActionState::Undo::None;
  };
  struct Run {
    std::string Id;
    std::vector<Entry> Entries; // in the order they were begun
  };

  explicit ActionIndex(const Journal& journal) : m_journal(journal) {}
  ~ActionIndex();
  ActionIndex(const ActionIndex&) = delete;
  ActionIndex& operator=(const ActionIndex&) = delete;

  // Reads the journal once. Every run from the first that keep says yes to is
  // indexed (every run without keep); begun, when given, sees each "begin"
  // record of an indexed run as it is read.
  Journal::Contents Read(const std::function<bool(const std::string& run)>& keep,
                         const std::function<void(const JournalRecord&)>& begun = {});

  const std::vector<Run>& Runs() const { return m_runs; }
  // The state of an action as the records name it, read again from the file;
  // false when they cannot be read again.
  bool Load(const Entry& entry, JournalActionState& state) const;
  // The states of several, read in the order of the file.
  std::vector<JournalActionState> Load(const std::vector<const Entry*>& entries) const;

  static std::uint64_t PathHash(const std::filesystem::path& path);

private:
  std::optional<JournalRecord> RecordAt(std::uint64_t offset) const;

  const Journal& m_journal;
  int m_fd = -1;
  std::vector<Run> m_runs;
  // A window of the file, read at once: the records of a few actions lie close.
  mutable std::string m_window;
  mutable std::uint64_t m_windowAt = 0;
};
