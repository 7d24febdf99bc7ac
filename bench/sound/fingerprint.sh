#!/usr/bin/env bash
# Recognising a newcomer by its sound, against Chromaprint's own fpcalc, in the
# same run:
#
#   bash bench/sound/fingerprint.sh [build folder] [rounds]
#
# A new 4-minute MP3 (LAME -V 2) of a song the library holds as FLAC:
# `sorvanto duplicates --file NEW LIBRARY` (the whole process: start, the
# library's sound index read and checked against the folder, the newcomer
# analysed with the frame check, its first 120 s decoded and printed, the
# print compared with the library's copy, the verdict printed) against
# `fpcalc -raw NEW` (decodes and prints the same 120 s, nothing more). The
# index is made once before the rounds (not timed); the page cache is warm.
# Every round runs both, in turns of order; the ratio is the median of the
# ratios within the rounds (`rounds`, 11 unless told). Limit: at most 1.10 x
# fpcalc's wall time; the processor time (user and system) of each side is
# reported beside it. Exits 1 when the target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
rounds=${2:-11}
sorvanto=$build/src/cli/sorvanto
runner=$build/bench/analyse/analyse_bench_run
limit=1.10

for program in "$sorvanto" "$runner"; do
  if [[ ! -x $program ]]; then
    echo "$program is missing: build it (scripts/bench.sh builds everything)" >&2
    exit 1
  fi
done
for tool in ffmpeg lame flac fpcalc; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/deps.sh --bench installs the peers)" >&2
    exit 1
  fi
done
fpcalc=$(command -v fpcalc)

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-sound.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state LC_ALL=C.UTF-8
mkdir -p "$HOME" "$work/library"

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }

# Four minutes of two voices of changing notes under soft noise.
echo "Making a 4-minute song in $work"
ffmpeg -v error -f lavfi \
  -i "aevalsrc=0.35*sin(2*PI*t*220*pow(2\,mod(floor(t*4)*7\,12)/12))+0.25*sin(2*PI*t*330*pow(2\,mod(floor(t*2.5)*5\,9)/12))*(1-mod(t*2.5\,1)):s=44100:d=240" \
  -f lavfi -i "anoisesrc=d=240:c=pink:r=44100:a=0.05:seed=3" \
  -filter_complex "[0][1]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo" -c:a pcm_s16le -bitexact "$work/song.wav"
lame --quiet -V 2 "$work/song.wav" "$work/new.mp3"
flac --silent -5 -o "$work/library/song.flac" "$work/song.wav"
rm "$work/song.wav"

# The index, once; and the check that the newcomer is recognised.
"$sorvanto" duplicates "$work/library" >/dev/null
"$sorvanto" duplicates --json --file "$work/new.mp3" "$work/library" >"$work/verdict.json"
if ! grep -q '"same_as"' "$work/verdict.json"; then
  echo "the newcomer was not recognised as the library's song:" >&2
  cat "$work/verdict.json" >&2
  exit 1
fi
"$fpcalc" -raw "$work/new.mp3" >/dev/null

ours=() theirs=() ratios=() oursCpu=() theirsCpu=() cpuRatios=()
for ((r = 0; r < rounds; r++)); do
  if ((r % 2)); then
    f=$("$runner" "$work/fpcalc.out" "$fpcalc" -raw "$work/new.mp3")
    s=$("$runner" "$work/sorvanto.out" "$sorvanto" duplicates --file "$work/new.mp3" "$work/library")
  else
    s=$("$runner" "$work/sorvanto.out" "$sorvanto" duplicates --file "$work/new.mp3" "$work/library")
    f=$("$runner" "$work/fpcalc.out" "$fpcalc" -raw "$work/new.mp3")
  fi
  ours+=("$(field seconds "$s")") theirs+=("$(field seconds "$f")")
  oursCpu+=("$(field cpu_seconds "$s")") theirsCpu+=("$(field cpu_seconds "$f")")
  ratios+=("$(ratio "${ours[r]}" "${theirs[r]}")") cpuRatios+=("$(ratio "${oursCpu[r]}" "${theirsCpu[r]}")")
done
rr=$(printf '%.2f' "$(median "${ratios[@]}")")
if awk -v v="$rr" -v l="$limit" 'BEGIN { exit !(v <= l) }'; then verdict=ok status=0; else verdict=MISSED status=1; fi
echo
echo "A 4-minute MP3 recognised against the library, medians of $rounds"
printf '   fpcalc -raw %.3fs, sorvanto duplicates --file %.3fs, ratio %s (at most %s): %s\n' \
  "$(median "${theirs[@]}")" "$(median "${ours[@]}")" "$rr" "$limit" "$verdict"
printf '   processor time (user + system): fpcalc %.3fs, sorvanto %.3fs, ratio %.2f\n' "$(median "${theirsCpu[@]}")" \
  "$(median "${oursCpu[@]}")" "$(median "${cpuRatios[@]}")"
echo "   each round, fpcalc: ${theirs[*]}"
echo "   each round, sorvanto: ${ours[*]}"
exit $status
