#!/usr/bin/env bash
# The disposition benchmark at scale: one watch pass over an incoming tree of
# 10,000 small real MP3 files (the tree of disposition.sh: half tagged, half
# named "NN - Artist - Title.mp3", in 50 artist folders; Check4Errors,
# FixID3Data and CreateUndoFile on, so that every untagged file gets its tags
# repaired and every folder its undo script), against beets (`beet import -A -q`,
# moving the files, a fresh library each time) on a fresh copy of the same tree,
# on the same disk, in the same run. Both are timed as whole processes, program
# start included (benchtool.py run), in pairs whose order alternates from round
# to round; one more pass, under `strace -f -c`, counts the system calls of the
# watch per file it filed.
#
#   bench/watch/disposition_calls.sh [build folder or path/to/sorvanto] [files] [rounds]
#
# files: 10,000 unless told; rounds: 3 unless told. Prints every time, the ratio
# of the throughputs of each pair and their median, and the system calls per
# filed file, in all and the most frequent ones; exits 1 when Sorvanto is not at
# least 30 times as fast as beets (the median of the pairs), when the watch
# makes more than 35 system calls per filed file, or when either leaves a file
# unfiled.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build-bench}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
count=${2:-10000}
rounds=${3:-3}
min_ratio=30
max_calls=35
python=/usr/bin/python3 # Debian's, with mutagen
tool="$python $top/bench/watch/benchtool.py"
for needed in "$program" /usr/bin/beet /usr/bin/strace; do
  if [[ ! -x $needed ]]; then
    echo "$needed is missing: build the program, and install beets and strace (scripts/deps.sh)" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-calls.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state BEETSDIR=$work/beets
"$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"

filed() { find "$1" -type f -name '*.mp3' 2>/dev/null | wc -l; }
# timed WHO ARGUMENT...: the command as a whole process; prints its wall time.
timed() {
  local wall cpu status
  read -r wall cpu status < <($tool run "${@:2}" 2>"$work/$1.err")
  if [[ $status -ne 0 ]]; then
    echo "$1 ended with status $status:" >&2
    tail -5 "$work/$1.err" >&2
    exit 1
  fi
  echo "$wall"
}

# beets: a fresh copy of the tree and a fresh library, every file moved into it.
beets_fresh() {
  rm -rf "$work/beets" "$work/beetsrun"
  mkdir -p "$work/beets" "$work/beetsrun"
  cp -a "$work/base" "$work/beetsrun/In"
  cat >"$work/beets/config.yaml" <<EOF
directory: $work/beetsrun/Library
library: $work/beets/library.db
plugins: []
import:
  move: yes
EOF
  sync
}
beets_round() {
  beets_fresh
  local s
  s=$(timed beets /usr/bin/beet import -A -q "$work/beetsrun/In")
  if [[ $(filed "$work/beetsrun/Library") -ne $count ]]; then
    echo "beets filed $(filed "$work/beetsrun/Library") of $count files" >&2
    exit 1
  fi
  echo "$s"
}

# Sorvanto: a fresh copy of the tree as the incoming folder, an empty journal.
sorvanto_fresh() {
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run"
  cp -a "$work/base" "$work/run/In"
  "$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Check4Errors=1 FixID3Data=1 \
    CreateUndoFile=1 >/dev/null
  sync
}
sorvanto_check() {
  if [[ $(filed "$work/run/Out") -ne $count || -n $(find "$work/run/In" -type f -print -quit) ]]; then
    echo "the watch filed $(filed "$work/run/Out") of $count files and left:" >&2
    find "$work/run/In" -type f | head >&2
    exit 1
  fi
}
sorvanto_round() {
  sorvanto_fresh
  local s
  s=$(timed sorvanto "$program" watch --once)
  sorvanto_check
  echo "$s"
}

beets=()
sorvanto=()
ratios=()
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2 == 1)); then
    b=$(beets_round)
    s=$(sorvanto_round)
  else
    s=$(sorvanto_round)
    b=$(beets_round)
  fi
  beets+=("$b")
  sorvanto+=("$s")
  ratios+=("$(awk -v b="$b" -v s="$s" 'BEGIN { printf "%.2f", b / s }')")
done
beets_s=$($tool median "${beets[@]}")
sorvanto_s=$($tool median "${sorvanto[@]}")
ratio=$($tool median "${ratios[@]}")

# The system calls of one more pass, every process and thread of it.
sorvanto_fresh
strace -f -c -o "$work/calls.txt" "$program" watch --once >/dev/null
sorvanto_check
calls() { awk -v name="$1" '$NF == name { print $4 }' "$work/calls.txt"; }
per_file() { awk -v a="${1:-0}" -v n="$count" 'BEGIN { printf "%.2f", a / n }'; }
per_file_all=$(per_file "$(calls total)")

per_ms() { awk -v t="$1" -v n="$count" 'BEGIN { printf "%.3f ms/file", t * 1000 / n }'; }
printf 'files: %d small MP3 files, half tagged; %d rounds, each on a fresh copy (whole processes)\n' "$count" "$rounds"
printf 'beets import -A:      %s s   (median %.3f s, %s)\n' "${beets[*]}" "$beets_s" "$(per_ms "$beets_s")"
printf 'sorvanto watch:       %s s   (median %.3f s, %s)\n' "${sorvanto[*]}" "$sorvanto_s" "$(per_ms "$sorvanto_s")"
printf 'ratio per pair:       %s\n' "${ratios[*]}"
printf 'throughput ratio:     %s (median of the pairs; at least %s)\n' "$ratio" "$min_ratio"
printf 'system calls per filed file: %s (at most %s); the most frequent:' "$per_file_all" "$max_calls"
while read -r name n; do
  printf ' %s %s' "$name" "$(per_file "$n")"
done < <(awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$work/calls.txt" | sort -k2 -n -r | head -8)
echo
awk -v r="$ratio" -v lr="$min_ratio" -v c="$per_file_all" -v lc="$max_calls" 'BEGIN { exit !(r >= lr && c <= lc) }'
