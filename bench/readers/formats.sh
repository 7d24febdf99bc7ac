#!/usr/bin/env bash
# The FLAC, Opus and MP4 readers against their peers, in the same run:
#
#   bash bench/readers/formats.sh [build folder] [rounds]
#
# 1. The stream facts and tags of 1,000 files of each kind (FLAC, Opus, M4A):
#    `readers_bench facts` (Sorvanto's readers) against a TagLib program that
#    reads the same tags and audio properties (readers_bench_taglib), each one
#    whole process given all 1,000 names (page cache warm; a first pass of each
#    is not timed). Limit: at most 1.0 x TagLib's time. `sorvanto analyse` (frame
#    check off) over the same files is timed too, for comparison (no limit: it
#    also takes names from file and folder names and judges quality).
# 2. `sorvanto check` of a 200 MB FLAC file against `flac -t -s` of the same
#    file (page cache warm). Limit: at most 1.0 x flac's time.
#
# The files are made in a temporary folder from generated sound (ffmpeg) by the
# encoders themselves (flac, opusenc, ffmpeg's AAC encoder), 2 seconds each, and
# tagged one by one by mutagen (title, artist, album, track, date, genre; half
# of them with a 35 KB JPEG cover); the large FLAC from 48 minutes of it. All are
# removed at the end. Every round runs every side, in turns of order; medians of
# `rounds` (7 unless told) are compared, each ratio the median of the ratios
# within the rounds. The limits judge wall time; the processor time (user and
# system) of each side is reported beside it, as a busy machine stretches it
# less. Exits 1 when a target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
rounds=${2:-7}
sorvanto=$build/src/cli/sorvanto
bench=$build/bench/readers/readers_bench
taglib=$build/bench/readers/readers_bench_taglib
runner=$build/bench/analyse/analyse_bench_run
python=/usr/bin/python3

for program in "$sorvanto" "$bench" "$taglib" "$runner"; do
  if [[ ! -x $program ]]; then
    echo "$program is missing: build it (TagLib's side needs libtag1-dev; scripts/deps.sh --bench)" >&2
    exit 1
  fi
done
for tool in ffmpeg flac opusenc; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/deps.sh --bench installs the peers)" >&2
    exit 1
  fi
done
if ! "$python" -c 'import mutagen' 2>/dev/null; then
  echo "$python with mutagen is needed to tag the files (scripts/deps.sh --bench)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data LC_ALL=C.UTF-8
mkdir -p "$HOME"
status=0

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }
judge() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then verdict=ok; else verdict=MISSED; status=1; fi
}
# Sound: a chord under soft pink noise, as music compresses (not as noise does).
sound() {
  ffmpeg -v error -f lavfi -i "sine=f=220:r=44100:d=$1" -f lavfi -i "sine=f=331:r=44100:d=$1" \
    -f lavfi -i "anoisesrc=d=$1:c=pink:r=44100:a=0.08:seed=$2" \
    -filter_complex "[2]asplit[n1][n2];[0][n1]amix[l];[1][n2]amix[r];[l][r]amerge=inputs=2" -c:a pcm_s16le -bitexact "${@:3}"
}

# ------------------------------------------------------------------ the files
echo "Making 1,000 files of each kind in $work"
sound 2 1 -f wav "$work/sound.wav"
ffmpeg -v error -f lavfi -i "testsrc=s=500x500" -frames:v 1 -q:v 3 "$work/cover.jpg"
flac -s -5 -o "$work/one.flac" "$work/sound.wav"
opusenc --quiet --bitrate 128 "$work/sound.wav" "$work/one.opus"
ffmpeg -v error -i "$work/sound.wav" -c:a aac -b:a 192k "$work/one.m4a"
for kind in flac opus m4a; do
  mkdir -p "$work/$kind"
  for ((i = 0; i < 1000; i++)); do cp "$work/one.$kind" "$work/$kind/$(printf 'song%04d' "$i").$kind"; done
