#!/usr/bin/env bash
# The display-settings calls of the Windows backend against the private X server, with xrandr outside Wine as
# the oracle.
#   display-test.sh PROBE EMULATOR...
# Runs PROBE (win32_display_probe) under EMULATOR once per step and checks each step with xrandr. DISPLAY is
# set by with-xserver; the display is returned to 1600x900 at 60 Hz at the end, whatever happened.
set -uo pipefail

if (($# < 2)); then
    echo "usage: display-test.sh PROBE EMULATOR..." >&2
    exit 2
fi
probe=$1
shift
emulator=("$@")

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

output=$(xrandr --current | awk '/ connected primary /{print $1; exit}')
[[ -n $output ]] || output=$(xrandr --current | awk '/ connected /{print $1; exit}')
if [[ -z $output ]]; then
    echo "FAILED: xrandr shows no connected output" >&2
    exit 1
fi
trap 'xrandr --output "$output" --mode 1600x900 --rate 60 || echo "could not restore 1600x900 at 60 Hz" >&2' EXIT

# Prints "<width>x<height> <rate>" of the current mode of the output (or of OUTPUT, the first argument), the
# rate rounded to whole hertz.
oracle_current() {
    xrandr --current | awk -v out="${1:-$output}" '
        $1 == out { inside = 1; next }
        inside && /^[^ ]/ { inside = 0 }
        inside && /\*/ {
            for (i = 2; i <= NF; ++i) if ($i ~ /\*/) { r = $i; gsub(/[^0-9.]/, "", r); printf "%s %.0f\n", $1, r; exit }
        }'
}

# Prints the rates of the output's modes at its current size, rounded, in text order without duplicates,
# joined by CR LF as the rate list is.
oracle_rates() {
    local size=$1
    xrandr --current | awk -v out="${2:-$output}" -v size="$size" '
        $1 == out { inside = 1; next }
        inside && /^[^ ]/ { inside = 0 }
        inside && $1 == size {
            for (i = 2; i <= NF; ++i) { r = $i; gsub(/[^0-9.]/, "", r); if (r != "") printf "%.0f\n", r }
        }' | LC_ALL=C sort -u | awk 'NR > 1 { printf "\r\n" } { printf "%s", $0 }'
}

probe() {
    "${emulator[@]}" "$probe" "$@"
}

backend=$(probe backend)
if [[ $backend != "Win32" ]]; then
    fail "the display backend chosen is '$backend', not Win32"
fi

start=$(oracle_current)
if [[ $start != "1600x900 60" ]]; then
    fail "the X server does not start at 1600x900 at 60 Hz: xrandr shows '$start'"
fi

# The rate list at the current size: what xrandr offers there, in text order.
expected_rates=$(oracle_rates 1600x900)
if [[ $expected_rates != $'120\r\n144\r\n60\r\n75' ]]; then
    fail "xrandr offers other rates at 1600x900 than the X server's configuration: $(printf %q "$expected_rates")"
fi
rates=$(probe rates)
if [[ $rates != "$expected_rates" ]]; then
    fail "rate list: got $(printf %q "$rates"), xrandr offers $(printf %q "$expected_rates")"
fi

current=$(probe current)
if [[ $current != "1600 900 60" ]]; then
    fail "current mode: got '$current', xrandr shows '$start'"
fi

# Each change: the rate asked for, the result code expected and the mode xrandr must show afterwards.
cases=(
    "144 0 1600x900 144    a rate offered at the current size"
    "100 -2 1600x900 144   a rate offered only at another size is a bad mode and changes nothing"
    "144 0 1600x900 144    the rate in force again"
    "60 0 1600x900 60      back to the start rate"
)
for entry in "${cases[@]}"; do
    read -r hz code mode rate what <<<"$entry"
    got=$(probe set "$hz")
    if [[ $got != "$code" ]]; then
        fail "$what: set $hz returned '$got', expected $code"
    fi
    seen=$(oracle_current)
    if [[ $seen != "$mode $rate" ]]; then
        fail "$what: after set $hz xrandr shows '$seen', expected '$mode $rate'"
    fi
    echo "set $hz -> $got; xrandr: $seen ($what)"
done

# A second output: the dummy driver's next output lit right of the first at 1280x1024 and 100 Hz. Wine lists
# it as \\.\DISPLAY2; a chosen display acts on it alone.
second=$(xrandr --current | awk -v out="$output" '/ disconnected/ && $1 != out {print $1; exit}')
restore_second() {
    xrandr --output "$second" --off >/dev/null 2>&1
    xrandr --delmode "$second" 1280x1024 >/dev/null 2>&1
    xrandr --output "$output" --mode 1600x900 --rate 60 --fb 1600x900 || echo "could not restore 1600x900 at 60 Hz" >&2
}
if [[ -z $second ]]; then
    fail "the X server has no second output to light"
else
    trap restore_second EXIT
    xrandr --addmode "$second" 1280x1024
    xrandr --output "$second" --mode 1280x1024 --rate 100 --right-of "$output"
    xrandr >/dev/null  # a full query, so that the server reports the second output connected
    if [[ $(oracle_current "$second") != "1280x1024 100" ]]; then
        fail "the second output $second did not come up at 1280x1024 at 100 Hz: '$(oracle_current "$second")'"
    fi

    outputs=$(probe outputs)
    first_line=$(sed -n 1p <<<"$outputs")
    second_line=$(sed -n 2p <<<"$outputs")
    if [[ $(wc -l <<<"$outputs") -ne 2 || $first_line != '\\.\DISPLAY1|'*'|1600x900 60' ||
        $second_line != '\\.\DISPLAY2|'*'|1280x1024 100' ]]; then
        fail "outputs: got $(printf %q "$outputs"), expected DISPLAY1 at 1600x900 60 Hz, then DISPLAY2 at 1280x1024 100 Hz"
    fi
    echo "outputs: $(tr '\n' ';' <<<"$outputs")"

    rates=$(probe --display '\\.\DISPLAY2' rates)
    expected_rates=$(oracle_rates 1280x1024 "$second")
    if [[ $rates != "$expected_rates" || -z $rates ]]; then
        fail "the second output's rate list: got $(printf %q "$rates"), xrandr offers $(printf %q "$expected_rates")"
    fi

    # Each change: the display chosen ("" for none), the rate, then what xrandr must show on both outputs.
    cases=(
        '\\.\DISPLAY2 75 1600x900_60 1280x1024_75       the chosen second output alone'
        '- 144 1600x900_144 1280x1024_75                no choice: the primary alone'
        '\\.\display2 100 1600x900_144 1280x1024_100    the name in other letter case'
    )
    for entry in "${cases[@]}"; do
        read -r chosen hz first_mode second_mode what <<<"$entry"
        if [[ $chosen == - ]]; then
            got=$(probe set "$hz")
        else
            got=$(probe --display "$chosen" set "$hz")
        fi
        seen="$(oracle_current "$output" | tr ' ' _) $(oracle_current "$second" | tr ' ' _)"
        if [[ $got != 0 || $seen != "$first_mode $second_mode" ]]; then
            fail "$what: set $hz returned '$got' and xrandr shows '$seen', expected 0 and '$first_mode $second_mode'"
        fi
        echo "set $hz on ${chosen} -> $got; xrandr: $seen ($what)"
    done

    # The chosen output switched off: the primary serves, and the absence is said.
    xrandr --output "$second" --off
    log=$(probe --display '\\.\DISPLAY2' rates 2>&1 >/dev/null)
    rates=$(probe --display '\\.\DISPLAY2' rates 2>/dev/null)
    if [[ $rates != "$(oracle_rates 1600x900)" || $log != *'Display \\.\DISPLAY2 not found, using the primary display'* ]]; then
        fail "an absent chosen output: rates $(printf %q "$rates"), log $(printf %q "$log")"
    fi
fi

if ((failures > 0)); then
    echo "$failures display check(s) failed" >&2
    exit 1
fi
echo "all display checks passed"
