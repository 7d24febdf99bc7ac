#!/usr/bin/env bash
# Installs what is missing (the peers included), builds Sorvanto with its
# benchmarks in Release mode, and runs every benchmark in bench/ against its peer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" --bench
cmake -S "$top" -B "$top/build-bench" -DCMAKE_BUILD_TYPE=Release -DSORVANTO_BUILD_TESTS=OFF -DSORVANTO_BUILD_BENCH=ON >/dev/null
cmake --build "$top/build-bench" -j2
status=0
for script in "$top"/bench/*/run.sh "$top"/bench/readers/formats.sh "$top"/bench/sound/fingerprint.sh "$top"/bench/watch/rest_move.sh "$top"/bench/watch/idle.sh "$top"/bench/watch/disposition.sh "$top"/bench/watch/disposition_calls.sh "$top"/bench/watch/undo.sh "$top"/bench/watch/duplicates.sh "$top"/bench/window/window.sh; do
  [[ -f "$script" ]] || continue
  echo "== $script"
  bash "$script" "$top/build-bench" || status=1
done
exit $status
