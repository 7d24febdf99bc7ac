#!/usr/bin/env bash
# Builds Sorvanto and the whole test suite with AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer, and runs every test: the parsers
# must stay inside the bytes they have whatever the file, and nothing else may
# read past an end, leak or overflow either.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" --tests
cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSORVANTO_SANITIZE=ON \
  -DSORVANTO_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build-sanitize" -j2
# Libraries outside the project (fontconfig, the X and D-Bus clients behind Qt)
# keep caches for the life of the process; their leaks are theirs.
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$top/build-sanitize" --output-on-failure -j2
