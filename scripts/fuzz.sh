#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on every library) and runs each for SECONDS
# (default 60), two at a time. Each target starts from its seed corpus (the test
# fixtures) and every input found before (fuzz/regressions/NAME/). An input that
# crashes, hangs or leaks is written into fuzz/regressions/NAME/, where the test
# suite replays it from then on: mend the fault, then commit the input. A target
# written NAME:SECONDS runs that long instead; targets start in the order given.
#   scripts/fuzz.sh [SECONDS] [TARGET[:SECONDS]...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true

packages=(clang-14 libclang-rt-14-dev cmake make pkg-config qt6-base-dev zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=(); [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

build="$top/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTO_FUZZ=ON \
  -DSORVANTO_BUILD_TESTS=OFF -DSORVANTO_BUILD_BENCH=OFF -DSORVANTO_BUILD_GUI=OFF >/dev/null

declare -A seeds=(
  [mpeg_header]="mpeg" [frame_check]="mpeg" [id3v2_load]="id3v2 mpeg" [id3v2_roundtrip]="id3v2 mpeg"
  [text_decode]="" [ogg_read]="ogg" [ogg_rewrite]="ogg" [wma_read]="wma" [name_rules]=""
  [analyse]="analysis mpeg ogg wma" [flac_read]="flac" [flac_rewrite]="flac" [mp4_read]="mp4" [mp4_rewrite]="mp4")
# The longest input each target is given: names and texts are short, audio
# headers and tags need room.
declare -A max_len=(
  [mpeg_header]=32768 [frame_check]=32768 [id3v2_load]=65536 [id3v2_roundtrip]=65536
  [text_decode]=4096 [ogg_read]=32768 [ogg_rewrite]=32768 [wma_read]=32768 [name_rules]=1024
  [analyse]=32768 [flac_read]=65536 [flac_rewrite]=65536 [mp4_read]=32768 [mp4_rewrite]=32768)
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(mpeg_header frame_check id3v2_load id3v2_roundtrip text_decode ogg_read
  ogg_rewrite wma_read name_rules analyse flac_read flac_rewrite mp4_read mp4_rewrite)
names=("${targets[@]%%:*}")
cmake --build "$build" -j2 --target "${names[@]/#/fuzz_}"

run_one() {
  local name=${1%%:*} seconds=$seconds
  [[ $1 == *:* ]] && seconds=${1#*:}
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$top/fuzz/regressions/$name"
  for dir in ${seeds[$name]}; do cp -n "$top/tests/fixtures/$dir"/* "$corpus"/ 2>/dev/null || true; done
  rm -f "$corpus"/*.sh "$corpus"/*.md "$corpus"/*.txt "$corpus"/*.json
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$name]}" -print_final_stats=1 -artifact_prefix="$top/fuzz/regressions/$name/" \
    "$corpus" "$top/fuzz/regressions/$name" >"$build/$name.log" 2>&1
  local status=$?
  local execs rate cov
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -o 'cov: [0-9]*' "$build/$name.log" | tail -1 || true)
  rate=$(( ${execs:-0} / seconds ))
  echo "$name: status $status, $execs inputs, $rate a second, $cov"
  return $status
}
export -f run_one
export build top seconds
declare -p seeds max_len > "$build/seeds.sh"
status=0
printf '%s\n' "${targets[@]}" | xargs -P 2 -I{} bash -c 'source "$build/seeds.sh"; run_one {}' || status=1
exit $status
