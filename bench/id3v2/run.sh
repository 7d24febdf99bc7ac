#!/usr/bin/env bash
# The ID3v2 tag benchmarks, each against its peer in the same run on the same
# disk:
#   1. a load reads the tag and nothing of the audio: bytes read (/proc/self/io
#      rchar) and time per load for an 8 KiB and a 200 MiB file with the same tag;
#   2. reading the tags of 1,000 small MP3s, and changing their titles within the
#      padding (saved in place), against the same work done with TagLib;
#   3. a save that moves the audio of a 200 MiB file, against `cp` of that file
#      and `sync` of the copy;
#   4. peak memory (getrusage ru_maxrss) of that save for a 2 MiB and a 200 MiB
#      file.
#
#   bench/id3v2/run.sh [build folder] [rounds]
#
# Every timing is taken `rounds` times (7 unless told), the two sides taking
# turns at going first; the medians are compared. The files are made in a
# temporary folder under $TMPDIR (or /tmp) and removed at the end. Exits 1 when
# a target is missed. Without TagLib (libtag1-dev) the comparison program is not
# built and the comparison with it is left out.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
rounds=${2:-7}
bin=$build/bench/id3v2
audio=$top/tests/fixtures/id3v2/plain.mp3
limit=1.5

for program in id3v2_bench_files id3v2_bench; do
  if [[ ! -x $bin/$program ]]; then
    echo "$bin/$program is missing: build the target $program" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-id3v2-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The value after a key in a program's output ("seconds 0.12 files 1000 ...").
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<<"$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.6f", a - b }'; }
status=0
# judge <value> <limit>: the value must not exceed the limit. Sets $verdict to
# print (and the exit status); called outside $(...), whose subshell would lose
# the status.
judge() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then verdict=ok; else verdict=MISSED; status=1; fi
}
# Runs a program that checks its own work; its failure ends the benchmark.
run() {
  local out
  if ! out=$("$@"); then
    echo "failed: $* -> $out" >&2
    exit 1
  fi
  echo "$out"
}

echo "Making the files in $work"
mkdir -p "$work/sorvanto" "$work/taglib"
run "$bin/id3v2_bench_files" set "$work/sorvanto" 1000 "$audio" >/dev/null
run "$bin/id3v2_bench_files" set "$work/taglib" 1000 "$audio" >/dev/null
run "$bin/id3v2_bench_files" one "$work/small.mp3" 8192 "$audio" >/dev/null
run "$bin/id3v2_bench_files" one "$work/medium.mp3" $((2 << 20)) "$audio" >/dev/null
made=$(run "$bin/id3v2_bench_files" one "$work/big.mp3" $((200 << 20)) "$audio")
audio_bytes=$(field audio "$made")
audio_md5=$(tail -c "$audio_bytes" "$work/big.mp3" | md5sum)

# 1. A load reads only the tag.
small_us=() big_us=() small_read=() big_read=() load_rss=()
for ((r = 0; r < rounds; r++)); do
  out=$(run "$bin/id3v2_bench" load "$work/small.mp3" 1000)
  small_us+=("$(field per_load_us "$out")") small_read+=("$(field read_bytes "$out")")
  out=$(run "$bin/id3v2_bench" load "$work/big.mp3" 1000)
  big_us+=("$(field per_load_us "$out")") big_read+=("$(field read_bytes "$out")")
  load_rss+=("$(field peak_rss_kib "$out")")
  tag_bytes=$(field tag_bytes "$out")
done
big_read_max=$(maximum "${big_read[@]}")
t_small=$(median "${small_us[@]}") t_big=$(median "${big_us[@]}")
echo
echo "1. A load reads the tag, never the audio (tag of $tag_bytes bytes, median of $rounds x 1000 loads)"
printf '   8 KiB file:   %8s bytes read, %7.2f us per load\n' "$(maximum "${small_read[@]}")" "$t_small"
printf '   200 MiB file: %8s bytes read, %7.2f us per load, peak RSS %s KiB\n' "$big_read_max" "$t_big" \
  "$(maximum "${load_rss[@]}")"
judge "$big_read_max" "$tag_bytes"
echo "   bytes read from the 200 MiB file: $big_read_max (at most the tag, $tag_bytes): $verdict"
r=$(ratio "$t_big" "$t_small")
judge "$r" "$limit"
echo "   time per load 200 MiB / 8 KiB: $r (at most $limit): $verdict"

