#!/usr/bin/env bash
# The stream readers on large files, against cat and mp3val in the same run:
#
#   bash bench/readers/run.sh <build folder>     (readers_bench built there, Release)
#
# 1. The frame check of a 200 MB MP3 (page cache warm), once without CRCs and
#    once with a CRC on every frame: at most 1.5 times the time of `cat FILE`
#    and at most a third of the time of `mp3val FILE`; the result is that of
#    the walk over one whole-file buffer.
# 2. The MPEG reader's search for the first frame behind a 1 MB ID3v2 tag that
#    holds no frame pair: at least a quarter of cat's throughput.
# 3. The Ogg and WMA readers read the same bytes from a 200 MB file as from a
#    2-second one, and take about the same time.
# 4. The peak memory of the 200 MB check is that of a check of a 16 KB file.
#
# The large files are made in a temporary folder from the committed fixtures
# (the MP3s by repeating whole fixture streams) and with ffmpeg and oggenc (the
# Ogg and WMA files), and removed at the end. Times are medians of
# READERS_BENCH_REPS runs (9 unless set). Exits 1 when a target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run.sh <build folder>}
bench=$(cd "$build" && pwd)/bench/readers/readers_bench
fixtures=$top/tests/fixtures
reps=${READERS_BENCH_REPS:-9}
inner=51  # repetitions inside one process for the short in-process reads

if [[ ! -x $bench ]]; then
  echo "no $bench: build the target readers_bench (a build with SORVANTO_BUILD_BENCH=ON)" >&2
  exit 1
fi
for tool in cat mp3val ffmpeg oggenc; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/deps.sh --bench installs the peers)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-readers.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# verdict VALUE OP LIMIT: prints "ok" or "MISSED" and notes a miss.
verdict() {
  if awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { exit !((op == "<=") ? v <= l : v >= l) }'; then
    echo ok
  else
    echo MISSED
    status=1
  fi
}
field() { awk -v n="$2" '{ print $n }' <<<"$1"; }

# repeat OUT FILE BYTES: OUT holds whole copies of FILE up to about BYTES.
repeat() {
  local out=$1 file=$2 bytes=$3
  local size copies
  size=$(stat -c %s "$file")
  copies=$(((bytes + size - 1) / size))
  cp "$file" "$out"
  while (($(stat -c %s "$out") < copies * size)); do cat "$out" "$out" >"$out.tmp" && mv "$out.tmp" "$out"; done
  head -c $((copies * size)) "$out" >"$out.tmp" && mv "$out.tmp" "$out"
}

echo "Stream readers, $(nproc) cores, medians of $reps runs ($inner inside one process for the short reads)"
echo

# ---------------------------------------------------------------- 1 and 4
big=$((200 * 1024 * 1024))
repeat "$work/plain.mp3" "$fixtures/mpeg/cbr128_plain.mp3" $big  # lame -b 128, no CRC
repeat "$work/crc.mp3" "$fixtures/mpeg/crc.mp3" $big             # lame -b 128 -p
cat "$work/plain.mp3" "$work/crc.mp3" >/dev/null                 # warm the page cache

echo "1. Frame check of a 200 MB MP3 against cat and mp3val"
printf '   %-16s %10s %10s %10s %10s %14s %17s\n' file bytes cat check mp3val "check/cat" "check/mp3val"
declare -A checkRss
for name in plain crc; do
  file=$work/$name.mp3
  expected=$([[ $name == crc ]] && echo -1 || echo 0)
  result=$("$bench" check "$file")
  if [[ $(field "$result" 1) != "$expected" ]]; then
    echo "   $name.mp3: check result $(field "$result" 1), expected $expected" >&2
    status=1
  fi
  same=$("$bench" verify "$file") || status=1
  cats=() checks=() vals=() toCat=() toVal=() rss=0
  for ((i = 0; i < reps; i++)); do
    cats+=("$(field "$("$bench" run cat "$file")" 1)")
    run=$("$bench" run "$bench" check "$file")
    checks+=("$(field "$run" 1)")
    rss=$(($(field "$run" 2) > rss ? $(field "$run" 2) : rss))
    vals+=("$(field "$("$bench" run mp3val "$file")" 1)")
    toCat+=("$(awk -v a="${checks[i]}" -v b="${cats[i]}" 'BEGIN { print a / b }')")
    toVal+=("$(awk -v a="${checks[i]}" -v b="${vals[i]}" 'BEGIN { print a / b }')")
  done
  checkRss[$name]=$rss
  c=$(median "${cats[@]}") k=$(median "${checks[@]}") v=$(median "${vals[@]}")
  # The ratios are taken within each round (the three runs follow each other
  # closely and meet the same load on a shared machine), then their median.
  rc=$(printf '%.2f' "$(median "${toCat[@]}")")
  rv=$(printf '%.2f' "$(median "${toVal[@]}")")
  printf '   %-16s %10d %9.3fs %9.3fs %9.3fs %5s %-8s %5s %-8s\n' "$name.mp3" "$(stat -c %s "$file")" "$c" "$k" "$v" \
    "$rc" "$(verdict "$rc" "<=" 1.5)" "$rv" "$(verdict "$rv" "<=" 0.3333)"
  printf '   %-16s result %s (expected %s); window walk and whole-file buffer: %s\n' "" "$(field "$result" 1)" \
    "$expected" "$(field "$same" 1)"
  [[ $(field "$same" 1) == same ]] || status=1
  [[ $name == plain ]] && catPlain=$c
