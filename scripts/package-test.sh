#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root, as a user would on a
# fresh machine (apt-get install ./sorvanto_VERSION_amd64.deb, which brings the
# run-time libraries the package names), and runs it there as a plain user:
# sorvanto --version, sorvanto settings, sorvanto watch --once on a real MP3
# file, the window (offscreen) holding the watch lock, and the installed manual
# page, user service, desktop entry and completion.
#
#   scripts/package-test.sh [PACKAGE.deb]   without a package, scripts/package.sh builds one
#
# The clean root is made once by debootstrap --variant=minbase and kept as a
# tarball in build-deb/ (or SORVANTO_ROOT_CACHE); every run unpacks a fresh copy
# of it and removes it afterwards. Where no root can be made (not root, chroot
# or /proc refused, the Debian archive out of reach) the test says why and
# exits 77, the skip status of CTest and Automake.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

skip() {
  echo "package test: SKIP: $*"
  exit 77
}

[[ $(id -u) -eq 0 ]] || skip "making and entering a Debian root needs root"
[[ $(dpkg --print-architecture 2>/dev/null) == amd64 ]] || skip "the package is built for amd64"

deb=${1:-}
if [[ -z $deb ]]; then
  deb=$(bash "$top/scripts/package.sh" | tail -n 1)
fi
deb=$(realpath "$deb")
[[ -f $deb ]] || { echo "package test: no package at $deb" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)

if ! command -v debootstrap >/dev/null; then
  echo "Installing: debootstrap" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >&2
fi

