#!/usr/bin/env bash
# One watch pass with Duplicates=better over 1,000 distinct songs of 15 to 28
# seconds (MP3, 128 kbit/s), into a library that already holds 200 of the same
# songs (100 at 96 kbit/s, which the newcomers replace, and 100 at 192 kbit/s,
# which send the newcomers into "Deleted"), its sound index made beforehand;
# against beets (`beet import -A -q`, moving the files) of the same files into a
# beets library that holds the same 200 songs. Both are whole processes,
# started afresh on fresh copies; the runs are paired and interleaved.
#
#   bench/watch/duplicates.sh [build folder or path/to/sorvanto] [files] [runs]
#
# Prints each pair's times and the median of the ratios; exits 1 when Sorvanto
# is not at least 5 times as fast.
#
# The songs are cheap to make: 48 clips of 2.5 s (two voices of changing notes,
# each clip its own), encoded once at each bit rate; a song is a sequence of
# clips of its own (MP3 frames joined).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$top/build}
[[ -d "$program" ]] && program=$program/src/cli/sorvanto
count=${2:-1000}
runs=${3:-3}
library=$((count / 5)) # the songs the library holds already
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state BEETSDIR=$work/beets

# ---- the songs --------------------------------------------------------------
clips=48
mkdir -p "$work/clips" "$work/base/In" "$work/base/Library"
clip() { # c: the clip's own notes, encoded at each bit rate
  local c=$1 a=$((180 + ($1 * 37) % 400)) b=$((260 + ($1 * 53) % 300)) s=$((3 + $1 % 7)) r=$((2 + $1 % 5)) rate outputs=()
  local expr="0.4*sin(2*PI*t*$a*pow(2\,mod(floor(t*$((3 + c % 4)))*$s\,12)/12))+0.3*sin(2*PI*t*$b*pow(2\,mod(floor(t*$r)*$((c % 5 + 2))\,9)/12))"
  for rate in 96 128 192; do
    outputs+=(-ac 1 -c:a libmp3lame -b:a "${rate}k" -write_xing 0 -id3v2_version 0 -f mp3 "$work/clips/$c-$rate.mp3")
  done
  ffmpeg -v error -y -nostdin -f lavfi -i "aevalsrc=$expr:s=44100:d=2.5" "${outputs[@]}"
}
for ((c = 0; c < clips; c += 2)); do
  clip "$c" &
  clip $((c + 1))
  wait
done
# Song n: 6 to 11 clips drawn at random with the seed n, so that no two songs
# share more than a clip or two at any alignment.
song() { # n rate target
  local k parts=() length=$((6 + $1 % 6))
  RANDOM=$(($1 + 1))
  for ((k = 0; k < length; k++)); do parts+=("$work/clips/$((RANDOM % clips))-$2.mp3"); done
  cat "${parts[@]}" >"$3"
}
for ((n = 0; n < count; n++)); do
  song "$n" 128 "$work/base/In/Artist $n - Song $n.mp3"
  if ((n < library / 2)); then song "$n" 96 "$work/base/Library/Artist $n - Song $n.mp3"; fi
  if ((n >= library / 2 && n < library)); then song "$n" 192 "$work/base/Library/Artist $n - Song $n.mp3"; fi
done
find "$work/base" -type f -exec touch -d '1 minute ago' {} +

now() { date +%s.%N; }
elapsed() { awk -v a="$2" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The watch's library with its sound index made once (a pass over an empty
# incoming folder measures it); each run starts from a copy of both, at the
# same path (the index is named by the library's path, and knows its files by
# their size and time, which the copies keep).
"$program" settings "CheckDir=$work/run/In" "ProcessedDir=$work/run/Out" Duplicates=better >/dev/null
mkdir -p "$work/run/In"
cp -a "$work/base/Library" "$work/run/Out"
"$program" watch --once >"$work/index.out"
grep -q "Indexing the sound of the library: " "$work/index.out" || {
  echo "the library was not indexed:" >&2
  cat "$work/index.out" >&2
  exit 1
}
cp -a "$work/state" "$work/state-base"

# beets' library with the same songs imported first.
mkdir -p "$work/beets-base/beets"
cat >"$work/beets-base/beets/config.yaml" <<EOF
directory: $work/beetsrun/Library
library: $work/beetsrun/beets/library.db
plugins: []
import:
  move: yes
EOF

sorvanto_run() { # the timed pass; its time in $sorvanto_s
  rm -rf "$work/run" "$work/state"
  mkdir -p "$work/run"
  cp -a "$work/base/In" "$work/run/In"
  cp -a "$work/base/Library" "$work/run/Out"
  cp -a "$work/state-base" "$work/state"
  local start
  start=$(now)
  "$program" watch --once >"$work/sorvanto.out" 2>&1
  sorvanto_s=$(elapsed "$start" "$(now)")
  settled=$(grep -cP '\tSame song as ' "$work/sorvanto.out" || true)
  filed=$(find "$work/run/Out" -path '*/Deleted' -prune -o -type f -name '*.mp3' -print | wc -l)
  if [[ -n $(find "$work/run/In" -type f -print -quit) ]]; then
    echo "the watch left files in the incoming folder:" >&2
    find "$work/run/In" -type f | head >&2
    exit 1
  fi
}

beets_run() { # the timed import; its time in $beets_s
  rm -rf "$work/beetsrun" "$work/beets"
  mkdir -p "$work/beetsrun/beets" "$work/beetsrun/Prior"
  cp -a "$work/beets-base/beets" "$work/beets"
  cp -a "$work/base/Library/." "$work/beetsrun/Prior/"
  beet import -A -q "$work/beetsrun/Prior" >/dev/null 2>&1
  cp -a "$work/base/In" "$work/beetsrun/In"
  local start
  start=$(now)
  beet import -A -q "$work/beetsrun/In" >"$work/beets.out" 2>&1
  beets_s=$(elapsed "$start" "$(now)")
}

ratios=()
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    sorvanto_run
    beets_run
  else
    beets_run
    sorvanto_run
  fi
  ratio=$(awk -v b="$beets_s" -v s="$sorvanto_s" 'BEGIN { printf "%.2f", b / s }')
  ratios+=("$ratio")
  printf 'run %d: sorvanto watch %7.3f s (%d files filed in all, %d duplicates settled), beet import %7.3f s, ratio %s\n' \
    "$i" "$sorvanto_s" "$filed" "$settled" "$beets_s" "$ratio"
done
ratio=$(median "${ratios[@]}")
printf 'files: %d songs of 15-28 s (MP3 128 kbit/s), the library holding %d of them\n' "$count" "$library"
printf 'median throughput ratio: %s (at least 5)\n' "$ratio"
awk -v r="$ratio" 'BEGIN { exit !(r >= 5) }'
