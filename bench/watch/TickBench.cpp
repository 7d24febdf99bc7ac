// Ticks of the watch timed inside the program, without its start, for the
// benchmarks to hold against their peers:
//
//   watch_tick_bench walks ROUNDS   (idle.sh, against find)
//   watch_tick_bench idle ROUNDS    (idle.sh)
//   watch_tick_bench tick           (rest_move.sh, against the rename loop)
//
// The settings come from the settings file, as for the watch.
//   walks  two lines, "walking WALL CPU" and "watching WALL CPU", each the median
//          of ROUNDS ticks over a tree where nothing is to be done (MoveRestFiles
//          off), in seconds: a tick of the walking mode (every tick walks,
//          nothing is watched), and a tick that walks because a file of the
//          tree changed (an event), its watches kept up to date
//   idle   "idle WALL CPU": the mean of ROUNDS ticks after which nothing has
//          changed, in seconds (the event loop's own wakeup not included)
//   tick   "tick WALL CPU": the first tick, as `watch --once` makes it

#include "cli/ConsoleHost.h"
#include "settings/CheckedSettings.h"
#include "watch/WatchCycle.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(clockid_t clock) {
  struct timespec t {};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  if (mode != "walks" && mode != "idle" && mode != "tick") {
    std::fprintf(stderr, "usage: watch_tick_bench walks ROUNDS | idle ROUNDS | tick\n");
    return 2;
  }
  ConsoleHost host; // as the headless watch has it
  QString refusal;
  const std::optional<CheckedSettings> settings = ReadCheckedSettings({}, &refusal);
  if (!settings) {
    std::fprintf(stderr, "watch_tick_bench: %s\n", qUtf8Printable(refusal));
    return 2;
  }
  WatchCycle cycle(host, *settings);
  cycle.Startup();
  cycle.Timer().stop();
  if (mode == "tick") {
    cycle.WalkEveryTick = true; // as `watch --once`
    const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    cycle.Tick();
    std::printf("tick %.6f %.6f\n", Seconds(CLOCK_MONOTONIC) - w0, Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0);
    cycle.Close();
    return host.Failed() ? 1 : 0;
  }
  if (mode == "idle") {
    cycle.Tick(); // the first tick walks
    const std::size_t walks = cycle.Walks();
    const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < rounds; ++i) cycle.Tick();
    const double wall = Seconds(CLOCK_MONOTONIC) - w0, cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
    if (cycle.Walks() != walks) {
      std::fprintf(stderr, "an idle tick walked\n");
      return 1;
    }
    std::printf("idle %.9f %.9f\n", wall / rounds, cpu / rounds);
    cycle.Close();
    return 0;
  }
  const fs::path tree = settings->CheckDir;
  // The files whose times the watching rounds change, one per round.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(tree))
    if (e.is_regular_file() && files.size() < static_cast<std::size_t>(rounds)) files.push_back(e.path());
  if (files.size() < static_cast<std::size_t>(rounds)) {
    std::fprintf(stderr, "the tree holds fewer than %d files\n", rounds);
    return 1;
  }

  auto timeTicks = [&](const char* name, bool walkEveryTick) {
    cycle.WalkEveryTick = walkEveryTick;
    cycle.Tick(); // the first walk of each way (its watches set up) is not counted
    std::vector<double> wall, cpu;
    for (int i = 0; i < rounds; ++i) {
      if (!walkEveryTick) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120 - i, 0}};
        ::utimensat(AT_FDCWD, files[static_cast<std::size_t>(i)].c_str(), times, AT_SYMLINK_NOFOLLOW);
      }
      const std::size_t walks = cycle.Walks();
      const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
      cycle.Tick();
      wall.push_back(Seconds(CLOCK_MONOTONIC) - w0);
      cpu.push_back(Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0);
      if (cycle.Walks() != walks + 1) {
        std::fprintf(stderr, "%s: tick %d did not walk\n", name, i);
        std::exit(1);
      }
    }
    std::printf("%s %.6f %.6f\n", name, Median(wall), Median(cpu));
  };
  timeTicks("walking", true);
  timeTicks("watching", false);
  cycle.Close();
  return 0;
}