# 2. 1,000 small files: reading the tags, and a new title saved in place.
echo
echo "2. 1,000 small MP3s (8 KiB, ID3v2.3 with 512 bytes of padding), against TagLib"
if [[ -x $bin/id3v2_bench_taglib ]]; then
  run "$bin/id3v2_bench" read "$work/sorvanto" >/dev/null # a first pass, not timed
  run "$bin/id3v2_bench_taglib" read "$work/taglib" >/dev/null
  s_read=() t_read=() s_save=() t_save=()
  for ((r = 0; r < rounds; r++)); do
    mark=$((r % 2 == 0 ? 1 : 2))
    sides=(sorvanto taglib)
    ((r % 2 == 1)) && sides=(taglib sorvanto)
    for side in "${sides[@]}"; do
      # A failing program ends the benchmark here: a plain assignment carries
      # the status of its command.
      if [[ $side == sorvanto ]]; then
        out=$(run "$bin/id3v2_bench" read "$work/sorvanto")
        s_read+=("$(field seconds "$out")")
        out=$(run "$bin/id3v2_bench" retitle "$work/sorvanto" "$mark")
        s_save+=("$(field seconds "$out")")
      else
        out=$(run "$bin/id3v2_bench_taglib" read "$work/taglib")
        t_read+=("$(field seconds "$out")")
        out=$(run "$bin/id3v2_bench_taglib" retitle "$work/taglib" "$mark")
        t_save+=("$(field seconds "$out")")
      fi
    done
  done
  for work_kind in read save; do
    if [[ $work_kind == read ]]; then
      s=$(median "${s_read[@]}") t=$(median "${t_read[@]}") what="read the tags (4 texts each)"
    else
      s=$(median "${s_save[@]}") t=$(median "${t_save[@]}") what="new title, saved in place   "
    fi
    r=$(ratio "$s" "$t")
    judge "$r" "$limit"
    printf '   %s  sorvanto %.4f s  taglib %.4f s  ratio %s (at most %s): %s\n' "$what" "$s" "$t" "$r" "$limit" \
      "$verdict"
  done
else
  echo "   left out: the TagLib comparison is not built (libtag1-dev not found by pkg-config)"
fi

# 3. A save that moves the audio of a 200 MiB file, against cp and sync.
# Each side starts on a quiet file system: what the other left to write or to
# free is flushed (sync -f) outside the timings. The save replaces the file, so
# its time includes releasing the old one (its blocks and cached pages), which
# the copy never pays; for scale, the same replacement done by hand (cp, sync,
# mv over the original) is timed too, without a target.
s_move=() c_move=() h_move=() move_rss=()
# A first save and copy, not timed, as for the reads.
run "$bin/id3v2_bench" save "$work/big.mp3" 6000 >/dev/null
cp "$work/big.mp3" "$work/copy.mp3" && sync "$work/copy.mp3" && rm -f "$work/copy.mp3"
for ((r = 0; r < rounds; r++)); do
  # Short and long titles by turns: either way the tag no longer fits.
  chars=$((r % 2 == 0 ? 100 : 6000))
  sides=(sorvanto cp hand)
  ((r % 2 == 1)) && sides=(hand cp sorvanto)
  for side in "${sides[@]}"; do
    sync -f "$work"
    start=$(now)
    if [[ $side == sorvanto ]]; then
      out=$(run "$bin/id3v2_bench" save "$work/big.mp3" "$chars")
      s_move+=("$(since "$start")")
      move_rss+=("$(field peak_rss_kib "$out")")
      if [[ $(field moved "$out") != 1 ]]; then
        echo "the save did not rebuild the file: $out" >&2
        exit 1
      fi
    elif [[ $side == cp ]]; then
      cp "$work/big.mp3" "$work/copy.mp3" && sync "$work/copy.mp3"
      c_move+=("$(since "$start")")
      rm -f "$work/copy.mp3"
    else
      cp "$work/big.mp3" "$work/copy.mp3" && sync "$work/copy.mp3" && mv "$work/copy.mp3" "$work/big.mp3"
      h_move+=("$(since "$start")")
    fi
  done
done
if [[ $(tail -c "$audio_bytes" "$work/big.mp3" | md5sum) != "$audio_md5" ]]; then
  echo "the audio of the 200 MiB file changed" >&2
  exit 1
fi
s=$(median "${s_move[@]}") c=$(median "${c_move[@]}")
r=$(ratio "$s" "$c")
judge "$r" "$limit"
echo
echo "3. A save that moves the audio of a 200 MiB file (whole commands, median of $rounds)"
printf '   sorvanto save %.3f s  cp + sync %.3f s  ratio %s (at most %s): %s\n' "$s" "$c" "$r" "$limit" "$verdict"
echo "   each round: sorvanto ${s_move[*]}; cp + sync ${c_move[*]}"
h=$(median "${h_move[@]}")
printf '   for scale: cp + sync + mv over the original %.3f s (sorvanto / that: %s)\n' "$h" "$(ratio "$s" "$h")"
echo "   every save rebuilt the file; the audio is byte for byte the same"

# 4. Memory of that save, 2 MiB against 200 MiB.
medium_rss=()
for ((r = 0; r < rounds; r++)); do
  out=$(run "$bin/id3v2_bench" save "$work/medium.mp3" $((r % 2 == 0 ? 6000 : 100)))
  medium_rss+=("$(field peak_rss_kib "$out")")
done
m=$(maximum "${medium_rss[@]}") b=$(maximum "${move_rss[@]}")
echo
echo "4. Peak RSS of a save that moves the audio (the largest of $rounds)"
judge $((b - m)) 1024
echo "   2 MiB file: $m KiB  200 MiB file: $b KiB  growth $((b - m)) KiB (at most 1024): $verdict"

exit $status
