#!/usr/bin/env bash
# What the headless watch costs while nothing arrives, how soon it takes what
# does, and what one walk of the incoming tree costs, in the same run:
#
#   bench/watch/idle.sh [build folder] [seconds] [rounds]
#
# 1. Idle: `sorvanto watch` over 10,000 left-over files in 1,000 folders
#    (MoveRestFiles off, so they stay) for 30 seconds (unless told) with nothing
#    arriving, beside the walking mode (SORVANTO_WALK_EVERY_TICK=1: every tick
#    walks the tree, as when it cannot be watched) over the same tree, and beside
#    watch_timer_floor (built in bench/watch: a QtCore program with the watch's
#    one-second timer and nothing else), all at the same time. The processor
#    time of each from the end of the watches' first walk on, all its threads,
#    and how often it woke (/proc/PID/task/*/schedstat). The watch may use at
#    most 1 % of the walking mode's. The timer stays (it is the watch's rhythm);
#    where its wakeups alone cost about that much (a virtual machine's can take
#    100 to 250 microseconds each, beside a walk of 5 ms), the watch passes when
#    it wakes no more often than the timer alone and an idle tick, timed inside
#    the program (3.), costs at most 1 % of a walk.
# 2. Latency: 100 small MP3 files written at once into the empty incoming folder
#    of a running watch; from each file's last write (its modification time) to
#    its move (the watch's "(0)MOVED" line): at most the settle time (3 s) plus
#    1.5 s, for every file.
# 3. One walk: a tick's walk of the tree of 1., timed inside the program
#    (watch_tick_bench, built in bench/watch: the median of `rounds` ticks, 15
#    unless told, in the walking mode, and of as many ticks that walk after a
#    change in the tree, watches kept), against `find DIR -type f -printf '%T@
#    %s\n'` over the same tree (the median of as many runs, a whole process): at
#    most 2 times, in processor time (the wall times are printed beside).
#
# Exits 1 when a target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
seconds=${2:-30}
rounds=${3:-15}
sorvanto=$build/src/cli/sorvanto
walk_bench=$build/bench/watch/watch_tick_bench
floor=$build/bench/watch/watch_timer_floor
fixture=$top/tests/fixtures/mpeg/cbr128_plain.mp3
tool="python3 $top/bench/watch/benchtool.py"
for program in "$sorvanto" "$walk_bench" "$floor"; do
  if [[ ! -x $program ]]; then
    echo "$program is missing: build the program and bench/watch (SORVANTO_BUILD_BENCH=ON)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
status=0