done
echo "   times: medians; ratios: medians of the ratios within each round; limits: check/cat <= 1.50, check/mp3val <= 0.33"
rm -f "$work/crc.mp3"

# A damaged stream for the agreement of window and buffer: every damaged and
# varied fixture in turn (junk, zeroed bytes, bad CRCs, cut frames, Layer II,
# MPEG-2, random bytes), a large ID3v2 tag in front and an ID3v1 tag at the end.
mix=()
for f in cbr128_plain junk_inserted zeroed crc mpeg2_22k stray2 truncated layer2 vbr_noxing garbage badcrc mono \
  mpeg25_11k id3v1; do
  mix+=("$fixtures/mpeg/$f.mp3")
done
cat "${mix[@]}" >"$work/round.mp3"
{
  cat "$fixtures/mpeg/id3v2_big.mp3"
  for ((i = 0; i < 200; i++)); do cat "$work/round.mp3"; done
  cat "$fixtures/mpeg/id3v11.mp3"
} >"$work/damaged.mp3"
same=$("$bench" verify "$work/damaged.mp3") || status=1
checks=() cats=()
for ((i = 0; i < reps; i++)); do
  cats+=("$(field "$("$bench" run cat "$work/damaged.mp3")" 1)")
  checks+=("$(field "$("$bench" run "$bench" check "$work/damaged.mp3")" 1)")
done
printf '   damaged.mp3 (%d bytes): result %s, %s resynchronisations; window walk and whole-file buffer: %s\n' \
  "$(stat -c %s "$work/damaged.mp3")" "$(field "$same" 2)" "$(field "$same" 5)" "$(field "$same" 1)"
printf '   %-16s its check %.3fs, cat %.3fs (not a target)\n' "" "$(median "${checks[@]}")" "$(median "${cats[@]}")"
rm -f "$work/damaged.mp3" "$work/round.mp3"
echo

small=$(field "$("$bench" run "$bench" check "$fixtures/mpeg/crc.mp3")" 2)
echo "4. Peak memory of the check"
for name in plain crc; do
  limit=$((small + 4096))
  printf '   %-16s %6d KiB  (a 16 KB file: %d KiB; limit %d KiB) %s\n' "$name.mp3" "${checkRss[$name]}" "$small" "$limit" \
    "$(verdict "${checkRss[$name]}" "<=" "$limit")"
done
printf '   %-16s %6d KiB  (for comparison)\n' "mp3val" "$(field "$("$bench" run mp3val "$work/plain.mp3")" 2)"
echo

# ---------------------------------------------------------------- 2
echo "2. MPEG reader: search for the first frame behind a 1 MB ID3v2 tag"
catRate=$(awk -v b="$(stat -c %s "$work/plain.mp3")" -v t="$catPlain" 'BEGIN { print b / t }')
rm -f "$work/plain.mp3"
# A cover picture: a JPEG of noise from ffmpeg, about 1 MB.
ffmpeg -v error -f lavfi -i "nullsrc=s=1100x1100,geq=lum='random(1)*255':cb='random(2)*255':cr=128" \
  -frames:v 1 -q:v 1 "$work/cover.jpg"
