#!/usr/bin/env bash
# Checks of the Debian package with the real tools.
#
#   package-test.sh build CPACK BUILD_DIR DEB   builds DEB with `cpack -G DEB` in BUILD_DIR
#   package-test.sh validate DEB                desktop-file-validate and appstreamcli on the packaged files
#   package-test.sh lintian DEB                 lintian reports no error (warnings are listed)
#   package-test.sh install DEB SOURCE_DIR      apt-get install into a throw-away Debian root, the installed
#                                               program run as an unprivileged user, then dpkg --purge
#   package-test.sh rpm-build CPACK BUILD_DIR RPM   builds RPM with `cpack -G RPM` and checks its files
#   package-test.sh rpm-lint RPM RPMLINT_CONFIG     rpmlint reports nothing but the missing signature
#   package-test.sh rpm-install RPM SOURCE_DIR  rpm -i into a throw-away root (rpm --root), the installed
#                                               program run as an unprivileged user, then rpm -e
#   package-test.sh pkgbuild CPACK BUILD_DIR PKGBUILD SOURCE_DIR
#                                               makepkg --nodeps as nobody from the source tarball, namcap where
#                                               there is one, pacman -U into a throw-away root, the program run,
#                                               then pacman -R
#
# Exits 77 (skip) when a tool is missing, or fails under CI=true.
set -euo pipefail

skip_or_fail() {
    if [[ ${CI:-} == true ]]; then
        echo "package-test: missing under CI: $*" >&2
        exit 1
    fi
    echo "package-test: skipped: $*" >&2
    exit 77
}

need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || skip_or_fail "$tool is not installed (see scripts/deps)"
    done
}

fail() {
    echo "package-test: FAILED: $*" >&2
    exit 1
}

now() {
    date +%s.%N
}

# Seconds from $1 to $2, with one decimal.
elapsed() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'
}

app_id=io.github.vantrel.vantrel

cmd_build() {
    local cpack=$1 build_dir=$2 deb=$3
    rm -f "$deb"
    (cd "$build_dir" && "$cpack" -G DEB)
    [[ -f $deb ]] || fail "cpack made no $(basename "$deb")"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
}

cmd_validate() {
    local deb=$1 out status=0
    need desktop-file-validate appstreamcli man
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT  # dir stays global: the trap runs after this function has returned
    dpkg-deb --extract "$deb" "$dir"

    local desktop=$dir/usr/share/applications/$app_id.desktop
    local metainfo=$dir/usr/share/metainfo/$app_id.metainfo.xml
    local icon=$dir/usr/share/icons/hicolor/scalable/apps/$app_id.svg
    local f
    local man=$dir/usr/share/man/man1/vantrel.1.gz
    local completion=$dir/usr/share/bash-completion/completions/vantrel
    for f in "$desktop" "$metainfo" "$icon" "$dir/usr/bin/vantrel" "$dir/usr/share/doc/vantrel/README.md" \
        "$dir/usr/share/doc/vantrel/LICENSE" "$dir/usr/share/doc/vantrel/copyright" "$man" "$completion"; do
        [[ -f $f ]] || fail "the package lacks ${f#"$dir"}"
    done

    echo "== desktop-file-validate $app_id.desktop"
    if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $out ]]; then
        echo "$out"
        echo "package-test: desktop-file-validate reported the above" >&2
        status=1
    fi
    echo "== appstreamcli validate --no-net --pedantic $app_id.metainfo.xml"
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || status=1
    echo "$out"
    # Anything but the bare success line is a finding, down to the pedantic ones.
    if grep -Eq '^[EWIP]: ' <<<"$out"; then
        echo "package-test: appstreamcli reported findings" >&2
        status=1
    fi

    # One id everywhere: the entry's file name, its icon, the AppStream id and the launchable.
    grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's Icon is not $app_id"
    grep -qx "Exec=vantrel" "$desktop" || fail "the desktop entry's Exec is not vantrel"
    grep -q "<id>$app_id</id>" "$metainfo" || fail "the AppStream id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the AppStream launchable is not $app_id.desktop"
    grep -q '<release version="1.02"' "$metainfo" || fail "the AppStream metadata lacks the release 1.02"

    echo "== man --warnings vantrel.1"
    if ! out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" 2>&1 >/dev/null) ||
        [[ -n $out ]]; then
        echo "$out"
        echo "package-test: man --warnings reported the above" >&2
        status=1
    fi
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q 'vantrel --rate 144 -- %command%' ||
        fail "the manual page lacks the launch-options example"
    check_completion "$completion"
    return "$status"
}