cache=${SORVANTO_ROOT_CACHE:-$top/build-deb}
mirror=${SORVANTO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
tarball=$cache/debian12-minbase.tar
mkdir -p "$cache"
work=$(mktemp -d "$cache/package-test.XXXXXX")
root=$work/root
cleanup() {
  # Whatever still runs inside the root was started by this test.
  local proc
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] && kill -KILL "${proc#/proc/}" 2>/dev/null
  done
  umount "$root/proc" 2>/dev/null || true
  # Never across into a file system still mounted below the root.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

if [[ ! -f $tarball ]]; then
  echo "Making a clean Debian 12 root (debootstrap --variant=minbase, once; kept in $tarball)" >&2
  if ! debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 5 "$work/debootstrap.log" >&2
    skip "debootstrap could not make a Debian 12 root from $mirror"
  fi
  tar --numeric-owner -C "$work/fresh" -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$work/fresh"
fi
mkdir "$root"
tar --numeric-owner -C "$root" -xf "$tarball"
chroot "$root" /bin/true 2>/dev/null || skip "chroot is not allowed here"
mount -t proc proc "$root/proc" 2>/dev/null || skip "/proc cannot be mounted in the root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# What the root is given: the package and one real MP3 file to file.
mkdir -m 755 "$root/tmp/pkg"
install -m 644 "$deb" "$root/tmp/pkg/"
install -m 644 "$top/tests/fixtures/analysis/complete.mp3" "$root/tmp/pkg/"
cat >"$root/tmp/pkg/inside.sh" <<'INSIDE'
set -euo pipefail
deb=$1
version=$2
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
fail() {
  echo "FAIL: $*"
  exit 1
}

cd /tmp/pkg
apt-get update -qq
# Without recommended packages: what the package itself names must be enough.
apt-get install -y -qq --no-install-recommends "./$deb" >/tmp/pkg/apt.log 2>&1 || {
  cat /tmp/pkg/apt.log
  fail "apt-get install ./$deb"
}
echo "installed: $deb"

useradd --create-home --shell /bin/bash listener
# setpriv runs the command itself (no session process in between to take the signals).
as_user() { setpriv --reuid=listener --regid=listener --init-groups env HOME=/home/listener "$@"; }

out=$(as_user sorvanto --version)
[[ $out == "Sorvanto $version" ]] || fail "sorvanto --version said \"$out\""
echo "ok: sorvanto --version: $out"

out=$(as_user sorvanto settings)
grep -qx 'CheckDir=/home/listener/Music/Incoming/' <<<"$out" || fail "sorvanto settings: $out"
grep -qx 'MoveRestFiles=0' <<<"$out" || fail "sorvanto settings: $out"
echo "ok: sorvanto settings lists the defaults"

# One pass over an incoming folder holding a real MP3 file that has settled.
as_user mkdir -p /home/listener/Music/Incoming
install -o listener -m 644 /tmp/pkg/complete.mp3 /home/listener/Music/Incoming/
touch -d '1 hour ago' /home/listener/Music/Incoming/complete.mp3
out=$(as_user sorvanto watch --once) || fail "sorvanto watch --once exited $?: $out"
echo "$out" | sed 's/^/  /'
# The default clean-up lists are found where the package put them.
! grep -q 'RemoveList not found' <<<"$out" || fail "the installed clean-up lists were not found"
[[ ! -e /home/listener/Music/Incoming/complete.mp3 ]] || fail "the file was left in the incoming folder"
filed=$(find /home/listener/Music/Processed -name '*.mp3')
[[ -n $filed ]] || fail "nothing was filed in the processed folder"
grep -q '^FilesProcessed=1$' /home/listener/.config/Kelmor/Sorvanto.conf || fail "the totals were not written"
echo "ok: sorvanto watch --once filed $filed"

for file in /usr/share/man/man1/sorvanto.1.gz /usr/lib/systemd/user/sorvanto.service \
  /usr/share/bash-completion/completions/sorvanto /usr/share/applications/sorvanto.desktop \
  /usr/share/icons/hicolor/48x48/apps/sorvanto.png /usr/share/sorvanto/RemoveList.txt; do
  [[ -s $file ]] || fail "$file is not installed"
done
zcat /usr/share/man/man1/sorvanto.1.gz | grep -q '^\.SH COMMANDS' || fail "the manual page has no COMMANDS"
grep -qx 'ExecStart=/usr/bin/sorvanto watch' /usr/lib/systemd/user/sorvanto.service || fail "the service runs no /usr/bin/sorvanto"
out=$(bash -c 'source /usr/share/bash-completion/completions/sorvanto
  COMP_LINE="sorvanto se"; COMP_POINT=${#COMP_LINE}; _sorvanto; echo "${COMPREPLY[*]}"')
[[ $out == settings ]] || fail "completion of \"sorvanto se\": $out"
echo "ok: manual page, user service, desktop entry, icons and completion installed"

# The window, offscreen: its module loads from the installed place, and it
# holds the lock, so a second watcher is refused while it runs.
# Started directly (not through a function, which would run in a subshell of its
# own), so that $! is the program and the signal reaches it.
DISPLAY=:0 QT_QPA_PLATFORM=offscreen setpriv --reuid=listener --regid=listener --init-groups \
  env HOME=/home/listener sorvanto >/tmp/pkg/window.log 2>&1 &
window=$!
trap 'kill $window 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -e /home/listener/.config/Kelmor/Sorvanto.lock ]] && break
  kill -0 $window 2>/dev/null || break
  sleep 0.2
done
kill -0 $window 2>/dev/null || { cat /tmp/pkg/window.log; fail "the window did not start"; }
status=0
out=$(as_user sorvanto watch --once 2>&1) || status=$?
[[ $status -eq 2 && $out == *"already watching"* ]] || fail "a watch beside the window: status $status: $out"
kill -TERM $window
status=0
wait $window || status=$?
[[ $status -eq 0 ]] || { cat /tmp/pkg/window.log; fail "the window ended with status $status on SIGTERM"; }
echo "ok: the window ran offscreen, held the lock and closed on SIGTERM"
INSIDE

echo "Installing $(basename "$deb") into a clean Debian 12 root" >&2
if chroot "$root" /bin/bash /tmp/pkg/inside.sh "$(basename "$deb")" "$version"; then
  echo "package test: passed"
else
  echo "package test: FAILED"
  exit 1
fi
