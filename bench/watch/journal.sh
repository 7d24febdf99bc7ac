#!/usr/bin/env bash
# What the journal of changes costs the watch: one watch pass over 1,000 small
# real MP3 files (the tree of the disposition benchmark: half tagged, half named
# "NN - Artist - Title.mp3", in 50 artist folders; Check4Errors and FixID3Data
# on, so that every file gets its tags repaired, and CreateUndoFile on), with the
# journal and without it (SORVANTO_NO_JOURNAL=1), each on a fresh copy of the
# same tree on the same disk, in turns, over several rounds. Both include
# starting the program.
#
#   bench/watch/journal.sh [build folder or path/to/sorvanto] [files] [rounds]
#
# Prints every time, the median of each, the ratio of each pair and their
# median, and what the journal wrote; exits 1 when the journal adds more than
# 10 % to the pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
count=${2:-1000}
rounds=${3:-9}
limit=1.10
python=/usr/bin/python3 # Debian's, with mutagen
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-journal.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
"$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"

now() { date +%s.%N; }
# pass on|off: one watch pass over a fresh copy of the tree; prints its wall time.
pass() {
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run"
  cp -a "$work/base" "$work/run/In"
  "$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Check4Errors=1 FixID3Data=1 \
    CreateUndoFile=1 >/dev/null
  sync
  local start end
  start=$(now)
  if [[ $1 == off ]]; then
    SORVANTO_NO_JOURNAL=1 "$program" watch --once >/dev/null
  else
    "$program" watch --once >/dev/null
  fi
  end=$(now)
  if [[ -n $(find "$work/run/In" -type f -print -quit) ]]; then
    echo "the pass ($1) left files in the incoming folder" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each round is a pair of passes, one right after the other, the order turned
# every round; the ratio is the median of the pairs' ratios, so that a spell of
# load from elsewhere weighs on both of a pair.
off=()
on=()
ratios=()
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    a=$(pass off)
    b=$(pass on)
  else
    b=$(pass on)
    a=$(pass off)
  fi
  off+=("$a")
  on+=("$b")
  ratios+=("$(awk -v x="$b" -v y="$a" 'BEGIN { printf "%.3f", x / y }')")
done
journal=$work/state/Kelmor/Sorvanto
records=$(wc -l <"$journal/journal.jsonl")
tags=$(find "$journal/tags" -type f | wc -l)
bytes=$(du -sb "$journal" | cut -f1)

off_s=$(median "${off[@]}")
on_s=$(median "${on[@]}")
ratio=$(median "${ratios[@]}")
printf 'files: %d small MP3 files, %d rounds, each pass on a fresh copy\n' "$count" "$rounds"
printf 'without journal: %s s   (median %.3f s)\n' "${off[*]}" "$off_s"
printf 'with journal:    %s s   (median %.3f s)\n' "${on[*]}" "$on_s"
printf 'ratio per pair:  %s\n' "${ratios[*]}"
printf 'ratio:           %s (median of the pairs; at most %s)\n' "$ratio" "$limit"
printf 'the journal of one pass: %d records, %d stored tags, %d bytes\n' "$records" "$tags" "$bytes"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'
