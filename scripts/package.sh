#!/usr/bin/env bash
# Builds the Debian package build-deb/sorvanto_VERSION_amd64.deb with CPack and
# checks it with lintian, which must report no error. Installs what is missing
# (dpkg-shlibdeps from dpkg-dev and file work out the run-time dependencies).
# The last line printed is the path of the package.
#   scripts/package.sh            build folder build-deb/
#   SORVANTO_DEB_BUILD=DIR scripts/package.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVANTO_DEB_BUILD:-$top/build-deb}

bash "$top/scripts/deps.sh"
missing=()
for p in dpkg-dev file lintian; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The dates inside the package (manual page, changelog) are the last commit's,
# so the same source makes the same package.
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
# Debian's own compiler and linker flags (hardening: stack protector, fortified
# functions, read-only relocations, immediate binding); build type None leaves
# them alone, as Debian's CMake packages do.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DSORVANTO_BUILD_TESTS=OFF -DSORVANTO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >&2
cmake --build "$build" -j2 >&2
rm -f "$build"/sorvanto_*.deb
(cd "$build" && cpack -G DEB >&2)
debs=("$build"/sorvanto_*.deb)
[[ -f ${debs[0]} ]] || { echo "package.sh: cpack made no package" >&2; exit 1; }

echo "lintian:" >&2
lintian --fail-on error --display-info "${debs[0]}" >&2
echo "lintian: no error" >&2
echo "${debs[0]}"
