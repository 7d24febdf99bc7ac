#!/usr/bin/env bash
# The rest-file move of a watch tick against the same moves made by one plain
# process, in the same run on the same disk:
#
#   bench/watch/rest_move.sh [build folder] [folders] [files-per-folder] [rounds]
#
# The tree: 10,000 left-over files in 1,000 folders (unless told), dated a minute
# back. The tick, as `sorvanto watch --once` makes it with MoveRestFiles on,
# walks the tree, moves every file into the same sub-folder of the processed
# folder and removes the emptied folders. The peer is watch_rename_loop (built
# in bench/watch): it lists the tree, makes every target folder first, calls
# rename(2) once per file and removes the emptied folders.
#
# The tick is timed inside the program (watch_tick_bench tick: the same tick,
# without the program's start), as shipped, with the journal of changes (each
# move written down before and after it is made), and without it
# (SORVANTO_NO_JOURNAL=1): the move's own cost. The loop is a whole process,
# less its time over an empty folder. `sorvanto watch --once` is timed whole
# beside them, less its own time over an empty folder, for scale. Each round
# (7 unless told) has a fresh copy of the tree for each, in an order that turns
# from round to round. Prints the medians, the ratios, and the system calls per
# file of `watch --once` (strace -c, when there, less those over an empty
# folder); exits 1 when the tick, with or without the journal, takes more than
# 1.2 times the loop (wall time).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
folders=${2:-1000}
per=${3:-10}
rounds=${4:-7}
limit=1.2
sorvanto=$build/src/cli/sorvanto
loop=$build/bench/watch/watch_rename_loop
tick_bench=$build/bench/watch/watch_tick_bench
tool="python3 $top/bench/watch/benchtool.py"
for program in "$sorvanto" "$loop" "$tick_bench"; do
  if [[ ! -x $program ]]; then
    echo "$program is missing: build the program and bench/watch (SORVANTO_BUILD_BENCH=ON)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
files=$((folders * per))
mkdir -p "$work/empty"

# settings IN OUT: the tick's settings.
settings() { "$sorvanto" settings "CheckDir=$1" "ProcessedDir=$2" MoveRestFiles=1 >/dev/null; }
# tick IN OUT [ENV...]: the tick moving the rest files of IN into OUT, timed
# inside the program; prints "WALL CPU".
tick() {
  settings "$1" "$2"
  env "${@:3}" "$tick_bench" tick 2>/dev/null | awk '$1 == "tick" { print $2, $3 }'
}
# whole IN OUT: `sorvanto watch --once` as a process; prints "WALL CPU".
whole() {
  settings "$1" "$2"
  local wall cpu status
  read -r wall cpu status < <($tool run "$sorvanto" watch --once)
  [[ $status -eq 0 ]] || { echo "the tick ended with status $status" >&2; exit 1; }
  echo "$wall $cpu"
}
# loop IN OUT: the peer as a process; prints "WALL CPU".
loop() {
  local wall cpu status
  read -r wall cpu status < <($tool run "$loop" "$1" "$2")
  [[ $status -eq 0 ]] || { echo "the loop ended with status $status" >&2; exit 1; }
  echo "$wall $cpu"
}
# check_moved IN OUT WHO: every file arrived and the incoming folder is empty.
check_moved() {
  local moved left
  moved=$(find "$2" -type f | wc -l)
  left=$(find "$1" -mindepth 1 | wc -l)
  if [[ $moved -ne $files || $left -ne 0 ]]; then
    echo "$3 moved $moved of $files files and left $left entries" >&2
    exit 1
  fi
}

