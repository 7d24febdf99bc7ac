#include "journal/ActionIndex.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How much of the file is read at once when a record is read again.
constexpr std::size_t kWindow = 64 * 1024;

} // namespace

ActionIndex::~ActionIndex() {
  if (m_fd >= 0) ::close(m_fd);
}

std::uint64_t ActionIndex::PathHash(const std::filesystem::path& path) {
  return std::hash<std::string_view>{}(path.native());
}

Journal::Contents ActionIndex::Read(const std::function<bool(const std::string&)>& keep,
                                    const std::function<void(const JournalRecord&)>& begun) {
  using Result = JournalActionState::Result;
  using Undo = JournalActionState::Undo;
  m_runs.clear();
  m_window.clear();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = ::open(m_journal.FilePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) {
    if (errno == ENOENT) {
      Journal::Contents none;
      none.Missing = true;
      return none;
    }
    return m_journal.Read(); // says why it cannot be read
  }
  std::map<std::string, std::size_t> index;
  bool reached = !keep;
  const auto find = [this](std::size_t run, std::uint32_t n) -> Entry* {
    std::vector<Entry>& entries = m_runs[run].Entries;
    // Actions are numbered from 1 in the order they begin.
    if (n >= 1 && n <= entries.size() && entries[n - 1].N == n) return &entries[n - 1];
    const auto found = std::lower_bound(entries.begin(), entries.end(), n,
                                        [](const Entry& e, std::uint32_t value) { return e.N < value; });
    return found != entries.end() && found->N == n ? &*found : nullptr;
  };
  return m_journal.Read(m_fd, [&](JournalRecord&& record, std::size_t, std::uint64_t offset) {
    if (record.Kind == JournalRecord::Op::Run) {
      if (!reached) reached = keep(record.Run);
      if (reached && index.count(record.Run) == 0) {
        index[record.Run] = m_runs.size();
        m_runs.push_back({record.Run, {}});
      }
      return;
    }
    const auto found = index.find(record.Run);
    if (found == index.end()) return;
    if (record.Kind == JournalRecord::Op::Begin) {
      // Numbers only grow within a run (the journal's reading sees to it).
      Entry entry;
      entry.BeginAt = offset;
      entry.PathHash = PathHash(record.Path);
      entry.N = record.N;
      entry.Action = record.Action;
      m_runs[found->second].Entries.push_back(entry);
      if (begun) begun(record);
      return;
    }
    Entry* entry = find(found->second, record.N);
    if (!entry) return;
    switch (record.Kind) {
    case JournalRecord::Op::Done:
    case JournalRecord::Op::Failed:
      entry->Outcome = record.Kind == JournalRecord::Op::Done ? Result::Done : Result::Failed;
      entry->EndAt = offset;
      break;
    case JournalRecord::Op::UndoBegin:
      if (entry->UndoState != Undo::Done) entry->UndoState = Undo::Begun;
      break;
    case JournalRecord::Op::Undone:
      entry->UndoState = Undo::Done;
      entry->UndoneAt = offset;
      break;
    case JournalRecord::Op::UndoSkipped:
      if (entry->UndoState == Undo::Begun) entry->UndoState = Undo::None;
      break;
    default: break;
    }
  });
}

std::optional<JournalRecord> ActionIndex::RecordAt(std::uint64_t offset) const {
  const auto lineIn = [this](std::uint64_t at) -> std::optional<std::string_view> {
    if (at < m_windowAt || at >= m_windowAt + m_window.size()) return std::nullopt;
    const std::string_view rest = std::string_view(m_window).substr(at - m_windowAt);
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    return rest.substr(0, lf);
  };
  auto line = lineIn(offset);
  // The line was read whole before, so it ends within the file: the window
  // grows until it holds the line's end (or the file ends, and it is no record).
  for (std::size_t size = kWindow; !line; size *= 2) {
    m_window.resize(size);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(m_fd, m_window.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    m_window.resize(got);
    m_windowAt = offset;
    line = lineIn(offset);
    if (!line && got < size) return std::nullopt;
  }
  return JournalRecord::Parse(*line);
}

bool ActionIndex::Load(const Entry& entry, JournalActionState& state) const {
  auto begin = RecordAt(entry.BeginAt);
  if (!begin) return false;
  state = {};
  state.Begin = std::move(*begin);
  state.Outcome = entry.Outcome;
  state.UndoState = entry.UndoState;
  if (entry.EndAt != kNowhere) {
    auto end = RecordAt(entry.EndAt);
    if (!end) return false;
    state.End = std::move(*end);
    if (state.End.AfterAsBefore) state.End.After = state.Begin.Before;
  }
  if (entry.UndoneAt != kNowhere) {
    auto undone = RecordAt(entry.UndoneAt);
    if (!undone) return false;
    state.Undone = std::move(*undone);
  }
  return true;
}

std::vector<JournalActionState> ActionIndex::Load(const std::vector<const Entry*>& entries) const {
  std::vector<JournalActionState> states(entries.size());
  // Each record read where it lies, in the order of the file.
  struct Place {
    std::uint64_t At;
    std::size_t State;
    int Which; // 0 begin, 1 end, 2 undone
  };
  std::vector<Place> places;
  places.reserve(entries.size() * 2);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = *entries[i];
    places.push_back({e.BeginAt, i, 0});
    if (e.EndAt != kNowhere) places.push_back({e.EndAt, i, 1});
    if (e.UndoneAt != kNowhere) places.push_back({e.UndoneAt, i, 2});
    states[i].Outcome = e.Outcome;
    states[i].UndoState = e.UndoState;
  }
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.At < b.At; });
  for (const Place& place : places) {
    auto record = RecordAt(place.At);
    if (!record) continue;
    JournalActionState& state = states[place.State];
    (place.Which == 0 ? state.Begin : place.Which == 1 ? state.End : state.Undone) = std::move(*record);
  }
  for (JournalActionState& state : states)
    if (state.End.AfterAsBefore) state.End.After = state.Begin.Before;
  // An action whose "begin" could not be read again is left out: only a file
  // cut meanwhile gets here, and then nothing is known to take back.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < states.size(); ++i)
    if (states[i].Begin.Kind == JournalRecord::Op::Begin && states[i].Begin.N == entries[i]->N) {
      if (kept != i) states[kept] = std::move(states[i]); // a string moved onto itself is emptied
      ++kept;
    }
  states.resize(kept);
  return states;
}
