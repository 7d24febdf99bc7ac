#!/usr/bin/env bash
# Installs what is missing, builds Sorvanto and starts it with the arguments given.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANTO_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build" -j2 --target sorvanto >&2
exec "$top/build/src/cli/sorvanto" "$@"
