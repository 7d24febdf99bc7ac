#!/usr/bin/env bash
# Start-up of the headless commands against an empty program linked to QtCore
# alone, in the same run:
#
#   bash bench/startup/run.sh [build folder] [rounds]     (a Release build)
#
# 1. What the headless commands load (with DISPLAY set): `sorvanto --version`
#    and `sorvanto check` no Qt library and no module of the program at all;
#    `sorvanto settings`, which runs in QtCore, nothing of the window (its
#    module, Qt Gui, Qt Widgets, the display libraries). The libraries each
#    loads and the relocations the dynamic loader processes are printed beside
#    the peer's.
# 2. `sorvanto --version` and `sorvanto check` of a 16 KB MP3 (the fixture
#    crc.mp3, every frame with a CRC): each at most 1.2 times the time of the
#    empty QtCore program (startup_empty_qtcore, built in bench/startup). An
#    empty C++ program, `cat` of the same file and `sorvanto settings` (QtCore
#    and the module of commands) are timed for scale.
#
# hyperfine times every command (no shell between, warm-up runs first); each
# round takes the median of STARTUP_BENCH_RUNS runs (200 unless set) per
# command, in an order that turns from round to round. The ratios are taken
# within each round, then their median over `rounds` (9 unless told). Exits 1
# when a target is missed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build-bench}" && pwd)
rounds=${2:-9}
runs=${STARTUP_BENCH_RUNS:-200}
sorvanto=$build/src/cli/sorvanto
qtcore=$build/bench/startup/startup_empty_qtcore
empty=$build/bench/startup/startup_empty
small=$top/tests/fixtures/mpeg/crc.mp3
limit=1.20

for program in "$sorvanto" "$qtcore" "$empty"; do
  if [[ ! -x $program ]]; then
    echo "$program is missing: build the program and bench/startup (SORVANTO_BUILD_BENCH=ON)" >&2
    exit 1
  fi
done
for tool in hyperfine python3 cat; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/deps.sh --bench installs it)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvanto-bench-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A home of its own, and a display named: the headless commands must not open
# the window even where one could be shown.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data LC_ALL=C.UTF-8
export DISPLAY=${DISPLAY:-:0}
mkdir -p "$HOME"
status=0

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# judge VALUE LIMIT: sets verdict to "ok" or "MISSED" and notes a miss.
judge() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then
    verdict=ok
  else
    verdict=MISSED
    status=1
  fi
}

echo "Start-up, $(nproc) cores, $(uptime | sed 's/.*load average/load average/')"
echo

# ---------------------------------------------------------------- 1
echo "1. What each program loads"
window_libraries='sorvanto-window|Qt6Gui|Qt6Widgets|Qt6DBus|X11|xcb|wayland|EGL|libGL|fontconfig|freetype'
printf '   %-28s %10s %12s  %s\n' program libraries "relocations" "libraries it may not load"
echo "   (relocations: those the dynamic loader processes before main(), the modules' not counted)"
# load LABEL FORBIDDEN COMMAND...: the libraries COMMAND loads; those matching
# FORBIDDEN (a pattern; empty: none) are a miss.
load() {
  local label=$1 forbidden=$2
  shift 2
  local files relocations found=""
  files=$(LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -oE 'file=[^ ]+' | sed 's/^file=//' | sort -u || true)
  relocations=$(LD_DEBUG=statistics "$@" 2>&1 >/dev/null | awk '/final number of relocations:/ { print $NF }' | tail -n 1)
  [[ -n $forbidden ]] && found=$(grep -E "$forbidden" <<<"$files" | tr '\n' ' ' || true)
  printf '   %-28s %10d %12s  %s\n' "$label" "$(grep -c . <<<"$files")" "$relocations" \
    "$([[ -n $forbidden ]] && echo "${found:-none}")"
  if [[ -n $found ]]; then
    echo "   MISSED: $label loads $found" >&2
    status=1
  fi
}
load "empty QtCore program" "" "$qtcore"
load "sorvanto --version" "Qt6|sorvanto-" "$sorvanto" --version
load "sorvanto check (16 KB)" "Qt6|sorvanto-" "$sorvanto" check "$small"
load "sorvanto settings" "$window_libraries" "$sorvanto" settings
echo

# ---------------------------------------------------------------- 2
labels=("empty QtCore program" "sorvanto --version" "sorvanto check (16 KB)" "empty C++ program" "cat (16 KB)"
  "sorvanto settings")
commands=("$qtcore" "$sorvanto --version" "$sorvanto check $small" "$empty" "cat $small" "$sorvanto settings")
times=() version_ratio=() check_ratio=()
echo "2. Start-up time: medians of $runs runs per command, $rounds rounds"
for ((round = 0; round < rounds; round++)); do
  # The order turns each round, so that no command always runs first.
  order=()
  for ((i = 0; i < ${#commands[@]}; i++)); do order+=("${commands[(i + round) % ${#commands[@]}]}"); done
  # (hyperfine's notes on outliers go to its log: the medians are taken anyway.)
  if ! hyperfine -N --style none --warmup 30 --runs "$runs" --export-json "$work/round.json" "${order[@]}" \
    >/dev/null 2>"$work/hyperfine.log"; then
    cat "$work/hyperfine.log" >&2
    exit 1
  fi
  mapfile -t medians < <(python3 - "$work/round.json" "${commands[@]}" <<'EOF'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
for command in sys.argv[2:]:
    print(results[command])
EOF
  )
  for i in "${!commands[@]}"; do times[i]+=" ${medians[i]}"; done
  version_ratio+=("$(awk -v a="${medians[1]}" -v b="${medians[0]}" 'BEGIN { print a / b }')")
  check_ratio+=("$(awk -v a="${medians[2]}" -v b="${medians[0]}" 'BEGIN { print a / b }')")
done
printf '   %-28s %10s %18s\n' command "time" "of QtCore program"
for i in "${!commands[@]}"; do
  # shellcheck disable=SC2086 # the times of one command, split on purpose
  t=$(median ${times[i]})
  line=$(printf '   %-28s %8.2fms' "${labels[i]}" "$(awk -v t="$t" 'BEGIN { print t * 1000 }')")
  ratios=()
  ((i == 1)) && ratios=("${version_ratio[@]}")
  ((i == 2)) && ratios=("${check_ratio[@]}")
  if ((${#ratios[@]} > 0)); then
    r=$(printf '%.2f' "$(median "${ratios[@]}")")
    judge "$r" "$limit"
    line+=$(printf ' %10s %s' "$r" "$verdict")
  fi
  echo "$line"
done
echo "   times: medians over the rounds; ratios: medians of the ratios within each round; limit: $limit"
echo

if ((status == 0)); then echo "All start-up targets met."; else echo "A start-up target was MISSED."; fi
exit $status
