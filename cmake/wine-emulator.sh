#!/usr/bin/env bash
# Runs a Windows test program under Wine in a prefix of its own.
#   wine-emulator.sh PREFIX PROGRAM [ARGS...]
# PREFIX is created on first use (quietly, without the Mono and Gecko installers); runs that start at the same
# time wait for the one that creates it. When Wine is missing, exits 77 (the test is skipped) on a developer
# machine and 1 under CI=true. DISPLAY is passed on as the caller set it: display tests get it from
# with-xserver, the others run without one.
set -euo pipefail

if (($# < 2)); then
    echo "usage: wine-emulator.sh PREFIX PROGRAM [ARGS...]" >&2
    exit 2
fi
prefix=$1
shift

unavailable() {
    if [[ ${CI:-} == true ]]; then
        echo "wine-emulator: FAILED: $* (CI=true: the Windows tests must run)" >&2
        exit 1
    fi
    echo "wine-emulator: SKIPPED: $*" >&2
    exit 77
}

# NOTE: Debian's /usr/bin/wine looks for the 32-bit loader first and prints a hint when it is missing; the
# test programs are 64-bit, so the 64-bit loader is asked for directly.
wine=""
for candidate in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)" \
    "$(command -v wine 2>/dev/null || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then
        wine=$candidate
        break
    fi
done
[[ -n $wine ]] || unavailable "Wine not found (Debian: wine wine64)"
wineserver=""
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver 2>/dev/null || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then
        wineserver=$candidate
        break
    fi
done
command -v flock >/dev/null || unavailable "flock not found (Debian: util-linux)"

mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINELOADER=$wine
export WINEDEBUG=${WINEDEBUG:--all}
# An empty override disables the .NET and HTML engines, so Wine never offers to install Mono or Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

ready=$prefix/.vantrel-ready
if [[ ! -f $ready ]]; then
    exec 9>"$prefix.lock"
    flock 9
    if [[ ! -f $ready ]]; then
        # A prefix without the mark was left by an interrupted start: build it again from nothing.
        rm -rf "$prefix"
        echo "wine-emulator: creating the Wine prefix $prefix" >&2
        started=$SECONDS
        if ! (unset DISPLAY && "$wine" wineboot -i </dev/null >"$prefix.log" 2>&1); then
            echo "wine-emulator: wineboot failed; its output:" >&2
            cat "$prefix.log" >&2
            exit 1
        fi
        # Let the first start finish writing the registry before programs use the prefix.
        [[ -n $wineserver ]] && (unset DISPLAY && "$wineserver" -w) || true
        touch "$ready"
        echo "wine-emulator: prefix ready after $((SECONDS - started)) s" >&2
    fi
    flock -u 9
    exec 9>&-
fi

exec "$wine" "$@"
