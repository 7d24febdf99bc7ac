#!/usr/bin/env bash
# The README's pictures from a real run: starts the window under Xvfb over a
# temporary settings folder, journal and trash, lets the watch file a few of the
# test fixtures (some filed, one set aside, one with no artist), and saves
#   docs/screenshot.png    the window after the pass,
#   docs/history.png       the History window at the pass's run,
#   docs/notification.png  the pass's desktop notification, as a real
#                          notification service (dunst, on a private session
#                          bus) drew it on the screen.
# Needs what `scripts/deps.sh --pictures` installs besides the build dependencies.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-pictures}
bash "$top/scripts/deps.sh" --pictures
# A build folder of its own unless one is given; a given one keeps its options.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DSORVANTO_BUILD_TESTS=OFF -DSORVANTO_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target sorvanto_pictures >&2
mkdir -p "$top/docs"
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT

# dunst draws its notices in the top right corner of the black screen, in the
# fonts the window uses; the program finds the drawn part there.
cat >"$work/dunstrc" <<'RC'
[global]
    font = DejaVu Sans 9
    origin = top-right
    offset = 12x12
    width = 340
    frame_width = 1
    frame_color = "#8a8a8a"
    separator_height = 0
    padding = 10
    horizontal_padding = 12
    icon_position = off
    format = "<b>%s</b>\n%b"
    show_indicators = yes
[urgency_normal]
    background = "#f6f6f6"
    foreground = "#202020"
    timeout = 0
RC
cat >"$work/session.sh" <<EOF2
dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
dunst_pid=\$!
"$build/src/gui/sorvanto_pictures" screenshot "$top/docs" "$top"
status=\$?
kill "\$dunst_pid" 2>/dev/null || true
exit \$status
EOF2
xvfb-run -a -s "-screen 0 1024x768x24 -br" dbus-run-session -- bash "$work/session.sh"
ls -l "$top/docs/screenshot.png" "$top/docs/history.png" "$top/docs/notification.png"