printf '   %-36s %10s %10s %12s %10s\n' "tag payload" "tag bytes" time "throughput" "of cat"
for kind in nosync random jpeg; do
  payload=$kind label=$kind
  case $kind in
  nosync) label="random bytes without frame sync" ;;
  random) label="random bytes (false single headers)" ;;
  jpeg) payload=$work/cover.jpg label="JPEG picture (APIC)" ;;
  esac
  tagBytes=$("$bench" tag "$payload" $((1024 * 1024)) "$work/tag.bin")
  cat "$work/tag.bin" "$fixtures/mpeg/cbr128_plain.mp3" >"$work/search.mp3"
  times=()
  for ((i = 0; i < reps; i++)); do
    run=$("$bench" mpeg "$work/search.mp3" $inner)
    times+=("$(field "$run" 1)")
  done
  if [[ $(field "$run" 4) != "$tagBytes" ]]; then
    echo "   the first frame was found at $(field "$run" 4), not at $tagBytes" >&2
    status=1
  fi
  t=$(median "${times[@]}")
  share=$(awk -v b="$tagBytes" -v t="$t" -v c="$catRate" 'BEGIN { printf "%.2f", b / t / c }')
  printf '   %-36s %10d %8.3fms %8.0f MB/s %6s %s\n' "$label" "$tagBytes" "$(awk -v t="$t" 'BEGIN { print t * 1000 }')" \
    "$(awk -v b="$tagBytes" -v t="$t" 'BEGIN { print b / t / 1e6 }')" "$share" "$(verdict "$share" ">=" 0.25)"
done
printf '   cat: %.0f MB/s (200 MB, from part 1); limit: at least 0.25 of it\n' "$(awk -v c="$catRate" 'BEGIN { print c / 1e6 }')"
echo

# ---------------------------------------------------------------- 3
echo "3. Ogg and WMA readers on a 200 MB file and on a 2-second one"
ffmpeg -v error -f lavfi -i "anoisesrc=d=60:a=0.5:r=44100:seed=7" -ac 2 -bitexact "$work/noise.wav"
oggenc -Q -q 10 -t "Benchmark Title" -a "Benchmark Artist" -o "$work/noise.ogg" "$work/noise.wav"
# WMA at 192 kbit/s: the reader takes streams below 320 kbit/s.
ffmpeg -v error -i "$work/noise.wav" -c:a wmav2 -b:a 192k -metadata title="Benchmark Title" \
  -metadata artist="Benchmark Artist" "$work/noise.wma"
rm -f "$work/noise.wav"
# The long files are the minute of noise repeated by stream copy (new pages,
# page numbers and CRCs; one ASF data object), the short ones its first two
# seconds, made the same way. Short Ogg pages keep the last page within the
# reader's search reach at the end of the file.
for ext in ogg wma; do
  loops=$((big / $(stat -c %s "$work/noise.$ext")))
  opts=()
  [[ $ext == ogg ]] && opts=(-page_duration 20000)
  ffmpeg -v error -stream_loop "$loops" -i "$work/noise.$ext" -c copy "${opts[@]}" "$work/long.$ext"
  ffmpeg -v error -i "$work/noise.$ext" -c copy -t 2 "${opts[@]}" "$work/short.$ext"
  rm -f "$work/noise.$ext"
done
cat "$work/long.ogg" "$work/long.wma" >/dev/null
printf '   %-10s %10s %12s %10s  %s\n' file bytes "bytes read" time "what was read"
for ext in ogg wma; do
  for length in short long; do
    file=$work/$length.$ext
    times=()
    for ((i = 0; i < reps; i++)); do
      run=$("$bench" "$ext" "$file" $inner)
      times+=("$(field "$run" 1)")
    done
    read -r "${length}Bytes" <<<"$(field "$run" 2)"
    read -r "${length}Time" <<<"$(median "${times[@]}")"
    printf '   %-10s %10d %12d %8.1fus  %s\n' "$length.$ext" "$(stat -c %s "$file")" "$(field "$run" 2)" \
      "$(median "${times[@]}" | awk '{ print $1 * 1e6 }')" "$(cut -d' ' -f3- <<<"$run")"
    if ! grep -q '"Benchmark Title"' <<<"$run"; then
      echo "   $length.$ext: the title was not read" >&2
      status=1
    fi
  done
  byteLimit=$((shortBytes + 4096))
  timeLimit=$(awk -v t="$shortTime" 'BEGIN { print 3 * t + 0.0005 }')
  printf '   %-10s bytes read %d (limit %d: the short file'"'"'s + 4 KiB) %s; time %.1fus (limit %.1fus) %s\n' \
    "$ext" "$longBytes" "$byteLimit" "$(verdict "$longBytes" "<=" "$byteLimit")" \
    "$(awk -v t="$longTime" 'BEGIN { print t * 1e6 }')" "$(awk -v t="$timeLimit" 'BEGIN { print t * 1e6 }')" \
    "$(verdict "$longTime" "<=" "$timeLimit")"
  rm -f "$work/long.$ext"
done
echo

if ((status == 0)); then echo "All reader targets met."; else echo "A reader target was MISSED."; fi
exit $status
