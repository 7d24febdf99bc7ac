#!/usr/bin/env bash
# The stream readers on large files, against cat and mp3val in the same run:
#
#   bash bench/readers/run.sh <build folder>     (readers_bench and sorvanto built there, Release)
#
# 1. The frame check of a 200 MB MP3 (page cache warm), once without CRCs and
#    once with a CRC on every frame, both as the library (readers_bench check)
#    and as the command people run (`sorvanto check`, a whole process): each at
#    most 1.10 times the time of `cat FILE` for the file without CRCs and 1.20
#    times for the one with CRCs; the result is that of the walk over one
#    whole-file buffer. `mp3val FILE` checks the same files, for comparison
#    (it reads the whole file into memory and checks no CRC unless one fails).
# 2. The MPEG reader's search for the first frame behind a 1 MB ID3v2 tag that
#    holds no frame pair: at least a quarter of cat's throughput.
# 3. The Ogg and WMA readers read the same bytes from a 200 MB file as from a
#    2-second one, and take about the same time.
# 4. The peak memory of the 200 MB check is that of a check of a 16 KB file.
#
# The large files are made in a temporary folder from the committed fixtures
# (the MP3s by repeating whole fixture streams) and with ffmpeg and oggenc (the
# Ogg and WMA files), and removed at the end. Every file a peer reads is written
# the same way, in 4 MiB writes: how a file was written changes how fast it is
# read back from the page cache. Times are medians of READERS_BENCH_REPS runs
# (9 unless set). Exits 1 when a target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run.sh <build folder>}
bench=$(cd "$build" && pwd)/bench/readers/readers_bench
sorvanto=$(cd "$build" && pwd)/src/cli/sorvanto
fixtures=$top/tests/fixtures
reps=${READERS_BENCH_REPS:-9}
inner=51  # repetitions inside one process for the short in-process reads

for program in "$bench" "$sorvanto"; do
  if [[ ! -x $program ]]; then
    echo "no $program: build the targets readers_bench and sorvanto (a build with SORVANTO_BUILD_BENCH=ON)" >&2
    exit 1
  fi
