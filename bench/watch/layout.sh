#!/usr/bin/env bash
# What the library layout costs the watch: one watch pass over 1,000 small real
# MP3 files (the tree of the disposition benchmark: half tagged, half named
# "NN - Artist - Title.mp3", in 50 artist folders; Check4Errors and FixID3Data
# on, so that every file gets its tags repaired) filed into the Artist/Album
# layout (LibraryLayout "%ALBUMARTIST%/%ALBUM%", FileNaming "%TRACK% - %TITLE%":
# each folder's songs analysed before any is filed, the album artist written)
# and into the default layout (the incoming folders kept), each on a fresh copy
# of the same tree on the same disk, in turns, over several rounds. Both include
# starting the program.
#
#   bench/watch/layout.sh [build folder or path/to/sorvanto] [files] [rounds]
#
# Prints every time, the median of each, the ratio of each pair and their
# median; exits 1 when the layout adds more than 10 % to the pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
count=${2:-1000}
rounds=${3:-7}
limit=1.10
python=/usr/bin/python3 # Debian's, with mutagen
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-layout.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
"$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"

now() { date +%s.%N; }
# pass default|library: one watch pass over a fresh copy of the tree; prints its wall time.
pass() {
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run"
  cp -a "$work/base" "$work/run/In"
  if [[ $1 == library ]]; then
    "$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Check4Errors=1 FixID3Data=1 \
      "LibraryLayout=%ALBUMARTIST%/%ALBUM%" "FileNaming=%TRACK% - %TITLE%" >/dev/null
  else
    "$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Check4Errors=1 FixID3Data=1 \
      "LibraryLayout=" "FileNaming=%ARTIST% - %TITLE%" >/dev/null
  fi
  sync
  local start end
  start=$(now)
  "$program" watch --once >/dev/null
  end=$(now)
  local filed
  filed=$(find "$work/run/Out" -type f -name '*.mp3' | wc -l)
  if [[ -n $(find "$work/run/In" -type f -print -quit) || $filed -ne $count ]]; then
    echo "the pass ($1) filed $filed of $count files" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each round is a pair of passes, one right after the other, the order turned
# every round; the ratio is the median of the pairs' ratios, so that a spell of
# load from elsewhere weighs on both of a pair.
default=()
library=()
ratios=()
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    a=$(pass default)
    b=$(pass library)
  else
    b=$(pass library)
    a=$(pass default)
  fi
  default+=("$a")
  library+=("$b")
  ratios+=("$(awk -v x="$b" -v y="$a" 'BEGIN { printf "%.3f", x / y }')")
done
folders=$(find "$work/run/Out" -mindepth 2 -type d | wc -l)

default_s=$(median "${default[@]}")
library_s=$(median "${library[@]}")
ratio=$(median "${ratios[@]}")
printf 'files: %d small MP3 files, %d rounds, each pass on a fresh copy\n' "$count" "$rounds"
printf 'default layout:      %s s   (median %.3f s)\n' "${default[*]}" "$default_s"
printf 'Artist/Album layout: %s s   (median %.3f s)\n' "${library[*]}" "$library_s"
printf 'ratio per pair:      %s\n' "${ratios[*]}"
printf 'ratio:               %s (median of the pairs; at most %s)\n' "$ratio" "$limit"
printf 'the last pass filed into %d album folders\n' "$folders"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'
