#!/usr/bin/env bash
# `sorvanto analyse` over 1,000 small MP3s against a TagLib program that reads
# the tags and audio properties of the same files, in the same run:
#
#   bash bench/analyse/run.sh [build folder] [rounds]
#
# The files are copies of encoder-made fixtures: half a lame CBR file (1 s,
# 128 kbit/s, 16.7 KB), half variable bit rate files (ffmpeg's LAME without a
# Xing header, and lame with one), whose average is found from their frames or
# header. 500 with ID3v2.3 tags written by mutagen, 500 untagged and named
# "NN - Artist - Title.mp3" in 50 artist folders, so that half the names come
# from the tags and half from the file and folder names. Each side is one
# process given all 1,000 names (page cache warm; a first pass of each is not
# timed); Sorvanto runs with the frame check off (--set Check4Errors=0) and on.
# Every round runs the three sides, in turns of order; the medians of `rounds`
# (7 unless told) are compared:
#   check off: at most 1.0 x TagLib's time;  check on: at most 1.5 x.
# Peak memory (the child's ru_maxrss) of each side is reported. Settings come
# from an empty temporary home. Exits 1 when a target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
rounds=${2:-7}
sorvanto=$build/src/cli/sorvanto
runner=$build/bench/analyse/analyse_bench_run
taglib=$build/bench/analyse/analyse_bench_taglib
audio=$top/tests/fixtures/mpeg/cbr128_plain.mp3
vbr_noxing=$top/tests/fixtures/mpeg/vbr_ffmpeg_noxing.mp3
vbr_xing=$top/tests/fixtures/mpeg/vbr_xing.mp3
python=/usr/bin/python3

for program in "$sorvanto" "$runner" "$taglib"; do
  if [[ ! -x $program ]]; then
    echo "$program is missing: build it (TagLib's side needs libtag1-dev; scripts/deps.sh --bench)" >&2
    exit 1
  fi
done
if ! "$python" -c 'import mutagen' 2>/dev/null; then
  echo "$python with mutagen is needed to tag the files (scripts/deps.sh --bench)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-analyse-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data LC_ALL=C.UTF-8
mkdir -p "$HOME"

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }
status=0
judge() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then verdict=ok; else verdict=MISSED; status=1; fi
}

# ------------------------------------------------------------------ the files
echo "Making 1,000 MP3s in $work/music"
mkdir -p "$work/music/tagged"
for ((a = 1; a <= 50; a++)); do
  artist=$(printf 'Artist %02d' "$a")
  mkdir -p "$work/music/$artist"
  source=$audio
  ((a % 2 == 0)) && source=$vbr_noxing
  for ((n = 1; n <= 10; n++)); do
    cp "$source" "$work/music/$artist/$(printf '%02d' "$n") - $artist - Title $n.mp3"
  done
done
for ((i = 1; i <= 500; i++)); do
  source=$audio
  ((i % 2 == 0)) && source=$vbr_xing
  cp "$source" "$work/music/tagged/$(printf 'song%03d' "$i").mp3"
done
"$python" - "$work/music/tagged" <<'PY'
import os, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TYER
folder = sys.argv[1]
for i, name in enumerate(sorted(os.listdir(folder))):
    tag = ID3()
    tag.add(TIT2(encoding=0, text=["Song %d" % i]))
    tag.add(TPE1(encoding=0, text=["Band %d" % (i // 10)]))
    tag.add(TALB(encoding=0, text=["Album %d" % (i // 10)]))
    tag.add(TRCK(encoding=0, text=["%d/10" % (i % 10 + 1)]))
    tag.add(TYER(encoding=0, text=["%d" % (1970 + i % 50)]))
    tag.save(os.path.join(folder, name), v2_version=3)
PY
mapfile -t files < <(find "$work/music" -name '*.mp3' | sort)
if [[ ${#files[@]} -ne 1000 ]]; then
  echo "expected 1000 files, made ${#files[@]}" >&2
  exit 1
fi

# ------------------------------------------------------- one untimed pass each
# Also the check that both sides did the work: a record per file, no error, the
# names of the tagged half from the tags and of the other half from the names.
sides=(off on taglib)
command_of() {
  case $1 in
    off) echo "$sorvanto analyse --set Check4Errors=0" ;;
    on) echo "$sorvanto analyse --set Check4Errors=1" ;;
    taglib) echo "$taglib" ;;
  esac
}
for side in "${sides[@]}"; do
  # shellcheck disable=SC2046
  if ! "$runner" "$work/$side.out" $(command_of "$side") "${files[@]}" >/dev/null; then
    echo "the $side side failed on the first pass" >&2
    exit 1
  fi
done
"$python" - "$work" <<'PY'
import json, sys
work = sys.argv[1]
for side in ("off", "on"):
    records = [json.loads(line) for line in open("%s/%s.out" % (work, side), encoding="utf-8")]
    assert len(records) == 1000, (side, len(records))
    for r in records:
        assert r["ErrorText"] == "" and r["SampleRate"] == 44100, r
        if "/tagged/" in r["FilePath"]:
            assert r["Artist"].startswith("Band ") and r["Title"].startswith("Song "), r
        else:
            folder = r["FilePath"].split("/")[-2]
            assert r["Artist"] == folder and r["Title"].startswith("Title "), r
lines = open("%s/taglib.out" % work, encoding="utf-8").read().splitlines()
assert len(lines) == 1000 and all(line.split("\t")[9] == "44100" for line in lines), lines[:3]
PY

# ------------------------------------------------------------------ the rounds
declare -A seconds rss
for ((r = 0; r < rounds; r++)); do
  order=("${sides[@]:r%3}" "${sides[@]:0:r%3}")
  for side in "${order[@]}"; do
    # shellcheck disable=SC2046
    out=$("$runner" "$work/$side.out" $(command_of "$side") "${files[@]}")
    seconds[$side]+="$(field seconds "$out") "
    rss[$side]+="$(field peak_rss_kib "$out") "
  done
done

echo
echo "sorvanto analyse over 1,000 MP3s (500 tagged, 500 named), one process each, median of $rounds"
# shellcheck disable=SC2086
t=$(median ${seconds[taglib]})
# shellcheck disable=SC2086
printf '   %-28s %8.4f s  peak RSS %6s KiB\n' "TagLib (tags + properties)" "$t" "$(maximum ${rss[taglib]})"
for side in off on; do
  limit=$([[ $side == off ]] && echo 1.0 || echo 1.5)
  # shellcheck disable=SC2086
  s=$(median ${seconds[$side]})
  r=$(ratio "$s" "$t")
  judge "$r" "$limit"
  # shellcheck disable=SC2086
  printf '   %-28s %8.4f s  peak RSS %6s KiB  ratio %s (at most %s): %s\n' \
    "sorvanto, frame check $side" "$s" "$(maximum ${rss[$side]})" "$r" "$limit" "$verdict"
done
for side in "${sides[@]}"; do echo "   each round, $side: ${seconds[$side]}"; done
# For scale: what the program holds before it reads any file (Qt and the
# libraries it links), so that the growth due to the analysis shows.
base=$("$runner" "$work/version.out" "$sorvanto" --version)
echo "   for scale: sorvanto --version alone, peak RSS $(field peak_rss_kib "$base") KiB, $(field seconds "$base") s"
exit $status
