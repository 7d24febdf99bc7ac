#!/usr/bin/env bash
# The user service unit, checked by systemd itself: systemd-analyze loads it as
# the user's service manager would and reports every key it cannot take.
#   service_test.sh UNIT PROGRAM
# The unit runs the program from where it is installed; here ExecStart names
# the program of the build instead, so that its command can be checked too.
set -euo pipefail
unit=$1
program=$2
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIP: systemd-analyze is missing (the systemd package; scripts/deps.sh --tests installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
sed "s|^ExecStart=[^ ]*|ExecStart=$program|" "$unit" >"$work/sorvanto.service"
grep -q "^ExecStart=$program watch\$" "$work/sorvanto.service"
# A user manager needs a runtime folder; the Documentation= page is not
# installed here, so it is not looked up.
if ! report=$(cd "$work" && XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify --man=no sorvanto.service 2>&1) ||
    [[ -n $report ]]; then
    echo "FAIL: systemd-analyze verify:"
    echo "$report"
    exit 1
fi
echo "service: systemd-analyze verify reports nothing"
