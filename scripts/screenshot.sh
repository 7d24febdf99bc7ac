#!/usr/bin/env bash
# Starts the window under Xvfb over a temporary settings folder, lets the watch
# file a few of the test fixtures, and saves the window as docs/screenshot.png.
# Needs xvfb (xvfb-run) besides the build dependencies.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-pictures}
# A build folder of its own unless one is given; a given one keeps its options.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DSORVANTO_BUILD_TESTS=OFF -DSORVANTO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target sorvanto_pictures >&2
mkdir -p "$top/docs"
xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/src/gui/sorvanto_pictures" screenshot "$top/docs/screenshot.png" "$top"
echo "$top/docs/screenshot.png"
