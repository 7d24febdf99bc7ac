#!/usr/bin/env bash
# Installs the Debian packages Sorvanto needs that are not there yet.
#   scripts/deps.sh          what building and running needs
#   scripts/deps.sh --tests  also what the tests need (independent readers, Xvfb)
#   scripts/deps.sh --bench  also the peers the benchmarks compare with
#   scripts/deps.sh --pictures  also what scripts/screenshot.sh needs
set -euo pipefail

# help2man writes the manual page from the program's own --help texts at build time.
packages=(cmake make g++ pkg-config qt6-base-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev help2man)
# libFLAC decodes FLAC streams for the damage check (frame CRCs and the stream MD5).
packages+=(libflac-dev)
# FFmpeg decodes every audio format and Chromaprint fingerprints it, so that
# copies of the same song are recognised by their sound (src/sound).
packages+=(libchromaprint-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev)
if [[ "${1:-}" == "--tests" ]]; then
  # Independent tools that check what Sorvanto writes, and a display server for
  # the window tests and the screenshot.
  packages+=(python3 python3-mutagen vorbis-tools opus-tools id3v2 xvfb xauth fonts-dejavu-core strace)
  # dbus-daemon runs the private session bus of the desktop-notification test.
  packages+=(dbus-daemon)
  # flac makes the FLAC fixtures and tests what Sorvanto writes into them.
  packages+=(flac)
  # clang-format checks the layout of the sources (.clang-format).
  packages+=(clang-format git)
  # systemd-analyze checks the user service unit.
  packages+=(systemd)
  # ffmpeg and lame make the sound fixtures of tests/sound at test time (the same
  # song as MP3, Ogg Vorbis and FLAC, slower, damaged, and a different song).
  packages+=(ffmpeg lame)
fi

if [[ "${1:-}" == "--bench" ]]; then
  # TagLib (only for the comparison program) and mp3val are peers, never linked
  # into Sorvanto.
  packages+=(libtag1-dev mp3val vorbis-tools python3-mutagen lame ffmpeg)
  # flac and opusenc make the FLAC and Opus files of bench/readers/formats.sh;
  # `flac -t` is the peer of the FLAC check.
  packages+=(flac opus-tools)
  # beets is the peer of the disposition benchmark and of the names score
  # (scripts/names-score-beets.py); strace and time measure
  # where a pass spends its time and its peak memory.
  packages+=(beets strace time)
  # hyperfine times the start-up of the headless commands (bench/startup).
  packages+=(hyperfine)
  # fpcalc is the peer of the fingerprint benchmark (bench/sound/fingerprint.sh).
  packages+=(libchromaprint-tools)
fi

if [[ "${1:-}" == "--pictures" ]]; then
  # The README's pictures are taken from a real run under Xvfb; the desktop
  # notification is drawn by a real notification service (dunst) on a private
  # session bus, and the screen is read back with ImageMagick's import.
  packages+=(xvfb xauth fonts-dejavu-core dbus-daemon dunst imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
