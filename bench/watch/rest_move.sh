#!/usr/bin/env bash
# One watch tick over 10,000 left-over files in 1,000 folders with MoveRestFiles
# on, against a plain mv of the same files (one `mv` per folder into the same
# sub-folder of the target, as a user would do it by hand), in the same run on
# the same disk. The tick includes starting the program, the walk, the moves and
# the removal of the 1,000 emptied folders.
#
#   bench/watch/rest_move.sh [build folder or path/to/sorvanto] [folders] [files-per-folder]
#
# Prints both times and their ratio; exits 1 when the tick costs more than twice
# the plain move.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
folders=${2:-1000}
per=${3:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

make_tree() {
  local root=$1
  mkdir -p "$root"
  for ((d = 0; d < folders; d++)); do
    mkdir -p "$root/album $d"
    for ((f = 0; f < per; f++)); do : >"$root/album $d/cover $f.jpg"; done
  done
  # Settled files: the watch leaves files younger than three seconds alone.
  find "$root" -type f -exec touch -d '1 minute ago' {} +
}

now() { date +%s.%N; }

# Sorvanto
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
make_tree "$work/In"
"$program" settings "CheckDir=$work/In" "ProcessedDir=$work/Out" MoveRestFiles=1 >/dev/null
start=$(now)
"$program" watch --once >/dev/null
tick=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
moved=$(find "$work/Out" -type f | wc -l)
left=$(find "$work/In" -mindepth 1 | wc -l)
if [[ $moved -ne $((folders * per)) || $left -ne 0 ]]; then
  echo "the tick moved $moved files and left $left entries" >&2
  exit 1
fi

# The plain move of the same files
make_tree "$work/In2"
start=$(now)
for ((d = 0; d < folders; d++)); do
  mkdir -p "$work/Out2/album $d"
  mv -n -t "$work/Out2/album $d" "$work/In2/album $d"/*
done
plain=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')

ratio=$(awk -v t="$tick" -v p="$plain" 'BEGIN { printf "%.2f", t / p }')
printf 'files: %d in %d folders\nsorvanto tick: %.3f s\nplain mv:      %.3f s\nratio:         %s (at most 2)\n' \
  $((folders * per)) "$folders" "$tick" "$plain" "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }'
