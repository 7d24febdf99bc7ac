#!/usr/bin/env bash
# The main window against the headless watch: one watch pass over the same
# incoming tree of small real MP3 files dropped at once (the tree of the
# disposition benchmark: half tagged, half named "NN - Artist - Title.mp3", in
# 50 artist folders; Check4Errors and FixID3Data on), made by the window
# (window_once, the window started, one tick, closed; QT_QPA_PLATFORM=offscreen
# unless a display is given) and by `sorvanto watch --once`, each on a fresh
# copy of the tree in the same run on the same disk, in turns, over several
# rounds. Both include starting the program.
#
#   bench/window/window.sh [build folder] [files] [rounds]
#
# Prints every time, the median of each and their ratio, and the window's
# memory after start-up and at its peak; exits 1 when the window takes more
# than 1.2 times the headless time, or its peak is more than 20 MB above what
# it had after start-up.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
count=${2:-10000}
rounds=${3:-3}
program=$build/src/cli/sorvanto
window=$build/bench/window/window_once
time_limit=1.20
memory_limit_kb=$((20 * 1024))
python=/usr/bin/python3 # Debian's, with mutagen
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-window.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
[[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] || export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"
# Both find the clean-up lists in the settings folder.
mkdir -p "$work/config/Kelmor"
cp "$top/data/RemoveList.txt" "$top/data/ToFixNames.txt" "$work/config/Kelmor/"

now() { date +%s.%N; }
# pass window|headless: one pass over a fresh copy of the tree; sets pass_s
# (wall seconds) and pass_out (what the program printed).
pass() {
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run"
  cp -a "$work/base" "$work/run/In"
  "$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Check4Errors=1 FixID3Data=1 >/dev/null
  sync
  local start
  start=$(now)
  if [[ $1 == window ]]; then
    pass_out=$("$window" 2>"$work/window.err")
  else
    "$program" watch --once >/dev/null
    pass_out=
  fi
  pass_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
  local filed
  filed=$(find "$work/run/Out" -type f -name '*.mp3' | wc -l)
  if [[ $filed -ne $count || -n $(find "$work/run/In" -type f -print -quit) ]]; then
    echo "the $1 pass filed $filed of $count files" >&2
    [[ $1 == window ]] && cat "$work/window.err" >&2
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
window_times=()
headless_times=()
start_kb=0
peak_kb=0
rows=0
for ((round = 1; round <= rounds; ++round)); do
  pass headless
  headless_times+=("$pass_s")
  pass window
  window_times+=("$pass_s")
  read -r _ round_start _ round_peak _ rows <<<"$pass_out"
  # The worst round counts.
  if ((round_peak - round_start > peak_kb - start_kb)); then
    start_kb=$round_start
    peak_kb=$round_peak
  fi
  printf 'round %d: headless %8.3f s   window %8.3f s   window memory: %s KiB after start-up, peak %s KiB\n' \
    "$round" "${headless_times[-1]}" "${window_times[-1]}" "$round_start" "$round_peak"
done

headless_s=$(median "${headless_times[@]}")
window_s=$(median "${window_times[@]}")
ratio=$(awk -v w="$window_s" -v h="$headless_s" 'BEGIN { printf "%.2f", w / h }')
grown_kb=$((peak_kb - start_kb))
per_file() { awk -v t="$1" -v n="$count" 'BEGIN { printf "%.3f ms/file", t * 1000 / n }'; }
printf 'files: %d small MP3 files dropped at once, %d rounds, medians:\n' "$count" "$rounds"
printf 'sorvanto watch --once: %8.3f s  %s\n' "$headless_s" "$(per_file "$headless_s")"
printf 'the window:            %8.3f s  %s  (%d log rows at the end)\n' "$window_s" "$(per_file "$window_s")" "$rows"
printf 'window / headless:     %8s (at most %s)\n' "$ratio" "$time_limit"
printf 'window memory:         %d KiB after start-up, peak %d KiB: %d KiB more (at most %d)\n' \
  "$start_kb" "$peak_kb" "$grown_kb" "$memory_limit_kb"
failed=0
awk -v r="$ratio" -v l="$time_limit" 'BEGIN { exit !(r <= l) }' || failed=1
((grown_kb <= memory_limit_kb)) || failed=1
exit "$failed"