done
"$python" - "$work" <<'PY'
import base64, os, sys
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus
work = sys.argv[1]
cover = open(os.path.join(work, "cover.jpg"), "rb").read()
picture = Picture()
picture.type, picture.mime, picture.data = 3, "image/jpeg", cover
for kind in ("flac", "opus", "m4a"):
    folder = os.path.join(work, kind)
    for i, name in enumerate(sorted(os.listdir(folder))):
        path = os.path.join(folder, name)
        texts = ("Song %d" % i, "Band %d" % (i // 10), "Album %d" % (i // 10), str(i % 10 + 1), str(1970 + i % 50), "Rock")
        if kind == "m4a":
            f = MP4(path)
            for key, value in zip(("\xa9nam", "\xa9ART", "\xa9alb"), texts):
                f[key] = [value]
            f["trkn"] = [(i % 10 + 1, 10)]
            f["\xa9day"], f["\xa9gen"] = [texts[4]], [texts[5]]
            if i % 2:
                f["covr"] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
        else:
            f = FLAC(path) if kind == "flac" else OggOpus(path)
            for key, value in zip(("title", "artist", "album", "tracknumber", "date", "genre"), texts):
                f[key] = [value]
            if i % 2:
                if kind == "flac":
                    f.add_picture(picture)
                else:
                    f["metadata_block_picture"] = [base64.b64encode(picture.write()).decode("ascii")]
        f.save()
PY

# ------------------------------------------------------- one untimed pass each
# Also the check that both sides read the same: every file, the same tags,
# sample rate, channels and play time (within 30 ms), bit rates within 25 %.
sides=(sorvanto taglib analyse)
command_of() {
  case $1 in
    sorvanto) echo "$bench facts" ;;
    taglib) echo "$taglib" ;;
    analyse) echo "$sorvanto analyse --set Check4Errors=0" ;;
  esac
}
declare -A files
for kind in flac opus m4a; do
  files[$kind]=$(find "$work/$kind" -name "*.$kind" | sort | tr '\n' ' ')
  for side in "${sides[@]}"; do
    # shellcheck disable=SC2046,SC2086
    if ! "$runner" "$work/$kind.$side.out" $(command_of "$side") ${files[$kind]} >/dev/null; then
      echo "the $side side failed on the $kind files" >&2
      exit 1
    fi
  done
  "$python" - "$work/$kind.sorvanto.out" "$work/$kind.taglib.out" <<'PY'
import sys
ours = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
theirs = [l.split("\t") for l in open(sys.argv[2], encoding="utf-8").read().splitlines()]
assert len(ours) == len(theirs) == 1000, (len(ours), len(theirs))
for a, b in zip(ours, theirs):
    assert a[:5] == b[:5] and a[6] == b[6] and a[10] == b[10], (a, b)  # name, title, artist, album, track; genre; channels
    assert a[1].startswith("Song ") and a[9] in ("44100", "48000") and b[9] in ("44100", "48000"), (a, b)
    assert abs(int(a[11]) - int(b[11])) <= 30, (a, b)
    assert abs(int(a[8]) - int(b[8])) <= 0.25 * int(b[8]) + 1, (a, b)
PY
done