declare -A wall cpu
record() { wall[$1]+="$2 " cpu[$1]+="$3 "; }
sides=(tick bare loop whole)
for ((r = 0; r < rounds; r++)); do
  rm -rf "$work/r"
  mkdir -p "$work/r/empty"
  for side in "${sides[@]}"; do $tool tree "$work/r/$side" "$folders" "$per"; done
  sync
  for ((k = 0; k < ${#sides[@]}; k++)); do
    side=${sides[(r + k) % ${#sides[@]}]}
    case $side in
      tick) read -r w c < <(tick "$work/r/tick" "$work/r/tick-out") ;;
      bare) read -r w c < <(tick "$work/r/bare" "$work/r/bare-out" SORVANTO_NO_JOURNAL=1) ;;
      loop)
        read -r w c < <(loop "$work/r/loop" "$work/r/loop-out")
        read -r w0 c0 < <(loop "$work/r/empty" "$work/r/empty-loop")
        record loop0 "$w0" "$c0"
        ;;
      whole)
        read -r w c < <(whole "$work/r/whole" "$work/r/whole-out")
        read -r w0 c0 < <(whole "$work/r/empty" "$work/r/empty-whole")
        record whole0 "$w0" "$c0"
        ;;
    esac
    check_moved "$work/r/$side" "$work/r/$side-out" "$side"
    record "$side" "$w" "$c"
  done
done

median() { $tool median $1; }
for key in tick bare loop loop0 whole whole0; do
  printf -v "${key}_w" '%s' "$(median "${wall[$key]}")"
  printf -v "${key}_c" '%s' "$(median "${cpu[$key]}")"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
loop_work_w=$(less "$loop_w" "$loop0_w") loop_work_c=$(less "$loop_c" "$loop0_c")
tick_ratio=$(ratio "$tick_w" "$loop_work_w")
bare_ratio=$(ratio "$bare_w" "$loop_work_w")

printf 'files: %d in %d folders, %d rounds (medians; wall / processor time, s)\n' "$files" "$folders" "$rounds"
printf '  the tick                        %.4f / %.4f\n' "$tick_w" "$tick_c"
printf '  the tick without the journal    %.4f / %.4f\n' "$bare_w" "$bare_c"
printf '  one-process loop                %.4f / %.4f   less its time over an empty folder (%.4f / %.4f)\n' \
  "$loop_work_w" "$loop_work_c" "$loop0_w" "$loop0_c"
printf '  watch --once                    %.4f / %.4f   less its time over an empty folder (%.4f / %.4f)\n' \
  "$(less "$whole_w" "$whole0_w")" "$(less "$whole_c" "$whole0_c")" "$whole0_w" "$whole0_c"
printf 'tick / loop:                      %s wall, %s processor (at most %s)\n' "$tick_ratio" "$(ratio "$tick_c" "$loop_work_c")" "$limit"
printf 'without the journal, tick / loop: %s wall, %s processor (at most %s)\n' "$bare_ratio" "$(ratio "$bare_c" "$loop_work_c")" "$limit"
printf 'watch --once / loop, both whole:  %s wall, %s processor\n' "$(ratio "$whole_w" "$loop_w")" "$(ratio "$whole_c" "$loop_c")"

if command -v strace >/dev/null; then
  calls() { awk -v name="$2" '$NF == name { print $4 }' "$1"; }
  per_file() { awk -v a="${1:-0}" -v b="${2:-0}" -v n="$files" 'BEGIN { printf "%.2f", (a - b) / n }'; }
  # traced NAME [ENV...]: the system calls of a tick over a fresh tree, less those over an empty folder.
  traced() {
    rm -rf "$work/r"
    $tool tree "$work/r/In" "$folders" "$per"
    "$sorvanto" settings "CheckDir=$work/r/In" "ProcessedDir=$work/r/Out" MoveRestFiles=1 >/dev/null
    env "${@:2}" strace -f -c -o "$work/strace.txt" "$sorvanto" watch --once >/dev/null
    "$sorvanto" settings "CheckDir=$work/empty" "ProcessedDir=$work/r/Out0" MoveRestFiles=1 >/dev/null
    env "${@:2}" strace -f -c -o "$work/strace0.txt" "$sorvanto" watch --once >/dev/null
    local name
    printf 'system calls per file, %s: %s in all;' "$1" "$(per_file "$(calls "$work/strace.txt" total)" "$(calls "$work/strace0.txt" total)")"
    for name in newfstatat renameat2 write getdents64; do
      printf ' %s %s' "$name" "$(per_file "$(calls "$work/strace.txt" $name)" "$(calls "$work/strace0.txt" $name)")"
    done
    echo
  }
  traced "the tick"
  traced "without the journal" SORVANTO_NO_JOURNAL=1
fi
awk -v r="$tick_ratio" -v b="$bare_ratio" -v l="$limit" 'BEGIN { exit !(r <= l && b <= l) }'
