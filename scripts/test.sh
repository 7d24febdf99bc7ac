#!/usr/bin/env bash
# Installs what is missing, builds Sorvanto with its tests and benchmarks, and runs
# every test through CTest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" --tests
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTO_BUILD_TESTS=ON
cmake --build "$top/build" -j2
ctest --test-dir "$top/build" --output-on-failure -j2
# In CI the whole suite runs once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
if [[ "${CI:-}" == "true" ]]; then
  bash "$top/scripts/sanitize.sh"
fi