# ------------------------------------------------------------------ the rounds
echo
echo "1. Stream facts and tags of 1,000 files of each kind (2 s each, half with a 35 KB cover), one process each, medians of $rounds"
printf '   %-6s %10s %10s %8s %-8s %16s\n' kind TagLib Sorvanto ratio "" "sorvanto analyse"
for kind in flac opus m4a; do
  declare -A seconds=() cpu=()
  ratios=() cpuRatios=()
  for ((r = 0; r < rounds; r++)); do
    order=("${sides[@]:r%3}" "${sides[@]:0:r%3}")
    declare -A now=() nowCpu=()
    for side in "${order[@]}"; do
      # shellcheck disable=SC2046,SC2086
      out=$("$runner" "$work/$kind.$side.out" $(command_of "$side") ${files[$kind]})
      now[$side]=$(field seconds "$out") nowCpu[$side]=$(field cpu_seconds "$out")
      seconds[$side]+="${now[$side]} "
      cpu[$side]+="${nowCpu[$side]} "
    done
    ratios+=("$(ratio "${now[sorvanto]}" "${now[taglib]}")")
    cpuRatios+=("$(ratio "${nowCpu[sorvanto]}" "${nowCpu[taglib]}")")
  done
  # shellcheck disable=SC2086
  t=$(median ${seconds[taglib]}) s=$(median ${seconds[sorvanto]}) a=$(median ${seconds[analyse]})
  rr=$(printf '%.2f' "$(median "${ratios[@]}")")
  judge "$rr" 1.0
  printf '   %-6s %9.4fs %9.4fs %8s %-8s %15.4fs\n' "$kind" "$t" "$s" "$rr" "$verdict" "$a"
  # shellcheck disable=SC2086
  printf '          processor time (user + system): TagLib %.4fs, Sorvanto %.4fs, ratio %.2f\n' \
    "$(median ${cpu[taglib]})" "$(median ${cpu[sorvanto]})" "$(median "${cpuRatios[@]}")"
  echo "          each round, TagLib: ${seconds[taglib]}"
  echo "          each round, Sorvanto: ${seconds[sorvanto]}"
done
echo "   limit: Sorvanto's readers at most 1.0 x TagLib; sorvanto analyse (frame check off) for comparison"
rm -rf "$work/flac" "$work/opus" "$work/m4a"
echo

# ------------------------------------------------------------------ 2
echo "2. sorvanto check of a 200 MB FLAC file against flac -t -s, medians of $rounds"
# 48 minutes of the sound at flac's default level: about 200 MB.
sound 2880 2 -f s16le - | flac -s -5 --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
  --sample-rate=44100 -o "$work/big.flac" -
bytes=$(stat -c %s "$work/big.flac")
cat "$work/big.flac" >/dev/null
if ! flac -t -s "$work/big.flac" || ! "$sorvanto" check "$work/big.flac" >"$work/check.out"; then
  echo "   the large file did not check clean" >&2
  tail -n 5 "$work/check.out" >&2
  exit 1
fi
checks=() flacs=() ratios=() checkCpu=() flacCpu=() cpuRatios=()
for ((r = 0; r < rounds; r++)); do
  if ((r % 2)); then
    f=$("$runner" "$work/flac.out" "$(command -v flac)" -t -s "$work/big.flac")
    c=$("$runner" "$work/check.out" "$sorvanto" check "$work/big.flac")
  else
    c=$("$runner" "$work/check.out" "$sorvanto" check "$work/big.flac")
    f=$("$runner" "$work/flac.out" "$(command -v flac)" -t -s "$work/big.flac")
  fi
  checks+=("$(field seconds "$c")") flacs+=("$(field seconds "$f")")
  checkCpu+=("$(field cpu_seconds "$c")") flacCpu+=("$(field cpu_seconds "$f")")
  ratios+=("$(ratio "${checks[r]}" "${flacs[r]}")") cpuRatios+=("$(ratio "${checkCpu[r]}" "${flacCpu[r]}")")
done
rr=$(printf '%.2f' "$(median "${ratios[@]}")")
judge "$rr" 1.0
printf '   %s bytes: flac -t -s %.3fs, sorvanto check %.3fs, ratio %s (at most 1.0): %s\n' "$bytes" \
  "$(median "${flacs[@]}")" "$(median "${checks[@]}")" "$rr" "$verdict"
printf '   processor time (user + system): flac %.3fs, sorvanto check %.3fs, ratio %.2f\n' "$(median "${flacCpu[@]}")" \
  "$(median "${checkCpu[@]}")" "$(median "${cpuRatios[@]}")"
echo "   each round, flac: ${flacs[*]}"
echo "   each round, sorvanto check: ${checks[*]}"
echo

if ((status == 0)); then echo "All FLAC, Opus and MP4 reader targets met."; else echo "A FLAC, Opus or MP4 reader target was MISSED."; fi
exit $status