done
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
# judge VALUE OP LIMIT: sets verdict to "ok" or "MISSED" and notes a miss (in
# this shell: a verdict taken in a command substitution would lose the miss).
judge() {
  if awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { exit !((op == "<=") ? v <= l : v >= l) }'; then
    verdict=ok
  else
    verdict=MISSED
    status=1
  fi
}
field() { awk -v n="$2" '{ print $n }' <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
# write OUT: standard input into OUT in 4 MiB writes.
write() { dd of="$1" bs=4M iflag=fullblock status=none; }

# repeat OUT FILE BYTES: OUT holds whole copies of FILE up to about BYTES.
repeat() {
  local out=$1 file=$2 bytes=$3
  local size copies
  size=$(stat -c %s "$file")
  copies=$(((bytes + size - 1) / size))
  write "$out" <"$file"
  while (($(stat -c %s "$out") < copies * size)); do cat "$out" "$out" | write "$out.tmp" && mv "$out.tmp" "$out"; done
  head -c $((copies * size)) "$out" | write "$out.tmp" && mv "$out.tmp" "$out"
}

echo "Stream readers, $(nproc) cores, medians of $reps runs ($inner inside one process for the short reads)"
echo

# ---------------------------------------------------------------- 1 and 4
big=$((200 * 1024 * 1024))
repeat "$work/plain.mp3" "$fixtures/mpeg/cbr128_plain.mp3" $big  # lame -b 128, no CRC
repeat "$work/crc.mp3" "$fixtures/mpeg/crc.mp3" $big             # lame -b 128 -p
cat "$work/plain.mp3" "$work/crc.mp3" >/dev/null                 # warm the page cache

echo "1. Frame check of a 200 MB MP3 against cat and mp3val: the library and the sorvanto check command"
printf '   %-12s %-10s %10s %10s %10s %10s %14s %13s\n' file side bytes cat check mp3val "check/cat" "check/mp3val"
declare -A checkRss
for name in plain crc; do
  file=$work/$name.mp3
  expected=$([[ $name == crc ]] && echo -1 || echo 0)
  limit=$([[ $name == crc ]] && echo 1.20 || echo 1.10)
  result=$("$bench" check "$file")
  if [[ $(field "$result" 1) != "$expected" ]]; then
    echo "   $name.mp3: check result $(field "$result" 1), expected $expected" >&2
    status=1
  fi
  same=$("$bench" verify "$file") || status=1
  # The command says what the library found.
  closing=$([[ $name == crc ]] && echo "-- Crc Ok --" || echo "-- Ok --")
  if [[ $("$sorvanto" check "$file" | tail -n 1) != "$closing" ]]; then
    echo "   $name.mp3: sorvanto check does not end with \"$closing\"" >&2
    status=1
  fi
  cats=() checks=() commands=() vals=() libToCat=() libToVal=() cmdToCat=() cmdToVal=() rss=0
  for ((i = 0; i < reps; i++)); do
    # One round: the four runs follow each other closely and meet the same load
    # on a shared machine; the ratios are taken within the round.
    cats+=("$(field "$("$bench" run cat "$file")" 1)")
    run=$("$bench" run "$bench" check "$file")
    checks+=("$(field "$run" 1)")
    rss=$(($(field "$run" 2) > rss ? $(field "$run" 2) : rss))
    commands+=("$(field "$("$bench" run "$sorvanto" check "$file")" 1)")
    vals+=("$(field "$("$bench" run mp3val "$file")" 1)")
    libToCat+=("$(ratio "${checks[i]}" "${cats[i]}")")
    libToVal+=("$(ratio "${checks[i]}" "${vals[i]}")")
    cmdToCat+=("$(ratio "${commands[i]}" "${cats[i]}")")
    cmdToVal+=("$(ratio "${commands[i]}" "${vals[i]}")")
  done
  checkRss[$name]=$rss
  c=$(median "${cats[@]}") v=$(median "${vals[@]}")
  for side in library command; do
    if [[ $side == library ]]; then
      k=$(median "${checks[@]}") rc=$(median "${libToCat[@]}") rv=$(median "${libToVal[@]}")
    else
      k=$(median "${commands[@]}") rc=$(median "${cmdToCat[@]}") rv=$(median "${cmdToVal[@]}")
    fi
    rc=$(printf '%.2f' "$rc") rv=$(printf '%.2f' "$rv")
    judge "$rc" "<=" "$limit"
    printf '   %-12s %-10s %10d %9.3fs %9.3fs %9.3fs %5s %-8s %5s\n' "$name.mp3" "$side" "$(stat -c %s "$file")" \
      "$c" "$k" "$v" "$rc" "$verdict" "$rv"
  done
  printf '   %-12s result %s (expected %s); window walk and whole-file buffer: %s\n' "" "$(field "$result" 1)" \
    "$expected" "$(field "$same" 1)"
  [[ $(field "$same" 1) == same ]] || status=1
  [[ $name == plain ]] && catPlain=$c
done
echo "   times: medians; ratios: medians of the ratios within each round"
echo "   limits: check/cat <= 1.10 (plain.mp3), <= 1.20 (crc.mp3); check/mp3val for comparison"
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
} | write "$work/damaged.mp3"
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
  judge "${checkRss[$name]}" "<=" "$limit"
  printf '   %-16s %6d KiB  (a 16 KB file: %d KiB; limit %d KiB) %s\n' "$name.mp3" "${checkRss[$name]}" "$small" "$limit" \
    "$verdict"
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
  cat "$work/tag.bin" "$fixtures/mpeg/cbr128_plain.mp3" | write "$work/search.mp3"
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
  judge "$share" ">=" 0.25
  printf '   %-36s %10d %8.3fms %8.0f MB/s %6s %s\n' "$label" "$tagBytes" "$(awk -v t="$t" 'BEGIN { print t * 1000 }')" \
    "$(awk -v b="$tagBytes" -v t="$t" 'BEGIN { print b / t / 1e6 }')" "$share" "$verdict"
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
  judge "$longBytes" "<=" "$byteLimit"
  byteVerdict=$verdict
  judge "$longTime" "<=" "$timeLimit"
  printf '   %-10s bytes read %d (limit %d: the short file'"'"'s + 4 KiB) %s; time %.1fus (limit %.1fus) %s\n' \
    "$ext" "$longBytes" "$byteLimit" "$byteVerdict" \
    "$(awk -v t="$longTime" 'BEGIN { print t * 1e6 }')" "$(awk -v t="$timeLimit" 'BEGIN { print t * 1e6 }')" \
    "$verdict"
  rm -f "$work/long.$ext"
done
echo

if ((status == 0)); then echo "All reader targets met."; else echo "A reader target was MISSED."; fi
exit $status
