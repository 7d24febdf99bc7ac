#!/usr/bin/env bash
# Draws the program icon into data/icons/sorvanto-<size>.png, the files that are
# installed into the desktop's icon theme. The drawing is the program's own
# (src/gui/Pictures.cpp); run this after changing it and commit the PNG files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-pictures}
# A build folder of its own unless one is given; a given one keeps its options.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DSORVANTO_BUILD_TESTS=OFF -DSORVANTO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target sorvanto_pictures >&2
QT_QPA_PLATFORM=offscreen "$build/src/gui/sorvanto_pictures" icons "$top/data/icons"
ls -1 "$top/data/icons"
