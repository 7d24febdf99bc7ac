#!/usr/bin/env bash
# One watch pass over an incoming tree of 1,000 small real MP3 files (half tagged,
# half named "NN - Artist - Title.mp3", in 50 artist folders; Check4Errors and
# FixID3Data on), against beets (`beet import -A -q`, moving the files) on a copy
# of the same tree, in the same run on the same disk. Both include starting the
# program.
#
#   bench/watch/disposition.sh [build folder or path/to/sorvanto] [files]
#
# Prints both times, the ratio of the throughputs, where Sorvanto's time goes and
# the peak memory of each; exits 1 when Sorvanto is not at least 10 times as fast.
#
# Where the time goes comes from further passes over fresh copies of the tree:
#   frame check          `sorvanto check` of every file
#   analysis             a dry run (`watch --once --dry-run`: analysis and frame
#                        check, nothing written) less the frame check
#   moves                a pass over files that are already filed once (nothing
#                        left to write) less the dry run
#   tag writes           the full pass less that one; of which syncs: the time
#                        the full pass spends in fsync, fdatasync and syncfs
#                        (strace -w, on one more copy)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
count=${2:-1000}
python=/usr/bin/python3 # Debian's, with mutagen
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state BEETSDIR=$work/beets
"$python" "$top/bench/watch/make_incoming.py" "$top/tests/fixtures/mpeg/cbr128_plain.mp3" "$work/base" "$count"

now() { date +%s.%N; }
elapsed() { awk -v a="$2" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
# timed NAME COMMAND...: the wall time in $NAME_s, the peak memory (KiB) in $NAME_kb.
timed() {
  local name=$1
  shift
  local start
  start=$(now)
  /usr/bin/time -f %M -o "$work/$name.mem" "$@" >"$work/$name.out" 2>"$work/$name.err"
  printf -v "${name}_s" '%s' "$(elapsed "$start" "$(now)")"
  printf -v "${name}_kb" '%s' "$(tail -1 "$work/$name.mem")"
}
# fresh NAME: a copy of the tree in $work/NAME/In, with the settings pointing at it.
fresh() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  cp -a "$work/base" "$work/$1/In"
  "$program" settings "CheckDir=$work/$1/In" "ProcessedDir=$work/$1/Out" Check4Errors=1 FixID3Data=1 >/dev/null
}
filed() { find "$1" -type f -name '*.mp3' | wc -l; }

# beets, as-is (no lookups), moving every file into its library folder
mkdir -p "$work/beets" "$work/beetsrun"
cp -a "$work/base" "$work/beetsrun/In"
cat >"$work/beets/config.yaml" <<EOF
directory: $work/beetsrun/Library
library: $work/beets/library.db
plugins: []
import:
  move: yes
EOF
timed beets beet import -A -q "$work/beetsrun/In"
if [[ $(filed "$work/beetsrun/Library") -ne $count ]]; then
  echo "beets filed $(filed "$work/beetsrun/Library") of $count files" >&2
  exit 1
fi

# Sorvanto, the pass that counts
fresh full
timed full "$program" watch --once
if [[ $(filed "$work/full/Out") -ne $count || -n $(find "$work/full/In" -mindepth 1 -print -quit) ]]; then
  echo "the watch filed $(filed "$work/full/Out") of $count files and left:" >&2
  find "$work/full/In" -mindepth 1 | head >&2
  exit 1
fi

# The passes that show where the time goes
fresh dry
timed dry "$program" watch --once --dry-run
fresh check
mapfile -d '' files < <(find "$work/check/In" -type f -name '*.mp3' -print0)
timed check "$program" check "${files[@]}"
rm -rf "$work/again"
mkdir -p "$work/again"
cp -a "$work/full/Out" "$work/again/In"
find "$work/again/In" -type f -exec touch -d '1 minute ago' {} +
"$program" settings "CheckDir=$work/again/In" "ProcessedDir=$work/again/Out" Check4Errors=1 FixID3Data=1 >/dev/null
timed again "$program" watch --once
syncs_s=n/a
if command -v strace >/dev/null; then
  fresh traced
  strace -f -w -c -e trace=fsync,fdatasync,syncfs -o "$work/strace.txt" "$program" watch --once >/dev/null
  syncs_s=$(awk '$NF == "total" { printf "%.3f", $2 }' "$work/strace.txt")
fi

ratio=$(awk -v b="$beets_s" -v s="$full_s" 'BEGIN { printf "%.2f", b / s }')
per_file() { awk -v t="$1" -v n="$count" 'BEGIN { printf "%.3f ms/file", t * 1000 / n }'; }
diff_s() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.3f", d }'; }
printf 'files: %d small MP3 files (%s bytes each), half tagged\n' "$count" "$(stat -c %s "$top/tests/fixtures/mpeg/cbr128_plain.mp3")"
printf 'beets import -A:   %8.3f s  %s  peak %s KiB\n' "$beets_s" "$(per_file "$beets_s")" "$beets_kb"
printf 'sorvanto watch:    %8.3f s  %s  peak %s KiB\n' "$full_s" "$(per_file "$full_s")" "$full_kb"
printf 'throughput ratio:  %8s (at least 10)\n' "$ratio"
echo 'where the time of the watch goes:'
printf '  frame check      %8.3f s  (sorvanto check of every file)\n' "$check_s"
printf '  analysis         %8.3f s  (dry run %.3f s less the frame check)\n' "$(diff_s "$dry_s" "$check_s")" "$dry_s"
printf '  moves            %8.3f s  (a pass with nothing to write, %.3f s, less the dry run)\n' "$(diff_s "$again_s" "$dry_s")" "$again_s"
printf '  tag writes       %8.3f s  (the full pass less that one)\n' "$(diff_s "$full_s" "$again_s")"
printf '    of which syncs %8s s  (fsync, fdatasync, syncfs)\n' "$syncs_s"
printf 'peak memory: watch %s KiB, dry run %s KiB, check %s KiB\n' "$full_kb" "$dry_kb" "$check_kb"
awk -v r="$ratio" 'BEGIN { exit !(r >= 10) }'
