#!/usr/bin/env bash
# Lays out the C++ sources by .clang-format, or with --check says which files
# differ from it and exits 1. The layout is that of clang-format 14 (Debian 12);
# another version may break lines differently, so the check skips (exit 77) there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null; then
  echo "format check: skipped, $tool is not installed (scripts/deps.sh --tests installs it)"
  exit 77
fi
version=$("$tool" --version | grep -o 'version [0-9]*' | grep -o '[0-9]*$')
if [[ $version != 14 ]]; then
  echo "format check: skipped, $tool is version $version and the layout is that of version 14"
  exit 77
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.h')
if [[ ${1:-} == --check ]]; then
  # One process for every file; each line that would change is reported as
  # FILE:LINE:COLUMN: error: code should be clang-formatted.
  report=$(mktemp)
  trap 'rm -f "$report"' EXIT
  if ! "$tool" --dry-run -Werror "${files[@]}" 2>"$report"; then
    grep -oE '^[^ :]+:[0-9]+:[0-9]+: error' "$report" | cut -d: -f1 | sort -u |
      sed 's/$/: not laid out by .clang-format (bash scripts\/format.sh lays it out)/'
    exit 1
  fi
  exit 0
fi
"$tool" -i "${files[@]}"
