#!/usr/bin/env bash
# What taking a run back costs against making it: one watch pass files N small
# real MP3 files (the tree of the disposition benchmark: half tagged, half named
# "NN - Artist - Title.mp3", in 50 artist folders; Check4Errors and FixID3Data
# on, so that every file gets its tags repaired, and CreateUndoFile on), then
# `sorvanto undo --last` takes that run back: every file moved back, its old tag
# put back, the undo scripts and the folders the pass made removed. Both are
# timed as whole processes (benchtool.py run), on a fresh copy of the same tree
# on the same disk each round.
#
#   bench/watch/undo.sh [build folder or path/to/sorvanto] [files] [rounds]
#
# files: 10,000 unless told; rounds: 3 unless told. Prints every time, the
# median of each, the ratio of each pair and their median, the system calls of
# each per file (strace -c, when there) and the memory each used at its
# highest; exits 1 when the undo takes more than 1.5 times the filing (wall
# time), or leaves a file in the processed folder or one missing from the
# incoming folder. The undo's memory must stay flat: its highest resident memory
# at most 30 MiB above that of undoing a run of 1,000 such files, measured in
# the same run (GNU time's %M; the limit is not checked without /usr/bin/time).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build-bench}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
count=${2:-10000}
rounds=${3:-3}
limit=1.5
python=/usr/bin/python3 # Debian's, with mutagen
tool="$python $top/bench/watch/benchtool.py"
if [[ ! -x $program ]]; then
  echo "$program is missing: build the program first" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-undo.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
"$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"

# fresh: a fresh copy of the tree as the incoming folder, an empty journal.
fresh() {
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run"
  cp -a "$work/base" "$work/run/In"
  "$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Check4Errors=1 FixID3Data=1 \
    CreateUndoFile=1 >/dev/null
  sync
}
# timed WHAT ARGUMENT...: the program as a whole process; prints its wall time.
timed() {
  local wall cpu status
  read -r wall cpu status < <($tool run "$program" "${@:2}")
  if [[ $status -ne 0 ]]; then
    echo "the $1 ended with status $status" >&2
    exit 1
  fi
  echo "$wall"
}
# check_filed / check_undone: where the files are after each.
check_filed() {
  if [[ -n $(find "$work/run/In" -type f -print -quit) ]]; then
    echo "the filing left files in the incoming folder" >&2
    exit 1
  fi
}
check_undone() {
  local back left
  back=$(find "$work/run/In" -type f | wc -l)
  left=$(find "$work/run/Out" -type f 2>/dev/null | wc -l)
  if [[ $back -ne $count || $left -ne 0 ]]; then
    echo "the undo put back $back of $count files and left $left files in the processed folder" >&2
    exit 1
  fi
}

filing=()
undo=()
ratios=()
for ((round = 1; round <= rounds; round++)); do
  fresh
  f=$(timed filing watch --once)
  check_filed
  sync
  u=$(timed undo undo --last)
  check_undone
  filing+=("$f")
  undo+=("$u")
  ratios+=("$(awk -v x="$u" -v y="$f" 'BEGIN { printf "%.3f", x / y }')")
done

filing_s=$($tool median "${filing[@]}")
undo_s=$($tool median "${undo[@]}")
ratio=$($tool median "${ratios[@]}")
printf 'files: %d small MP3 files, %d rounds, each on a fresh copy (whole processes)\n' "$count" "$rounds"
printf 'filing (watch --once): %s s   (median %.3f s)\n' "${filing[*]}" "$filing_s"
printf 'undo --last:           %s s   (median %.3f s)\n' "${undo[*]}" "$undo_s"
printf 'ratio per pair:        %s\n' "${ratios[*]}"
printf 'ratio:                 %.3f (median of the pairs; at most %s)\n' "$ratio" "$limit"

# The highest resident memory of each, in KiB (GNU time's %M), and of the undo
# of a run of 1,000 files for the flat limit.
memory_ok=1
memory_slack_kib=$((30 * 1024))
if [[ -x /usr/bin/time ]]; then
  fresh
  filing_kib=$(/usr/bin/time -f %M "$program" watch --once 2>&1 >/dev/null | tail -n 1)
  undo_kib=$(/usr/bin/time -f %M "$program" undo --last 2>&1 >/dev/null | tail -n 1)
  printf 'memory at its highest: filing %s KiB, undo %s KiB\n' "$filing_kib" "$undo_kib"
  small=1000
  rm -rf "$work/base"
  "$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$small"
  fresh
  "$program" watch --once >/dev/null
  small_kib=$(/usr/bin/time -f %M "$program" undo --last 2>&1 >/dev/null | tail -n 1)
  verdict=ok
  if ((undo_kib > small_kib + memory_slack_kib)); then
    verdict=MISSED
    memory_ok=0
  fi
  printf 'undo memory: %s KiB for %d files, %s KiB for %d (at most %d KiB more): %s\n' \
    "$undo_kib" "$count" "$small_kib" "$small" "$memory_slack_kib" "$verdict"
  rm -rf "$work/base"
  "$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"
fi

if command -v strace >/dev/null; then
  calls() { awk -v name="$2" '$NF == name { print $4 }' "$1"; }
  per_file() { awk -v a="${1:-0}" -v n="$count" 'BEGIN { printf "%.2f", a / n }'; }
  fresh
  strace -f -c -o "$work/filing.txt" "$program" watch --once >/dev/null
  strace -f -c -o "$work/undo.txt" "$program" undo --last >/dev/null
  for side in filing undo; do
    printf 'system calls per file, %-6s %s in all;' "$side:" "$(per_file "$(calls "$work/$side.txt" total)")"
    for name in fdatasync fsync renameat2 rename write newfstatat; do
      printf ' %s %s' "$name" "$(per_file "$(calls "$work/$side.txt" $name)")"
    done
    echo
  done
fi
awk -v r="$ratio" -v l="$limit" -v m="$memory_ok" 'BEGIN { exit !(r <= l && m == 1) }'
