#!/usr/bin/env bash
# Runs a Windows test program under Wine in a prefix of its own.
#   wine-emulator.sh [--win32] PREFIX PROGRAM [ARGS...]
# PREFIX is created on first use (quietly, without the Mono and Gecko installers); runs that start at the same
# time wait for the one that creates it. --win32 makes and uses a 32-bit prefix with the 32-bit loader, for
# the i686 build. Each new prefix gets Wine's own bitmap fonts (so "MS Sans Serif" is the real one) and
# unmanaged windows (without a window manager a managed window stalls about 2 s whenever one closes). When Wine is missing, exits 77 (the test is skipped) on a developer
# machine and 1 under CI=true. DISPLAY is passed on as the caller has it: display tests get the private X
# server's from with-xserver; the others need none.
#
# NOTE: all programs of one prefix share one wineserver and one desktop, whose display driver is chosen by
# the first program that starts it. A program without DISPLAY would thus hand a display test Wine's headless
# driver, and one with the user's own DISPLAY would hand it the wrong screen. So each DISPLAY gets a prefix of
# its own, PREFIX-on-<display>: its own registry and wineserver over the C: drive of PREFIX, made in an instant.
set -euo pipefail

arch=win64
if [[ ${1:-} == --win32 ]]; then
    arch=win32
    shift
fi
if (($# < 2)); then
    echo "usage: wine-emulator.sh [--win32] PREFIX PROGRAM [ARGS...]" >&2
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
loaders=(/usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null || true)" "$(command -v wine 2>/dev/null || true)")
if [[ $arch == win32 ]]; then
    # The 32-bit loader comes with Debian's wine32:i386.
    loaders=(/usr/lib/wine/wine)
fi
for candidate in "${loaders[@]}"; do
    if [[ -n $candidate && -x $candidate ]]; then
        wine=$candidate
        break
    fi
done
if [[ -z $wine ]]; then
    [[ $arch == win32 ]] && unavailable "32-bit Wine not found (Debian: wine32:i386)"
    unavailable "Wine not found (Debian: wine wine64)"
fi
wineserver=""
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver 2>/dev/null || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then
        wineserver=$candidate
        break
    fi
done
command -v flock >/dev/null || unavailable "flock not found (Debian: util-linux)"

export WINEARCH=$arch
export WINELOADER=$wine
export WINEDEBUG=${WINEDEBUG:--all}
# An empty override disables the .NET and HTML engines, so Wine never offers to install Mono or Gecko.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# Runs `make_prefix DIR` once for DIR, under a lock, unless DIR carries the mark of a finished start. A DIR
# without the mark was left by an interrupted start and is made again from nothing.
once() {
    local dir=$1 make=$2
    [[ -f $dir/.vantrel-ready ]] && return 0
    (
        flock 9
        if [[ ! -f $dir/.vantrel-ready ]]; then
            rm -rf "$dir"
            "$make" "$dir"
            touch "$dir/.vantrel-ready"
        fi
    ) 9>"$dir.lock"
}

make_base() {
    local dir=$1 started=$SECONDS
    echo "wine-emulator: creating the Wine prefix $dir" >&2
    if ! (unset DISPLAY && WINEPREFIX=$dir "$wine" wineboot -i </dev/null >"$dir.log" 2>&1); then
        echo "wine-emulator: wineboot failed; its output:" >&2
        cat "$dir.log" >&2
        exit 1
    fi
    if compgen -G "/usr/share/wine/fonts/*.fon" >/dev/null; then
        cp /usr/share/wine/fonts/* "$dir/drive_c/windows/Fonts/"
    fi
    (unset DISPLAY && WINEPREFIX=$dir "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        </dev/null >>"$dir.log" 2>&1) || true
    # Let the first start finish writing the registry before programs use the prefix.
    if [[ -n $wineserver ]]; then
        (unset DISPLAY && WINEPREFIX=$dir "$wineserver" -w) || true
    fi
    echo "wine-emulator: prefix ready after $((SECONDS - started)) s" >&2
}

make_display_prefix() {
    local dir=$1
    mkdir -p "$dir/dosdevices"
    cp "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$base"/.update-timestamp "$dir"/
    ln -s "$base/drive_c" "$dir/dosdevices/c:"
    ln -s / "$dir/dosdevices/z:"
}

mkdir -p "$(dirname "$prefix")"
base=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
once "$base" make_base
export WINEPREFIX=$base
if [[ -n ${DISPLAY:-} ]]; then
    WINEPREFIX=$base-on-${DISPLAY//[^0-9A-Za-z.]/_}
    once "$WINEPREFIX" make_display_prefix
fi

exec "$wine" "$@"
