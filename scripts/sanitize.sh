#!/usr/bin/env bash
# Builds the parser tests (bytes, ID3v2, stream readers, engine) with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them: every parser
# must stay inside the bytes it has, whatever the file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" --tests
cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSORVANTO_SANITIZE=ON \
  -DSORVANTO_BUILD_GUI=OFF -DSORVANTO_BUILD_BENCH=OFF >/dev/null
targets=(bytes_tests id3v2_tests readers_tests engine_tests)
cmake --build "$top/build-sanitize" -j2 --target "${targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$top/build-sanitize" --output-on-failure -R "^($(IFS='|'; echo "${targets[*]}"))$"
