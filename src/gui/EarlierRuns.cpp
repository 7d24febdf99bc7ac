#include "gui/EarlierRuns.h"

#include "journal/Journal.h"
#include "journal/JournalRuns.h"
#include "platform/PathText.h"

#include <QFile>

#include <algorithm>
#include <set>
#include <string_view>

namespace fs = std::filesystem;

namespace earlierruns {
namespace {

// The journal's last bytes, from the first whole line in them.
struct Tail {
  std::string Text;
  bool WholeFile = false;
};

Tail ReadTail(const fs::path& file, std::size_t bytes) {
  Tail tail;
  QFile journal(PathToText(file));
  if (!journal.open(QIODevice::ReadOnly)) return tail;
  const qint64 size = journal.size();
  const qint64 from = std::max<qint64>(0, size - static_cast<qint64>(bytes));
  tail.WholeFile = from == 0;
  if (!journal.seek(from)) return tail;
  const QByteArray data = journal.read(size - from);
  tail.Text.assign(data.constData(), static_cast<std::size_t>(data.size()));
  if (!tail.WholeFile) {
    // The first line is cut short (or begins just here: it is dropped all the same).
    const std::size_t newline = tail.Text.find('\n');
    tail.Text.erase(0, newline == std::string::npos ? tail.Text.size() : newline + 1);
  }
  return tail;
}

// The records of the tail, in the journal's order; a line that is no record is
// skipped, as the journal's own reading skips it.
std::vector<JournalRecord> Records(const std::string& text) {
  std::vector<JournalRecord> records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break; // unfinished: being written now, or cut short by a crash
    if (auto record = JournalRecord::Parse(std::string_view(text).substr(start, end - start)))
      records.push_back(std::move(*record));
    start = end + 1;
  }
  return records;
}

// The runs whose records the tail holds, in the order they first appear.
std::vector<std::string> RunsNamed(const std::vector<JournalRecord>& records) {
  std::vector<std::string> runs;
  std::set<std::string> seen;
  for (const JournalRecord& record : records) {
    if (record.Kind != JournalRecord::Op::Run && record.Kind != JournalRecord::Op::Begin) continue;
    if (seen.insert(record.Run).second) runs.push_back(record.Run);
  }
  return runs;
}

// The lines the watch wrote for the changes of a run.
void AddLines(const JournalRun& run, std::vector<Line>& lines) {
  using Result = JournalActionState::Result;
  auto add = [&](LogState state, QString message) { lines.push_back(Line{state, std::move(message), run.Id}); };
  // A song taken back since is told as the undo told it.
  auto addUndone = [&](const JournalActionState& action) {
    if (action.UndoState != JournalActionState::Undo::Done) return;
    add(LogState::Ok,
        QStringLiteral("Undo: moved back: %1 -> %2").arg(PathToText(action.Begin.To), PathToText(action.Begin.Path)));
  };
  fs::path restFrom;
  fs::path restTo;
  auto endRestFiles = [&] {
    if (restFrom.empty()) return;
    add(LogState::Ok,
        QStringLiteral("Rest files in folder \"%1\" moved to \"%2\".").arg(PathToText(restFrom), PathToText(restTo)));
    restFrom.clear();
    restTo.clear();
  };
  for (const JournalActionState& action : run.Actions) {
    const JournalRecord& begin = action.Begin;
    if (action.Outcome == Result::Failed) {
      endRestFiles();
      add(LogState::Error, action.End.Error);
      continue;
    }
    if (action.Outcome != Result::Done) continue;
    switch (begin.Action) {
    case JournalAction::Move:
      if (begin.Rest) {
        // The rest files of a folder are told in one line.
        const fs::path from = begin.Path.parent_path() / "";
        const fs::path to = begin.To.parent_path() / "";
        if (from != restFrom || to != restTo) endRestFiles();
        restFrom = from;
        restTo = to;
        continue;
      }
      endRestFiles();
      add(LogState::Ok, PathToText(begin.To) + QStringLiteral(" (0)MOVED"));
      addUndone(action);
      break;
    case JournalAction::Deleted:
      endRestFiles();
      add(LogState::Deleted, PathToText(begin.To) + QStringLiteral(" MOVED to deleted"));
      addUndone(action);
      break;
    case JournalAction::Trash:
      if (begin.Rest) continue;
      endRestFiles();
      add(LogState::Deleted, BytesToText(begin.Path.filename().native()) + QStringLiteral(" DELETED"));
      break;
    default: break; // folders made, tags saved, undo scripts: the watch told none of them in a line
    }
  }
  endRestFiles();
}

} // namespace

std::vector<Line> Read(const fs::path& journalFolder, const Limits& limits) {
  const Journal journal(journalFolder.empty() ? Journal::DefaultFolder() : journalFolder);
  // From the end backwards, a little more each time, until the tail begins the
  // runs to show (or holds the whole journal, or the most that is read).
  std::size_t bytes = std::min<std::size_t>(limits.MaxBytes, 64 * 1024);
  Tail tail;
  std::vector<JournalRecord> records;
  for (;;) {
    tail = ReadTail(journal.FilePath(), bytes);
    records = Records(tail.Text);
    const std::vector<std::string> runs = RunsNamed(records);
    std::set<std::string> begun;
    for (const JournalRecord& record : records)
      if (record.Kind == JournalRecord::Op::Run) begun.insert(record.Run);
    // The oldest of the runs shown must be begun in the tail: its first actions are there.
    const bool enough =
        static_cast<int>(runs.size()) > limits.MaxRuns ||
        (!runs.empty() && static_cast<int>(runs.size()) == limits.MaxRuns && begun.count(runs.front()) != 0);
    if (enough || tail.WholeFile || bytes >= limits.MaxBytes) break;
    bytes = std::min(limits.MaxBytes, bytes * 4);
  }

  // A run begun before the tail (one very long run) is shown from where the
  // tail takes it up.
  RunCollector collector;
  std::set<std::string> known;
  for (const JournalRecord& record : records) {
    if (record.Kind == JournalRecord::Op::Run) {
      known.insert(record.Run);
    } else if (record.Kind == JournalRecord::Op::Begin && known.insert(record.Run).second) {
      JournalRecord start;
      start.Kind = JournalRecord::Op::Run;
      start.Run = record.Run;
      start.Time = record.Time;
      collector.Add(start);
    }
    collector.Add(record);
  }
  std::vector<JournalRun> runs = collector.Take();
  const std::size_t shown = std::min(runs.size(), static_cast<std::size_t>(std::max(0, limits.MaxRuns)));
  std::vector<Line> lines;
  for (auto run = runs.end() - static_cast<std::ptrdiff_t>(shown); run != runs.end(); ++run) AddLines(*run, lines);
  const std::size_t kept = static_cast<std::size_t>(std::max(0, limits.MaxLines));
  if (lines.size() > kept) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kept));
  return lines;
}

} // namespace earlierruns
