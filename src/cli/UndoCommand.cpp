// sorvanto undo: takes back what a run of the journal changed.

#include "cli/Commands.h"
#include "cli/ConsoleHost.h"
#include "journal/Journal.h"
#include "journal/JournalUndo.h"
#include "platform/PathText.h"
#include "watch/InstanceLock.h"

#include <optional>

namespace {

// The exit codes promised by the help text below: 0 all taken back, 1 something skipped or not
// found, 2 usage or a running watch.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const QString kUndoHelp = QStringLiteral(
    "Usage: sorvanto undo [--run ID | --last] [--dry-run]\n"
    "       sorvanto undo --file PATH [--run ID] [--dry-run]\n"
    "\n"
    "Takes back what a run of the watch changed ('sorvanto history' lists the\n"
    "runs), newest change first: each file is moved back to where it came from\n"
    "(its folders made again, never replacing a file there), a Double ID name is\n"
    "given back, a file is taken back out of the trash, the old tags are put back\n"
    "byte for byte, and the undo script loses the lines of the files taken back.\n"
    "A change whose result has changed since (its size, time or inode differ, or\n"
    "it is gone), or whose way back is taken by another file, is skipped and\n"
    "reported, never overwritten. An undo that was cut short completes when it is\n"
    "run again; nothing is undone twice.\n"
    "\n"
    "  --run ID    the run to undo\n"
    "  --last      the run begun last\n"
    "  --file PATH only what the run did to make the file at PATH (its move,\n"
    "              renames and tag saves); without --run, the newest run that\n"
    "              left a file there\n"
    "  --dry-run   show what would be taken back; change nothing\n"
    "  -h, --help  this text\n"
    "\n"
    "It runs only while no watch runs (in the window, use \"Undo\" on the log's\n"
    "context menu). The files put back into the incoming folder are filed again by\n"
    "the next watch. Exit codes: 0 everything taken back, 1 something was skipped\n"
    "or the run is not in the journal, 2 bad usage or a watch is running.\n");

} // namespace

int RunUndoCommand(const QStringList& args) {
  QString runId;
  bool last = false;
  bool dryRun = false;
  QString file;
  // A flag that needs a value but comes last has none to take, so it falls through to the
  // unexpected-argument error.
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      PrintOut(kUndoHelp);
      return kExitOk;
    }
    if (a == QLatin1String("--last")) {
      last = true;
    } else if (a == QLatin1String("--dry-run")) {
      dryRun = true;
    } else if (a == QLatin1String("--run") && i + 1 < args.size()) {
      // Takes the next argument as the value and skips it; a repeated --run keeps the last one.
      runId = args[++i];
    } else if (a.startsWith(QLatin1String("--run="))) {
      // 6 is the length of "--run=".
      runId = a.mid(6);
    } else if (a == QLatin1String("--file") && i + 1 < args.size()) {
      file = args[++i];
    } else if (a.startsWith(QLatin1String("--file="))) {
      // 7 is the length of "--file=".
      file = a.mid(7);
    } else {
      PrintErr(QStringLiteral("sorvanto undo: unexpected argument \"%1\"\n\n").arg(a) + kUndoHelp);
      return kExitUsage;
    }
  }
  // Without --file, exactly one of --last and --run is needed: the test is true when both or
  // neither are given (for example "--last --run 5"). With --file, --last is refused and --run is
  // optional. An empty "--run=" counts as no run.
  if (file.isEmpty() ? last == !runId.isEmpty() : last) {
    PrintErr(QStringLiteral("sorvanto undo: give either --run ID or --last, or --file PATH\n\n") + kUndoHelp);
    return kExitUsage;
  }
  // The journal names files by their absolute paths.
  const std::filesystem::path path =
      file.isEmpty() ? std::filesystem::path() : std::filesystem::absolute(TextToPath(file)).lexically_normal();

  // A watch would file the files put back at once, and its own changes must not
  // mix with the undo's: the undo holds the watch's lock while it works. A dry
  // run changes nothing and runs beside a watch.
  std::optional<InstanceLock> lock;
  // The lock is taken only for a real undo; a dry run leaves lock empty and never touches it.
  if (!dryRun && !lock.emplace().TryLock()) {
    PrintErr(QStringLiteral(
        "sorvanto undo: a watching Sorvanto is running; use \"Undo\" on its window's log, or stop it first"));
    // Where the watch is the user service, the refusal says how to stop it.
    if (lock->RefusalMessage() != InstanceLock::AlreadyRunningMessage()) PrintErr(lock->RefusalMessage());
    // A running watch is a usage refusal (2), not a failed undo.
    return kExitUsage;
  }

  Journal journal;
  JournalUndo undo(journal);
  // The journal is read once: --last is the newest run it holds. Each line is
  // printed as its batch is over: a long run's lines are never held at once.
  const UndoReport report = undo.Undo(last ? std::string() : runId.toStdString(), dryRun, path, [](UndoLine&& line) {
    // Changes undone by an earlier, cut-short undo are not printed again, so a repeat run shows
    // only what it does now.
    if (line.Result == UndoLine::Outcome::AlreadyUndone) return;
    // A dry run's lines read "would be …".
    PrintOut((line.Result == UndoLine::Outcome::WouldUndo ? QStringLiteral("would be ") : QString()) + line.Text);
  });
  const std::string run = report.Run;
  // Damage found in the journal is reported but does not stop the checks below.
  if (!report.Damage.isEmpty()) PrintErr(QStringLiteral("sorvanto undo: ") + report.Damage);
  // With --last, a report with nothing found and no error means the journal is empty.
  if (last && !report.Found && report.Error.isEmpty()) {
    PrintErr(QStringLiteral("sorvanto undo: the journal holds no run"));
    return kExitFailed;
  }
  // The wording depends on whether the report names a run: without one, no run at all left a file
  // at that path.
  if (!report.FileFound) {
    PrintErr(report.Run.empty()
                 ? QStringLiteral("sorvanto undo: no run in the journal left a file at \"%1\"").arg(PathToText(path))
                 : QStringLiteral("sorvanto undo: run %1 left no file at \"%2\"")
                       .arg(QString::fromStdString(report.Run), PathToText(path)));
    return kExitFailed;
  }
  // No error text means the given id is simply absent; otherwise the journal's own error is shown.
  if (!report.Found) {
    PrintErr(report.Error.isEmpty()
                 ? QStringLiteral("sorvanto undo: there is no run %1 in the journal").arg(QString::fromStdString(run))
                 : QStringLiteral("sorvanto undo: ") + report.Error);
    return kExitFailed;
  }
  // The run was found but the undo stopped partway; the counts below still show how far it got.
  if (!report.Error.isEmpty()) PrintErr(QStringLiteral("sorvanto undo: stopped: ") + report.Error);
  const QString id = QString::fromStdString(run);
  if (dryRun) {
    PrintOut(QStringLiteral("Run %1: %2 change(s) would be taken back, %3 skipped")
                 .arg(id)
                 .arg(report.Undone)
                 .arg(report.Skipped));
  } else if (report.Undone == 0 && report.Skipped == 0) {
    PrintOut(QStringLiteral("Run %1: nothing left to take back").arg(id));
  } else {
    PrintOut(
        QStringLiteral("Run %1: %2 change(s) taken back, %3 skipped").arg(id).arg(report.Undone).arg(report.Skipped));
  }
  // Exit code 1 when anything was skipped or an error stopped the work, even if some changes were
  // taken back.
  return report.Skipped == 0 && report.Error.isEmpty() ? kExitOk : kExitFailed;
}
