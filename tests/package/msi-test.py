#!/usr/bin/env python3
"""The Windows installer under Wine, in a fresh prefix on the private X server.

    msi-test.py --msi MSI --wine SCRIPT [--win32] --prefix DIR --work DIR --probe EXE --game EXE
                -- BUILD-MSI-COMMAND...

Installs MSI silently with msiexec and checks what it put in place (the program's files under
%LOCALAPPDATA%\\Programs\\Vantrel, the Start-menu shortcut, the entry in "Installed apps"); starts the installed
program from the shortcut's target with a profile of its own, ticks "Start with the desktop" in Options and
sees the profile's program switch the display (xrandr is the oracle); builds the next version's installer with
BUILD-MSI-COMMAND (the build's own, given the version, a folder and the MSI's path) and installs it over the
running program: the program is asked to exit and returns the display first, profiles.prof and setup.cfg stay;
the upgraded program applies the same profile; then uninstalls with the program running and checks that nothing
of the installer is left: no file but the user's two, no shortcut, no Run value, no entry, no key.
DISPLAY is set by with-xserver. Every wait is for an event, with a bound that only a fault reaches.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

NEXT_VERSION = "1.03"
START_RATE = 60
PROFILE_RATE = 144
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEYS = [r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"]

# Where the installer registers a product: a per-user product under HKCU on Windows, Wine's under HKCR.
PRODUCT_KEYS = [r"HKCU\Software\Microsoft\Installer\Products", r"HKCR\Installer\Products"]


def squished(code):
    """The product code as the installer's keys spell it: each group's digits reversed, the last two in pairs."""
    digits = code.strip("{}").split("-")
    tail = "".join(digits[3:])
    return (digits[0][::-1] + digits[1][::-1] + digits[2][::-1] +
            "".join(tail[i + 1] + tail[i] for i in range(0, len(tail), 2))).upper()


def log(message):
    print(message, flush=True)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, seconds, step=0.2):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


# --- X ------------------------------------------------------------------------------------------------------


def xrandr_current():
    out = subprocess.run(["xrandr", "--current"], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        if "*" in line:
            for field in line.split()[1:]:
                if "*" in field:
                    return round(float(re.sub(r"[^0-9.]", "", field)))
    return 0


def set_rate(rate):
    out = subprocess.run(["xrandr", "--current"], capture_output=True, text=True, timeout=10).stdout
    match = re.search(r"^(\S+) connected", out, re.M)
    subprocess.run(["xrandr", "--output", match.group(1), "--mode", "1600x900", "--rate", str(rate)],
                   capture_output=True, timeout=20)


# --- Wine ---------------------------------------------------------------------------------------------------


class Wine:
    """Programs in one prefix through cmake/wine-emulator.sh, with one wineserver kept running."""

    def __init__(self, script, prefix, win32, home):
        self.command = [script] + (["--win32"] if win32 else []) + [prefix]
        self.base = prefix
        self.prefix = prefix + "-on-" + re.sub(r"[^0-9A-Za-z.]", "_", os.environ["DISPLAY"])
        servers = ["/usr/lib/wine/wineserver32"] if win32 else ["/usr/lib/wine/wineserver64"]
        servers += ["/usr/lib/wine/wineserver", shutil.which("wineserver") or ""]
        self.wineserver = next((p for p in servers if p and os.access(p, os.X_OK)), None)
        # Wine's menu builder would copy the shortcut into the desktop's own menu outside the prefix.
        self.env = dict(os.environ, HOME=home, WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        self.server = None

    def run(self, args, timeout=120):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(self.command + args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout, env=self.env).returncode
            out.seek(0)
            err.seek(0)
            return code, out.read().decode("cp1252", errors="replace").replace("\r\n", "\n"), err.read()

    def start(self, args):
        return subprocess.Popen(self.command + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.env)

    def start_server(self):
        if self.wineserver:
            env = dict(self.env, WINEPREFIX=self.prefix)
            self.server = subprocess.Popen([self.wineserver, "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        """Ends this prefix's wineserver (and with it its programs); the registry is then on disk."""
        if self.wineserver:
            env = dict(self.env, WINEPREFIX=self.prefix)
            subprocess.run([self.wineserver, "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            subprocess.run([self.wineserver, "-w"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        if self.server:
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None

    def reg_value(self, key, name):
        """The value's data, or None when the key or value is missing."""
        # NOTE: Wine's reg.exe now and then dies in the loader at its exit (code 127) after printing, or exits
        # with 0 having printed nothing of a value that is there; a query that printed nothing is asked again,
        # and only its "not found" (1) is taken at once.
        for _ in range(3):
            code, out, _ = self.run(["reg", "query", key, "/v", name])
            match = re.search(r"^\s*" + re.escape(name) + r"\s+REG_\w+\s*(.*)$", out, re.M)
            if match:
                return match.group(1).strip()
            if code == 1:
                return None
        return None

    def reg_key_exists(self, key):
        for _ in range(3):
            code, _, _ = self.run(["reg", "query", key])
            if code in (0, 1):
                return code == 0
        raise Failure(f"reg query {key} does not answer")

    def windows_path(self, path):
        """The Windows path of a file of the prefix's C: drive."""
        drive_c = os.path.join(self.base, "drive_c")
        return "C:\\" + os.path.relpath(path, drive_c).replace("/", "\\")

    def unix_path(self, path):
        check(path[:3].upper() == "C:\\", f"{path} is not on drive C:")
        return os.path.join(self.base, "drive_c", *path[3:].split("\\"))


class Probe:
    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = exe

    def __call__(self, *args, timeout=60):
        code, out, _ = self.wine.run([self.exe] + [str(a) for a in args], timeout=timeout)
        return code, out

    def wait(self, cls, ms, state=""):
        code, _ = self(*(["wait", cls, ms] + ([state] if state else [])), timeout=ms / 1000 + 60)
        return code == 0


def shortcut_target(lnk):
    """The local path a shell link points to: the LinkInfo's local base path."""
    data = open(lnk, "rb").read()
    check(data[:4] == b"\x4c\x00\x00\x00", f"{lnk} is not a shell link")
    flags = int.from_bytes(data[20:24], "little")
    at = 76
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + int.from_bytes(data[at:at + 2], "little")
    check(flags & 0x02, f"{lnk} has no LinkInfo")  # HasLinkInfo
    info = data[at:]
    header = int.from_bytes(info[4:8], "little")
    if header >= 0x24:  # a Unicode local base path
        offset = int.from_bytes(info[28:32], "little")
        end = offset
        while info[end:end + 2] != b"\x00\x00":
            end += 2
        return info[offset:end].decode("utf-16-le")
    offset = int.from_bytes(info[16:20], "little")
    return info[offset:info.index(b"\x00", offset)].decode("cp1252")


def tree(root):
    """Every file and folder under `root`, as paths relative to it."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def log_text(path):
    """An msiexec log: UTF-16 on Windows, 8-bit under Wine."""
    data = read(path)
    return data.decode("utf-16", errors="replace") if data[:2] == b"\xff\xfe" else data.decode("cp1252", "replace")


# --- The test -----------------------------------------------------------------------------------------------


class Test:
    def __init__(self, args, build_msi):
        self.args = args
        self.build_msi = build_msi
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        for path in (args.prefix, args.prefix + ".lock", args.prefix + ".log"):
            shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else None
            if os.path.isfile(path):
                os.remove(path)
        for stale in [p for p in os.listdir(os.path.dirname(os.path.abspath(args.prefix)))
                      if p.startswith(os.path.basename(args.prefix) + "-on-")]:
            path = os.path.join(os.path.dirname(os.path.abspath(args.prefix)), stale)
            shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)
        os.makedirs(os.path.join(self.work, "home"))
        self.wine = Wine(args.wine, os.path.abspath(args.prefix), args.win32, os.path.join(self.work, "home"))
        self.probe = Probe(self.wine, args.probe)
        self.processes = []
        self.game_name = f"vantrel-msi-test-{'x86' if args.win32 else 'x64'}-{os.getpid()}.exe"

    def start(self, args):
        process = self.wine.start(args)
        self.processes.append(process)
        return process

    def msiexec(self, what, name):
        log_file = os.path.join(self.work, name + ".log")
        started = time.monotonic()
        code, _, _ = self.wine.run(["msiexec", what[0], what[1], "/qn", "/l*v", self.wine_work(log_file)], timeout=300)
        log(f"msiexec {what[0]} {os.path.basename(what[1])}: exit code {code} after {time.monotonic() - started:.1f} s")
        if code != 0 and os.path.exists(log_file):
            sys.stdout.write(log_text(log_file)[-6000:])
        check(code == 0, f"msiexec {what[0]} {what[1]} exited {code} (log: {log_file})")
        return log_file

    def wine_work(self, path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def product_code(self, msi):
        out = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True,
                             timeout=60, check=True).stdout
        return re.search(r"^ProductCode\t(\{[0-9A-F-]+\})", out, re.M).group(1)

    def uninstall_entry(self, code):
        for key in UNINSTALL_KEYS:
            name = self.wine.reg_value(key + "\\" + code, "DisplayName")
            if name is not None:
                return key + "\\" + code
        return None

    def run_value(self):
        return self.wine.reg_value(RUN_KEY, "Vantrel") or ""

    def check_installed(self, code, version):
        check(os.path.isfile(self.exe), f"no {self.exe}")
        for name in ("README.txt", "LICENSE.txt"):
            check(os.path.isfile(os.path.join(self.folder, name)), f"the install folder lacks {name}")
        check(os.path.isfile(self.lnk), f"no Start-menu shortcut {self.lnk}")
        target = shortcut_target(self.lnk)
        check(target.lower() == self.wine.windows_path(self.exe).lower(),
              f"the shortcut points to {target}, not the installed program")
        entry = self.uninstall_entry(code)
        check(entry is not None, f"no entry {code} under {UNINSTALL_KEYS}")
        values = {name: self.wine.reg_value(entry, name) for name in ("DisplayName", "DisplayVersion", "Publisher")}
        log(f"entry {entry}: {values}")
        check(values["DisplayName"] == "Vantrel", f"the entry's DisplayName is {values['DisplayName']!r}")
        check(values["DisplayVersion"] == version, f"the entry's DisplayVersion is {values['DisplayVersion']!r}")
        check(values["Publisher"] == "The Vantrel developers", f"the entry's Publisher is {values['Publisher']!r}")
        # "Installed apps" shows the product's icon, which the installer keeps in a file of its own
        # (ARPPRODUCTICON, the product's ProductIcon).
        icon = ""
        for key in PRODUCT_KEYS:
            icon = self.wine.reg_value(key + "\\" + squished(code), "ProductIcon") or icon
        log(f"product icon: {icon!r}")
        check(icon.lower().endswith("vantrel.ico") and os.path.isfile(self.wine.unix_path(icon)),
              f"the product's icon {icon!r} names no icon file")
        return target

    def check_winget(self, code):
        """The build's winget manifests name this MSI: its SHA-256, product code, width, type, scope, switches."""
        path = os.path.join(self.args.winget, "Vantrel.Vantrel.installer.yaml")
        check(os.path.isfile(path), f"no winget manifest {path}")
        text = open(path, encoding="utf-8").read()
        sha256 = hashlib.sha256(read(self.args.msi)).hexdigest().upper()
        arch = "x86" if self.args.win32 else "x64"
        msi_name = os.path.basename(self.args.msi)
        for line in (f"InstallerSha256: {sha256}", f'ProductCode: "{code}"', f"Architecture: {arch}",
                     "InstallerType: wix", "Scope: user", "Silent: /quiet /norestart", 'PackageVersion: "1.02"'):
            check(re.search(r"^\s*(- )?" + re.escape(line) + "$", text, re.M), f"the winget manifest lacks {line!r}")
        check(re.search(r"^\s*InstallerUrl: https?://\S+/" + re.escape(msi_name) + "$", text, re.M),
              f"the winget manifest's InstallerUrl does not name {msi_name}")
        for name in ("Vantrel.Vantrel.yaml", "Vantrel.Vantrel.locale.en-US.yaml"):
            check(os.path.isfile(os.path.join(self.args.winget, name)), f"no winget manifest {name}")
        log(f"winget manifests: {msi_name}, SHA-256 {sha256}")

    def start_program(self, target):
        process = self.start([target])
        check(self.probe.wait("TForm1", 30000), "the installed program's main window did not appear")
        return process

    def run(self):
        args = self.args
        # A fresh prefix: the first run makes it.
        started = time.monotonic()
        code, _, err = self.wine.run(["cmd", "/c", "echo"], timeout=300)
        check(code == 0, f"making the prefix failed: {err.decode(errors='replace')}")
        self.wine.stop()
        log(f"fresh prefix {self.wine.base} after {time.monotonic() - started:.1f} s")
        drive_c = os.path.join(self.wine.base, "drive_c")
        users = [u for u in os.listdir(os.path.join(drive_c, "users")) if u != "Public"]
        check(len(users) == 1, f"users in the prefix: {users}")
        profile = os.path.join(drive_c, "users", users[0])
        before = tree(drive_c)
        self.wine.start_server()

        self.folder = os.path.join(profile, "AppData", "Local", "Programs", "Vantrel")
        self.exe = os.path.join(self.folder, "vantrel.exe")
        self.lnk = os.path.join(profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                "Vantrel.lnk")
        first_code = self.product_code(args.msi)
        self.check_winget(first_code)

        # Install, silently, as the user.
        self.msiexec(("/i", self.wine_work(args.msi)), "install")
        target = self.check_installed(first_code, "1.02")
        check(self.run_value() == "", f"the installer wrote a Run value: {self.run_value()!r}")
        log(f"installed: {sorted(os.listdir(self.folder))}, shortcut to {target}")

        # The installed program with a profile of its own, started from the shortcut's target.
        set_rate(START_RATE)
        profiles = f"{self.game_name}@{PROFILE_RATE}\r\n".encode()
        settings = b"[settings]\r\ndefaultHZ=60\r\ntray=0\r\nonline_check=0\r\n"
        with open(os.path.join(self.folder, "profiles.prof"), "wb") as f:
            f.write(profiles)
        with open(os.path.join(self.folder, "setup.cfg"), "wb") as f:
            f.write(settings)
        program = self.start_program(target)
        # "Start with the desktop" in Options: the program writes its Run value.
        self.probe("post", "TForm1", 202)
        check(self.probe.wait("TForm3", 15000, "shown"), "Options does not open")
        self.probe("click", "TForm3", 114)
        check(wait_for(lambda: target.lower() in self.run_value().lower(), 15),
              f"ticking Start with the desktop: the Run value reads {self.run_value()!r}")
        self.probe("post", "TForm3", 1)
        check(self.probe.wait("TForm3", 15000, "hidden"), "OK does not close Options")
        run_value = self.run_value()
        log(f"the program's Run value: {run_value}")

        game = os.path.join(self.work, self.game_name)
        shutil.copy(args.game, game)
        self.start([game, "600000"])
        check(wait_for(lambda: xrandr_current() == PROFILE_RATE, 20),
              f"{self.game_name} runs: xrandr shows {xrandr_current()} Hz, not {PROFILE_RATE}")
        log(f"{self.game_name} runs: xrandr shows {PROFILE_RATE} Hz")
        kept = {name: read(os.path.join(self.folder, name)) for name in ("profiles.prof", "setup.cfg")}

        # The next version over the running program, its profile in force.
        next_msi = os.path.join(self.work, f"vantrel-{NEXT_VERSION}.msi")
        command = self.build_msi[:-2] + [f"-DVERSION={NEXT_VERSION}", f"-DSTAGE={self.work}/next-stage",
                                         f"-DMSI={next_msi}"] + self.build_msi[-2:]
        subprocess.run(command, check=True, timeout=300, stdout=subprocess.DEVNULL)
        next_code = self.product_code(next_msi)
        check(next_code != first_code, "the next version has the same product code")
        install_log = self.msiexec(("/i", self.wine_work(next_msi)), "upgrade")
        check(wait_for(lambda: program.poll() is not None, 30), "the upgrade left the older program running")
        check(program.returncode == 0, f"the older program ended with code {program.returncode}, not through Exit")
        check(xrandr_current() == START_RATE,
              f"after the upgrade xrandr shows {xrandr_current()} Hz: the program ended without returning the display")
        log(f"upgrade: the running program exited with code 0, xrandr at {START_RATE} Hz")
        check("asking the running" in log_text(install_log), "the upgrade's log does not show the program asked to exit")
        for name, data in kept.items():
            check(read(os.path.join(self.folder, name)) == data, f"the upgrade changed {name}")
        check(self.uninstall_entry(first_code) is None, "the older version's entry stays after the upgrade")
        target = self.check_installed(next_code, NEXT_VERSION)
        check(self.run_value() == run_value, f"the upgrade changed the Run value to {self.run_value()!r}")

        # The upgraded program applies the kept profile: the profile's program still runs.
        set_rate(START_RATE)
        program = self.start_program(target)
        check(wait_for(lambda: xrandr_current() == PROFILE_RATE, 20),
              f"the upgraded program: xrandr shows {xrandr_current()} Hz while {self.game_name} runs")
        log(f"upgraded program: xrandr at {PROFILE_RATE} Hz with the kept profile")

        # Uninstall with the program running: it exits first, then nothing of the installer is left.
        self.msiexec(("/x", next_code), "uninstall")
        check(wait_for(lambda: program.poll() is not None, 30), "the uninstall left the program running")
        check(program.returncode == 0, f"the program ended with code {program.returncode}, not through Exit")
        check(xrandr_current() == START_RATE, f"after the uninstall xrandr shows {xrandr_current()} Hz")
        check(self.run_value() == "", f"the uninstall left the Run value {self.run_value()!r}")
        check(self.uninstall_entry(next_code) is None, "the uninstall left the entry in Installed apps")
        check(not self.wine.reg_key_exists(r"HKCU\Software\Vantrel"), r"the uninstall left HKCU\Software\Vantrel")
        self.end_processes()
        self.wine.stop()
        left = tree(drive_c) - before
        user_files = {os.path.relpath(os.path.join(self.folder, name), drive_c)
                      for name in ("profiles.prof", "setup.cfg")}
        # The folders that stay: the user's folder of his files, %LOCALAPPDATA%\Programs (every per-user
        # program's) and the installer's own cache folder C:\windows\Installer, which Wine makes at the first
        # install and Windows always has; any file left in them is a finding.
        allowed = user_files | {os.path.relpath(p, drive_c) for p in
                                (self.folder, os.path.dirname(self.folder), os.path.join(drive_c, "windows",
                                                                                         "Installer"))}
        log(f"left in C: after the uninstall: {sorted(left)}")
        check(left <= allowed, f"the uninstall left {sorted(left - allowed)}")
        check(user_files <= left, "the uninstall removed the user's profiles.prof and setup.cfg")
        for name in ("user.reg", "system.reg"):
            text = open(os.path.join(self.wine.prefix, name), encoding="utf-8", errors="replace").read()
            for word in ("vantrel", next_code[1:-1].lower(), first_code[1:-1].lower(), squished(next_code).lower(),
                         squished(first_code).lower()):
                check(word not in text.lower(), f"{name} still names {word} after the uninstall")
        log("uninstall: only profiles.prof and setup.cfg left, no key, no value, no shortcut")

    def end_processes(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()

    def close(self):
        self.end_processes()
        self.wine.stop()
        set_rate(START_RATE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--msi", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--win32", action="store_true")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--winget", required=True, help="the winget manifests the build wrote for MSI")
    args, rest = parser.parse_known_args()
    if rest[:1] == ["--"]:
        rest = rest[1:]
    if not rest:
        parser.error("no command that builds an MSI after --")
    if not shutil.which("msiinfo"):
        print("msi-test: skipped: msiinfo is not installed (Debian: msitools, see scripts/deps)", file=sys.stderr)
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
    test = Test(args, rest)
    try:
        test.run()
    except Failure as failure:
        print(f"msi-test: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        test.close()
    print("msi-test: passed")


if __name__ == "__main__":
    main()
