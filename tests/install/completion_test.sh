#!/usr/bin/env bash
# The bash completion, sourced as bash-completion sources it and asked as
# readline asks it; its lists are compared with what the program prints.
#   completion_test.sh COMPLETION_SCRIPT PROGRAM
set -uo pipefail
script=$1
program=$2
failures=0

# shellcheck source=/dev/null
source "$script"

# The completions for a command line typed up to its end, one per line, sorted.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    _sorvanto
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect() {
    local line=$1 expected=$2 got
    got=$(complete_line "$line")
    if [[ $got != "$expected" ]]; then
        printf 'FAIL: "%s<Tab>"\n  expected: %s\n  got:      %s\n' "$line" "${expected//$'\n'/ }" "${got//$'\n'/ }"
        failures=$((failures + 1))
    fi
}

# Long options listed in a help text, one per line, sorted.
options_in() { grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | LC_ALL=C sort -u; }

expect "sorvanto se" "settings"
expect "sorvanto settings Mo" "MoveRestFiles="
expect "sorvanto watch --set Ch" $'Check4Errors=\nCheckDir='
# "=" breaks words for readline: what follows the last one is replaced.
expect "sorvanto analyse --fix --set=Fix" "FixID3Data="
expect "sorvanto settings MoveRestFiles=" $'0\n1'
expect "sorvanto watch --set=DontDelete=" $'0\n1'
expect "sorvanto settings Notifications=" $'0\n1'

# The lists agree with the program: each of its commands and options is
# completed, each command's options are exactly those its help names, and the
# setting names are those it lists (read from a settings folder of its own).
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
help=$("$program" --help)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | grep -oE '^  [a-z]+' | tr -d ' ' | LC_ALL=C sort)
missing=$(LC_ALL=C comm -23 <(printf '%s\n' $commands $(options_in <<<"$help") | LC_ALL=C sort) <(complete_line "sorvanto "))
if [[ -n $missing ]]; then
    printf 'FAIL: "sorvanto <Tab>" does not offer: %s\n' "${missing//$'\n'/ }"
    failures=$((failures + 1))
fi
for command in $commands; do
    [[ $command == help ]] && continue
    options=$({ "$program" "$command" --help | options_in; echo --help; } | LC_ALL=C sort -u)
    got=$(complete_line "sorvanto $command --" | grep -vx -- '--')
    if [[ $got != "$options" ]]; then
        printf 'FAIL: options of "%s" (data/sorvanto.bash)\n  program:    %s\n  completion: %s\n' "$command" "${options//$'\n'/ }" "${got//$'\n'/ }"
        failures=$((failures + 1))
    fi
done
names=$(HOME=$home XDG_CONFIG_HOME=$home/config "$program" settings | sed 's/=.*/=/' | LC_ALL=C sort)
expect "sorvanto settings " "$names"

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "completion: every check passed"
