#include "cli/Commands.h"
#include "cli/ConsoleHost.h"
#include "platform/PathText.h"
#include "platform/ServiceNotify.h"
#include "settings/CheckedSettings.h"
#include "watch/InstanceLock.h"
#include "watch/SameSongFinder.h"
#include "watch/SignalWatcher.h"
#include "watch/WatchCycle.h"

#include <QCoreApplication>

#include <optional>

namespace {

// The headless host of a running watch. An error that escapes a tick halts the
// watch; headless there is no one to restart it, so the run ends with that
// error: the event loop ends as it is reported (rather than by a timer asking
// twice a second, which would wake an idle watch three times as often as its
// own tick does).
class WatchHost : public ConsoleHost {
public:
  void ShowError(const QString& text) override {
    ConsoleHost::ShowError(text);
    QCoreApplication::quit(); // nothing while no event loop runs (--once)
  }
  // Under systemd the service's status line is the last pass's.
  void PassDone(const PassSummary& summary) override {
    NotifyServiceManager((QStringLiteral("STATUS=") + summary.Line()).toStdString());
  }
};

const QString kWatchHelp = QStringLiteral(
    "Usage: sorvanto watch [--once] [--dry-run] [--set NAME=VALUE]...\n"
    "\n"
    "Watches the incoming folder without a window: once a second every audio file\n"
    "found there is analysed, judged, renamed and moved into the processed folder\n"
    "(a bad one into its \"Deleted\" folder or the trash), left-over files are\n"
    "moved when MoveRestFiles is on, and emptied sub-folders are removed (once they\n"
    "have not changed for three seconds, as files wait too). Every log line is\n"
    "printed as the state, a tab and the message. Ctrl+C or SIGTERM ends\n"
    "the watch and writes the running totals. Every change to a file is written\n"
    "into the journal of changes first: 'sorvanto history' lists them by run,\n"
    "'sorvanto undo' takes a run back.\n"
    "\n"
    "  --once            one pass, then close; an album that waits for its missing\n"
    "                    tracks (LibraryLayout, AlbumWaitMinutes) is logged and\n"
    "                    left where it is for a later pass\n"
    "  --dry-run         write nothing at all (no tag, move, folder, trash, undo\n"
    "                    script or totals): print the log the pass would write and,\n"
    "                    for each file, \"Plan\" lines with its verdict, its target\n"
    "                    and every tag value that would change (old -> new)\n"
    "  --set NAME=VALUE  use this setting for this run only (not stored);\n"
    "                    names as in 'sorvanto settings'\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit codes: 0 success; 1 an error ended the watch, or (with --once) a file\n"
    "could not be filed or a change could not be written into the journal, each\n"
    "named on its own Error line; 2 bad usage or settings, or another watch runs.\n");

} // namespace

int RunWatchCommand(const QStringList& args) {
  bool once = false;
  bool dryRun = false;
  QStringList overrides;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
      PrintOut(kWatchHelp);
      return 0;
    }
    if (a == QLatin1String("--once")) {
      once = true;
    } else if (a == QLatin1String("--dry-run")) {
      dryRun = true;
    } else if (a == QLatin1String("--set") && i + 1 < args.size()) {
      overrides << args[++i];
    } else if (a.startsWith(QLatin1String("--set="))) {
      overrides << a.mid(6);
    } else {
      PrintErr(QStringLiteral("sorvanto watch: unexpected argument \"%1\"\n\n").arg(a) + kWatchHelp);
      return 2;
    }
  }

  // A dry run changes nothing, so it may run beside a watch (and takes no lock,
  // whose file would be a write).
  std::optional<InstanceLock> lock;
  if (!dryRun && !lock.emplace().TryLock()) {
    PrintErr(QStringLiteral("sorvanto: ") + lock->RefusalMessage());
    return 2;
  }

  // The stored settings with this run's overrides, checked before anything acts
  // on them: a bad stored text or override ends the run here, not at a file.
  QString refusal;
  const std::optional<CheckedSettings> settings = ReadCheckedSettings(overrides, &refusal);
  if (!settings) {
    PrintErr(QStringLiteral("sorvanto watch: ") + refusal);
    return 2;
  }

  WatchHost host;
  WatchCycle cycle(host, *settings);
  cycle.DryRun = dryRun;
  // Loaded only when Duplicates asks for it.
  cycle.FinderSource = samesong::FromModule(samesong::ModuleBesideThis());
  // One pass has no later tick for a watch of the tree to spare a walk.
  if (once) cycle.WalkEveryTick = true;
  cycle.ReadTotals();
  cycle.Startup();
  NotifyServiceManager(QStringLiteral("READY=1\nSTATUS=Watching %1").arg(PathToText(settings->CheckDir)).toStdString());

  bool closed = false;
  auto close = [&] {
    if (closed) return;
    closed = true;
    NotifyServiceManager("STOPPING=1");
    cycle.Close();
    QCoreApplication::quit();
  };
  SignalWatcher signalWatcher;
  QObject::connect(&signalWatcher, &SignalWatcher::Terminated, &cycle, close);

  if (once) {
    cycle.Timer().stop();
    cycle.Tick();
    close();
    // Each file that could not be filed, and each change that could not be
    // written down, has its Error line; one of them fails the pass.
    return host.Failed() || cycle.Failures() > 0 ? 1 : 0;
  }
  QCoreApplication::exec();
  close();
  return host.Failed() ? 1 : 0;
}