# as NAME COMMAND...: runs the command with its own settings, lock, trash and
# journal under $work/NAME.
as() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  env HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/config" XDG_DATA_HOME="$work/$name/data" \
    XDG_STATE_HOME="$work/$name/state" "$@"
}
# started LOG: waits until the watch writing LOG has finished its start.
started() {
  for ((i = 0; i < 300; i++)); do
    grep -q 'standby\.\.\.' "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the watch did not start; its output:" >&2
  cat "$1" >&2
  exit 1
}
over() { awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { exit !(a / b > l) }'; }

# 1. Idle
$tool tree "$work/In" 1000 10
for name in watching walking; do
  as "$name" "$sorvanto" settings "CheckDir=$work/In" "ProcessedDir=$work/Out-$name" MoveRestFiles=0 >/dev/null
done
mkdir -p "$work/watching" "$work/walking"
env HOME="$work/watching" XDG_CONFIG_HOME="$work/watching/config" XDG_DATA_HOME="$work/watching/data" \
  XDG_STATE_HOME="$work/watching/state" "$sorvanto" watch >"$work/watching.log" 2>&1 &
pids+=($!)
env HOME="$work/walking" XDG_CONFIG_HOME="$work/walking/config" XDG_DATA_HOME="$work/walking/data" \
  XDG_STATE_HOME="$work/walking/state" SORVANTO_WALK_EVERY_TICK=1 "$sorvanto" watch >"$work/walking.log" 2>&1 &
pids+=($!)
"$floor" &
pids+=($!)
started "$work/watching.log"
started "$work/walking.log"
sleep 3 # the first tick of each, which walks, is over
mapfile -t before < <($tool cpu "${pids[@]}")
sleep "$seconds"
mapfile -t after < <($tool cpu "${pids[@]}")
for pid in "${pids[@]}"; do kill -TERM "$pid"; done
wait "${pids[@]}" || true
pids=()
used() { awk -v a="${after[$1]}" -v b="${before[$1]}" 'BEGIN { split(a, x, " "); split(b, y, " "); printf "%.6f %d\n", x[1] - y[1], x[2] - y[2] }'; }
read -r idle idle_wakes < <(used 0)
read -r walking walking_wakes < <(used 1)
read -r timer timer_wakes < <(used 2)
share=$(awk -v a="$idle" -v b="$walking" 'BEGIN { printf "%.3f", 100 * a / b }')
echo "1. idle: 10,000 left-over files in 1,000 folders, ${seconds} s with nothing arriving (processor time)"
printf '   watching                 %.4f s  (woke %d times)\n' "$idle" "$idle_wakes"
printf '   walking mode             %.4f s  (woke %d times)\n' "$walking" "$walking_wakes"
printf '   the one-second timer     %.4f s  (woke %d times)\n' "$timer" "$timer_wakes"
printf '   watching / walking mode: %s %% (at most 1 %%)\n' "$share"
if grep -q 'cannot be watched' "$work/watching.log"; then
  echo "   the watch could not watch the tree:" >&2
  grep 'cannot be watched' "$work/watching.log" >&2
  status=1
fi

# 2. Latency
mkdir -p "$work/Drop"
as latency "$sorvanto" settings "CheckDir=$work/Drop" "ProcessedDir=$work/Filed" >/dev/null
mapfile -t latencies < <(as latency $tool latency "$sorvanto" "$work/Drop" "$fixture" 100)
if printf '%s\n' "${latencies[@]}" | grep -q missing; then
  echo "2. latency: files not moved within a minute:" >&2
  printf '%s\n' "${latencies[@]}" | grep missing | head >&2
  status=1
else
  worst=$(printf '%s\n' "${latencies[@]}" | awk '{ print $1 }' | sort -g | tail -1)
  typical=$($tool median $(printf '%s\n' "${latencies[@]}" | awk '{ print $1 }'))
  after=$(printf '%s\n' "${latencies[@]}" | awk '{ print $2 }' | sort -g | tail -1)
  echo "2. latency: 100 small MP3 files dropped at once, from each file's last write to its move"
  printf '   median %.3f s, longest %.3f s (at most 3 s + 1.5 s)\n' "$typical" "$worst"
  printf '   of which after the second the settle rule lets the file go: at most %.3f s\n' "$after"
  printf '   (the wait for the next tick, up to a second, and the filing of the files before it)\n'
  awk -v w="$worst" 'BEGIN { exit !(w > 4.5) }' && status=1
fi

# 3. One walk
as walk "$sorvanto" settings "CheckDir=$work/In" "ProcessedDir=$work/Out-walk" MoveRestFiles=0 >/dev/null
as walk "$walk_bench" walks "$rounds" >"$work/walk.txt" 2>"$work/walk.err"
as walk "$walk_bench" idle 10000 >>"$work/walk.txt" 2>>"$work/walk.err"
read -r _ walking_w walking_c < <(grep '^walking ' "$work/walk.txt")
read -r _ watched_w watched_c < <(grep '^watching ' "$work/walk.txt")
read -r _ _ tick_c < <(grep '^idle ' "$work/walk.txt")
find_w=() find_c=()
for ((r = 0; r < rounds; r++)); do
  read -r w c _ < <($tool run find "$work/In" -type f -printf '%T@ %s\n')
  find_w+=("$w") find_c+=("$c")
done
fw=$($tool median "${find_w[@]}")
fc=$($tool median "${find_c[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "3. one walk of the tree of 1. (medians of $rounds; processor / wall time)"
printf '   find -type f -printf        %.4f / %.4f s\n' "$fc" "$fw"
printf '   walk, walking mode          %.4f / %.4f s  = %s x find (at most 2)\n' "$walking_c" "$walking_w" "$(ratio "$walking_c" "$fc")"
printf '   walk after a change         %.4f / %.4f s  = %s x find (at most 2)\n' "$watched_c" "$watched_w" "$(ratio "$watched_c" "$fc")"
printf '   an idle tick                %.7f s  = %s %% of a walk\n' "$tick_c" \
  "$(awk -v a="$tick_c" -v b="$walking_c" 'BEGIN { printf "%.3f", 100 * a / b }')"
over "$walking_c" "$fc" 2 && status=1
over "$watched_c" "$fc" 2 && status=1

# The idle target of 1., with its floor: the timer's wakeups.
if over "$idle" "$walking" 0.01; then
  if ((idle_wakes <= timer_wakes + 1)) && ! over "$tick_c" "$walking_c" 0.01; then
    echo "1. idle: over 1 % of the walking mode by the one-second timer's own cost: the watch woke" \
      "$idle_wakes times to the timer alone's $timer_wakes, and an idle tick costs under 1 % of a walk"
  else
    echo "1. idle: the watch costs more than 1 % of the walking mode" >&2
    status=1
  fi
fi
exit $status