# The packaged bash completion, each case a command line typed so far (the cursor at its end) and the words it
# offers. The program it asks for rates is a stand-in that prints rates of its own, by the --display asked.
check_completion() {
    local completion=$1 stand_in
    stand_in=$(mktemp)
    cat >"$stand_in" <<'STAND_IN'
#!/bin/sh
[ "$1" = --list-rates ] || exit 2
if [ "$2" = --display ]; then printf '100\n60\n'; else printf '120\n144\n60\n75\n'; fi
STAND_IN
    chmod +x "$stand_in"
    local cases=(
        "|--display --help --list-rates --rate --status --switch --version"
        "--st|--status"
        "--status |--json"
        "--rate |120 144 60 75"
        "--rate 1|120 144"
        "--display HDMI-1 --switch |100 60"
        "--switch 60 |--display"
        "--display DP-1 --rate 144 |--"
        "--rate 144 -- true|true"
        "--version |"
    )
    local c typed expected offered
    for c in "${cases[@]}"; do
        typed=${c%%|*}
        expected=${c#*|}
        offered=$(STAND_IN=$stand_in TYPED=$typed bash --norc --noprofile -c '
            source "$1"
            read -r -a COMP_WORDS <<<"$STAND_IN $TYPED"
            [[ $TYPED == "" || $TYPED == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _vantrel
            printf "%s
" "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr "
" " " | sed "s/ $//"' bash "$completion")
        if [[ $typed == *"-- "* ]]; then
            # After --: the command is completed as bash completes command names; it offers this one too.
            grep -qw -- "$expected" <<<"$offered" || fail "completion of 'vantrel $typed': '$offered'"
        elif [[ $offered != "$expected" ]]; then
            rm -f "$stand_in"
            fail "completion of 'vantrel $typed' offers '$offered', not '$expected'"
        fi
    done
    rm -f "$stand_in"
    echo "bash completion: ${#cases[@]} command lines complete as expected"
}

cmd_lintian() {
    local deb=$1 out
    need lintian
    echo "== lintian $(basename "$deb")"
    # NOTE: lintian notes on standard error that it runs as root; that note is no finding.
    out=$(lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    echo "${out:-(nothing)}"
    if grep -q '^E: ' <<<"$out"; then
        fail "lintian reported errors"
    fi
    echo "lintian: $(grep -c '^W: ' <<<"$out" || true) warning(s), no error"
}

# ---- install: runs as root, with the Debian root made by mmdebstrap and the private X server.

# The command prefix that runs a command inside the root as the user nobody, with a HOME of its own and the
# private display. Used as "${as_nobody[@]}" CMD, so that $! of a command started in the background is the
# process itself (a shell function would put a subshell in between).
set_as_nobody() {
    as_nobody=(chroot "$root" setpriv --reuid=65534 --regid=65534 --clear-groups --
        env -i HOME=/home/nobody PATH=/usr/bin:/bin DISPLAY="$display" LANG=C.UTF-8)
}

# The processes started into the root; every one is ended before the hook returns, so that the root's mounts
# can go.
started=()
stop_started() {
    local pid
    for pid in "${started[@]}"; do
        stop_pid "$pid"
    done
}

# The refresh rate in force, from xrandr's current mode (the one marked with "*").
current_rate() {
    DISPLAY=$display xrandr --current | awk '/\*/ { for (i = 2; i <= NF; i++) if ($i ~ /\*/) { sub(/[*+]+/, "", $i); printf "%d\n", $i + 0.5; exit } }'
}

# Waits up to $1 seconds for the command to succeed; returns 1 on time-out.
wait_for() {
    local limit=$1 start
    shift
    start=$(now)
    while ! "$@"; do
        if awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
            return 1
        fi
        sleep 0.1
    done
}

rate_is() {
    [[ $(current_rate) == "$1" ]]
}

file_holds() {
    [[ -f $1 ]] && grep -q "$2" "$1"
}

stop_pid() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# The customize hook that mmdebstrap runs with the root's /proc, /sys and /dev mounted: the install, the program
# run and the purge.
cmd_in_root() {
    root=$1
    local deb=$2 display_dir=$3 report=$4
    display=$(<"$display_dir/display")
    set_as_nobody
    trap stop_started EXIT
    local name t0 t1
    name=$(basename "$deb")

    cp "$deb" "$root/tmp/$name"
    t0=$(now)
    chroot "$root" env DEBIAN_FRONTEND=noninteractive sh -c 'cd /tmp && apt-get install -y --no-install-recommends "./$1"' \
        sh "$name" </dev/null || fail "apt-get install ./$name"
    t1=$(now)
    echo "apt-get install ./$name: $(elapsed "$t0" "$t1") s" >>"$report"
    chroot "$root" dpkg-query -W -f='${Package} ${Version} ${Status}\n' vantrel | tee -a "$report"
    chroot "$root" dpkg -L vantrel >"$root/tmp/vantrel.list"
    # The face the program asks for first comes with the package: fontconfig's stand-in (DejaVu Sans) is wider,
    # and the windows would grow to fit it.
    local face
    face=$(chroot "$root" dpkg-query -S LiberationSans-Regular.ttf 2>/dev/null) ||
        fail "installing $name brought no Liberation Sans"
    echo "the program's face: $face" >>"$report"

    # The user nobody with a HOME of its own; no config directory exists yet.
    mkdir -p "$root/home/nobody"
    chown 65534:65534 "$root/home/nobody"
    local cfg=$root/home/nobody/.config/vantrel
    rate_is 60 || fail "the display is not at 60 Hz before the run"

    # First run: the program writes its first-run defaultHZ into ~/.config/vantrel/setup.cfg.
    local pid game
    t0=$(now)
    "${as_nobody[@]}" /usr/bin/vantrel >"$root/tmp/vantrel-1.log" 2>&1 &
    pid=$!
    started+=("$pid")
    wait_for 20 file_holds "$cfg/setup.cfg" '^defaultHZ=60' || {
        cat "$root/tmp/vantrel-1.log" >&2
        fail "no defaultHZ=60 in ~/.config/vantrel/setup.cfg"
    }
    t1=$(now)
    echo "first run: setup.cfg with defaultHZ=60 after $(elapsed "$t0" "$t1") s" >>"$report"
    [[ $(stat -c '%a %u' "$cfg") == "700 65534" ]] ||
        fail "~/.config/vantrel is $(stat -c '%a %u' "$cfg"), not mode 700 owned by nobody"
    kill -0 "$pid" 2>/dev/null || fail "the program ended after its first run"
    stop_pid "$pid"
    kill -0 "$pid" 2>/dev/null && fail "the first run did not end"
    echo "~/.config/vantrel: $(stat -c '%A %U' "$cfg"); setup.cfg: $(tr '\r\n' ' ' <"$cfg/setup.cfg")" >>"$report"

    # Second run with a profile: a running program of the profile's name switches the display to 120 Hz, its end
    # brings back 60 Hz. The name is one that no other program on the machine has.
    local game_name=vantrel-package-test-game.exe
    "${as_nobody[@]}" sh -c 'printf "%s@120\r\n" "$1" > "$HOME/.config/vantrel/profiles.prof" &&
        printf "online_check=0\r\n" >> "$HOME/.config/vantrel/setup.cfg"' sh "$game_name"
    "${as_nobody[@]}" /usr/bin/vantrel >"$root/tmp/vantrel-2.log" 2>&1 &
    pid=$!
    started+=("$pid")
    sleep 2
    rate_is 60 || fail "the display left 60 Hz before the profile's program ran (xrandr: $(current_rate) Hz)"
    kill -0 "$pid" 2>/dev/null || fail "the second run ended at once"
    cp /bin/sleep "$root/tmp/$game_name"
    t0=$(now)
    "${as_nobody[@]}" "/tmp/$game_name" 600 &
    game=$!
    started+=("$game")
    wait_for 15 rate_is 120 || {
        cat "$root/tmp/vantrel-2.log" >&2
        stop_pid "$game"
        stop_pid "$pid"
        fail "the display did not switch to 120 Hz while $game_name ran (xrandr: $(current_rate) Hz)"
    }
    t1=$(now)
    echo "$game_name started: xrandr shows 120 Hz after $(elapsed "$t0" "$t1") s" >>"$report"
    t0=$(now)
    stop_pid "$game"
    wait_for 15 rate_is 60 || {
        stop_pid "$pid"
        fail "the display did not return to 60 Hz after $game_name ended"
    }
    t1=$(now)
    echo "$game_name ended: xrandr shows 60 Hz after $(elapsed "$t0" "$t1") s" >>"$report"
    stop_pid "$pid"
    rm -f "$root/tmp/$game_name"

    # The installed command line, with no tray instance running: the rate list as xrandr has it, and a command run
    # at 120 Hz, its status passed through and the display back at 60 Hz after it.
    local rates listed status
    rates=$(DISPLAY=$display xrandr --current | awk '$1 == "1600x900" { for (i = 2; i <= NF; i++) { sub(/[*+]+/, "", $i);
        if ($i != "") printf "%d\n", $i + 0.5 } }' | LC_ALL=C sort -u)
    listed=$("${as_nobody[@]}" /usr/bin/vantrel --list-rates) || fail "vantrel --list-rates exited $?"
    [[ $listed == "$rates" ]] || fail "vantrel --list-rates printed '$listed', xrandr has '$rates'"
    local mark=/tmp/vantrel-package-test-at-rate
    "${as_nobody[@]}" /usr/bin/vantrel --rate 120 -- sh -c \
        'touch "$0"; while [ -e "$0" ]; do sleep 0.1; done; exit 7' "$mark" &
    pid=$!
    started+=("$pid")
    wait_for 20 test -e "$root$mark" || fail "the command of vantrel --rate 120 did not start"
    rate_is 120 || fail "the display is at $(current_rate) Hz while the command of vantrel --rate 120 runs"
    rm -f "$root$mark"
    status=0
    wait "$pid" || status=$?
    ((status == 7)) || fail "vantrel --rate 120 -- sh -c ... exited $status, not the command's 7"
    rate_is 60 || fail "the display is at $(current_rate) Hz after vantrel --rate, not back at 60 Hz"
    echo "command line: --list-rates as xrandr has them; --rate 120 held while its command ran, exit 7 passed" \
        "through, 60 Hz after" >>"$report"

    # dpkg --purge leaves no file of the package behind; a directory may stay only while another package owns it.
    chroot "$root" dpkg --purge vantrel </dev/null || fail "dpkg --purge vantrel"
    local path left=0 files=0
    while IFS= read -r path; do
        [[ -n $path && $path != /. ]] || continue
        files=$((files + 1))
        if [[ -d $root$path && ! -L $root$path ]]; then
            chroot "$root" dpkg-query -S "$path" >/dev/null 2>&1 && continue
            echo "left behind: directory $path" >&2
            left=$((left + 1))
        elif [[ -e $root$path || -L $root$path ]]; then
            echo "left behind: $path" >&2
            left=$((left + 1))
        fi
    done <"$root/tmp/vantrel.list"
    local status
    status=$(chroot "$root" dpkg-query -W -f='${db:Status-Status}' vantrel 2>/dev/null || true)
    [[ -z $status || $status == not-installed ]] || fail "dpkg still has vantrel as \"$status\" after the purge"
    ((left == 0)) || fail "$left path(s) of the package left behind after dpkg --purge"
    echo "dpkg --purge: none of the $files listed paths left behind" >>"$report"
}

cmd_install() {
    local deb=$1
    source_dir=$2  # global, like work and report: the EXIT trap uses them after this function has returned
    [[ $(id -u) -eq 0 ]] || skip_or_fail "the install test needs root (mmdebstrap, chroot, dpkg)"
    need mmdebstrap setpriv xrandr
    [[ -f $deb ]] || fail "no package $deb"

    local suite t0 t1
    work=$(mktemp -d /tmp/vantrel-package-test.XXXXXX)
    chmod 755 "$work"
    report=$work/report
    : >"$report"
    # NOTE: the X server is stopped by the process id that scripts/xserver recorded, whatever happens.
    trap '"$source_dir/scripts/xserver" stop "$work/x" >/dev/null 2>&1 || true; cat "$report"; rm -rf "$work"' EXIT
    mkdir "$work/x"
    "$source_dir/scripts/xserver" start "$work/x" >/dev/null

    # The throw-away root is the release this machine runs, from the package sources apt uses here.
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    local sources=()
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [[ -s $f ]] && sources+=("$f")
    done

    t0=$(now)
    mmdebstrap --variant=apt --mode=root --quiet \
        --customize-hook="\"$0\" in-root \"\$1\" \"$deb\" \"$work/x\" \"$report\"" \
        "$suite" /dev/null "${sources[@]}" || fail "the install test in the throw-away root failed"
    t1=$(now)
    echo "throw-away $suite root, install, runs and purge: $(elapsed "$t0" "$t1") s in all" >>"$report"
}

# ---- The RPM

# The files every package of the program holds, as paths under the root: the .deb's, the RPM's, the PKGBUILD's.
package_files=(/usr/bin/vantrel "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" /usr/share/man/man1/vantrel.1.gz
    /usr/share/bash-completion/completions/vantrel /usr/share/doc/vantrel/README.md /usr/share/doc/vantrel/LICENSE)

cmd_rpm_build() {
    local cpack=$1 build_dir=$2 rpm_file=$3 listing f
    need rpm rpmbuild
    rm -f "$rpm_file"
    (cd "$build_dir" && "$cpack" -G RPM)
    [[ -f $rpm_file ]] || fail "cpack made no $(basename "$rpm_file")"
    rpm -qpi "$rpm_file"
    listing=$(rpm -qpl "$rpm_file")
    echo "$listing"
    for f in "${package_files[@]}"; do
        grep -qx "$f" <<<"$listing" || fail "the RPM lacks $f"
    done
    # It owns none of the folders that the system's packages own.
    for f in /usr /usr/bin /usr/share /usr/share/applications /usr/share/metainfo /usr/share/icons \
        /usr/share/man/man1 /usr/share/doc /usr/share/bash-completion /usr/share/bash-completion/completions; do
        ! grep -qx "$f" <<<"$listing" || fail "the RPM owns the system folder $f"
    done
    echo "== requires"
    rpm -qpR "$rpm_file"
    # Its libraries by soname, found by rpm from the program; the rest as Fedora names them.
    rpm -qpR "$rpm_file" | grep -q '^libQt6Widgets.so.6()' || fail "the RPM does not require libQt6Widgets.so.6"
    rpm -qpR "$rpm_file" | grep -qx 'libssl.so.3()(64bit)' || fail "the RPM does not require libssl.so.3 (https)"
    rpm -qp --recommends "$rpm_file" | grep -qx 'qt6-qtwayland' || fail "the RPM does not recommend qt6-qtwayland"
    rpm -qp --recommends "$rpm_file" | grep -qx 'upower' || fail "the RPM does not recommend upower"
}

cmd_rpm_lint() {
    local rpm_file=$1 config=$2 out findings
    need rpmlint
    echo "== rpmlint $(basename "$rpm_file")"
    out=$(rpmlint -c "$config" "$rpm_file" 2>&1 || true)
    echo "$out"
    # Left alone: the signature, which only a signed release has; and rpmlint 2.4's manual-page check, which
    # compares the program's name with the manual section instead of the page's name (the package holds
    # vantrel.1.gz, checked by rpm-build).
    findings=$(grep -E '^[^ ]+: [EW]: ' <<<"$out" | grep -v ': E: no-signature$' |
        grep -v ': W: no-manual-page-for-binary vantrel$' || true)
    [[ -z $findings ]] || fail "rpmlint reported: $findings"
    grep -q ' 0 errors\| 1 errors' <<<"$out" || fail "rpmlint did not run to its summary"
    echo "rpmlint: nothing but the missing signature"
}

# Runs the installed program PROGRAM as nobody with a HOME of its own in $work, on $display: its first run
# writes setup.cfg in the per-user folder, and a profile's program (a name of this test's own, NAME in it)
# switches the display to 120 Hz and its end back to 60 Hz.
run_installed() {
    local program=$1 name=$2
    local home=$work/home-$name cfg=$work/home-$name/.config/vantrel pid game
    mkdir -p "$home"
    chown 65534:65534 "$home"
    local run=(setpriv --reuid=65534 --regid=65534 --clear-groups -- env -i HOME="$home" PATH=/usr/bin:/bin
        DISPLAY="$display" LANG=C.UTF-8)
    rate_is 60 || fail "the display is not at 60 Hz before the run"
    "${run[@]}" "$program" >"$work/vantrel-1.log" 2>&1 &
    pid=$!
    started+=("$pid")
    wait_for 20 file_holds "$cfg/setup.cfg" '^defaultHZ=60' || {
        cat "$work/vantrel-1.log" >&2
        fail "no defaultHZ=60 in ~/.config/vantrel/setup.cfg"
    }
    stop_pid "$pid"
    local game_name=vantrel-$name-test-game-$$
    "${run[@]}" sh -c 'printf "%s@120\r\n" "$1" > "$HOME/.config/vantrel/profiles.prof" &&
        printf "online_check=0\r\n" >> "$HOME/.config/vantrel/setup.cfg"' sh "$game_name"
    "${run[@]}" "$program" >"$work/vantrel-2.log" 2>&1 &
    pid=$!
    started+=("$pid")
    cp /bin/sleep "$work/$game_name"
    "${run[@]}" "$work/$game_name" 600 &
    game=$!
    started+=("$game")
    wait_for 15 rate_is 120 || {
        cat "$work/vantrel-2.log" >&2
        fail "the display did not switch to 120 Hz while $game_name ran (xrandr: $(current_rate) Hz)"
    }
    stop_pid "$game"
    wait_for 15 rate_is 60 || fail "the display did not return to 60 Hz after $game_name ended"
    stop_pid "$pid"
    echo "the installed program: setup.cfg written, 120 Hz while $game_name ran, 60 Hz after"
}

cmd_rpm_install() {
    local rpm_file=$1
    source_dir=$2
    need rpm xrandr setpriv
    [[ $(id -u) -eq 0 ]] || skip_or_fail "the RPM install test needs root (the program run as another user)"
    [[ -f $rpm_file ]] || fail "no package $rpm_file"
    work=$(mktemp -d /tmp/vantrel-rpm-test.XXXXXX)
    chmod 755 "$work"
    trap '"$source_dir/scripts/xserver" stop "$work/x" >/dev/null 2>&1 || true; stop_started; rm -rf "$work"' EXIT
    mkdir "$work/x"
    display=$("$source_dir/scripts/xserver" start "$work/x")

    # The throw-away root holds rpm's database and the package only; the program runs on this machine's
    # libraries (--nodeps: the root has none of Fedora's).
    root=$work/root
    mkdir -p "$root"
    rpm --root "$root" --initdb || fail "rpm --initdb"
    rpm --root "$root" -i --nodeps "$rpm_file" || fail "rpm -i $(basename "$rpm_file")"
    rpm --root "$root" -q vantrel || fail "rpm does not list vantrel after the install"
    rpm --root "$root" -ql vantrel >"$work/files"
    rpm --root "$root" -V --nodeps vantrel || fail "rpm -V finds the installed files changed"
    local f
    for f in "${package_files[@]}"; do
        [[ -f $root$f ]] || fail "the install put no $f"
    done
    # The desktop entry starts the installed program from the menu and at login.
    grep -qx "Exec=vantrel" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry's Exec"

    run_installed "$root/usr/bin/vantrel" rpm

    # rpm -e leaves none of the package's files or folders; what stays in the root is rpm's own database
    # (~/.rpmdb with Debian's rpm) and the empty system folders that rpm made for the files, which the system's
    # own packages own on Fedora.
    rpm --root "$root" -e --nodeps vantrel || fail "rpm -e vantrel"
    ! rpm --root "$root" -q vantrel >/dev/null 2>&1 || fail "rpm still lists vantrel after rpm -e"
    local left path
    left=$(cd "$root" && find . -mindepth 1 ! -type d ! -path './root/.rpmdb/*' ! -path './var/lib/rpm/*' \
        ! -path './usr/lib/sysimage/rpm/*' | sort)
    [[ -z $left ]] || fail "rpm -e left files in the root: $left"
    while IFS= read -r path; do
        [[ ! -e $root$path ]] || fail "rpm -e left $path"
    done <"$work/files"
    echo "rpm -e: none of the $(wc -l <"$work/files") listed paths left, no file in the root but rpm's database"
}

# ---- The PKGBUILD

cmd_pkgbuild() {
    local cpack=$1 build_dir=$2 pkgbuild=$3
    source_dir=$4
    need makepkg pacman bsdtar fakeroot setpriv xrandr
    [[ $(id -u) -eq 0 ]] || skip_or_fail "the PKGBUILD test needs root (makepkg as nobody, pacman into a root)"
    work=$(mktemp -d /tmp/vantrel-pkgbuild-test.XXXXXX)
    chmod 755 "$work"
    trap '"$source_dir/scripts/xserver" stop "$work/x" >/dev/null 2>&1 || true; stop_started; rm -rf "$work"' EXIT

    # The source tarball, and the PKGBUILD with its SHA-256, in a folder of nobody's.
    local version tarball sum
    version=$(sed -n 's/^pkgver=//p' "$pkgbuild")
    tarball=vantrel-$version.tar.gz
    rm -f "$build_dir/$tarball"
    (cd "$build_dir" && "$cpack" --config CPackSourceConfig.cmake) || fail "cpack made no source tarball"
    [[ -f $build_dir/$tarball ]] || fail "cpack made no $tarball"
    mkdir "$work/build" "$work/home"
    cp "$build_dir/$tarball" "$work/build/"
    sum=$(sha256sum "$work/build/$tarball" | cut -d' ' -f1)
    sed "s/^sha256sums=.*/sha256sums=('$sum')/" "$pkgbuild" >"$work/build/PKGBUILD"
    chown -R 65534:65534 "$work/build" "$work/home"

    # makepkg as an unprivileged user, without Arch's dependency check (this machine has Debian's packages).
    echo "== makepkg --nodeps"
    (cd "$work/build" && setpriv --reuid=65534 --regid=65534 --clear-groups -- env -i HOME="$work/home" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-8}" \
        makepkg --nodeps --noconfirm --noprogressbar) || fail "makepkg --nodeps"
    local package
    package=$(compgen -G "$work/build/vantrel-$version-*.pkg.tar*" | head -n 1)
    [[ -n $package ]] || fail "makepkg made no package"
    echo "== $(basename "$package")"
    local listing f
    listing=$(bsdtar -tf "$package" | grep -v '^\.')
    echo "$listing"
    for f in "${package_files[@]}" /usr/share/licenses/vantrel/LICENSE; do
        grep -qx "${f#/}" <<<"$listing" || fail "the package lacks $f"
    done
    if command -v namcap >/dev/null 2>&1; then
        echo "== namcap"
        namcap "$work/build/PKGBUILD" "$package" || fail "namcap"
    else
        echo "namcap: not on this machine (Debian 12 has no namcap package); not run"
    fi

    # pacman installs it into a throw-away root, the installed program runs, and pacman -R leaves nothing of it.
    local root=$work/root
    mkdir -p "$root/var/lib/pacman"
    printf '[options]\nArchitecture = auto\nSigLevel = Never\nLocalFileSigLevel = Never\n' >"$work/pacman.conf"
    local pacman=(pacman --config "$work/pacman.conf" --root "$root" --dbpath "$root/var/lib/pacman"
        --cachedir "$work/cache" --logfile "$work/pacman.log" --gpgdir "$work/gnupg")
    "${pacman[@]}" -U --noconfirm --noprogressbar --nodeps --nodeps "$package" || fail "pacman -U $(basename "$package")"
    "${pacman[@]}" -Qkk vantrel || fail "pacman -Qkk finds the installed files changed"
    "${pacman[@]}" -Qlq vantrel >"$work/files"
    mkdir "$work/x"
    display=$("$source_dir/scripts/xserver" start "$work/x")
    run_installed "$root/usr/bin/vantrel" pkgbuild
    "${pacman[@]}" -R --noconfirm --noprogressbar vantrel || fail "pacman -R vantrel"
    local left
    left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/pacman' \
        ! -path './var/lib/pacman/*' | sort)
    [[ -z $left ]] || fail "pacman -R left in the root: $left"
    echo "pacman -R: none of the $(wc -l <"$work/files") listed paths left"
}

case ${1:-} in
build) cmd_build "$2" "$3" "$4" ;;
validate) cmd_validate "$2" ;;
lintian) cmd_lintian "$2" ;;
install) cmd_install "$2" "$3" ;;
in-root) cmd_in_root "$2" "$3" "$4" "$5" ;;
rpm-build) cmd_rpm_build "$2" "$3" "$4" ;;
rpm-lint) cmd_rpm_lint "$2" "$3" ;;
rpm-install) cmd_rpm_install "$2" "$3" ;;
pkgbuild) cmd_pkgbuild "$2" "$3" "$4" "$5" ;;
*)
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
