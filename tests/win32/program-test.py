#!/usr/bin/env python3
"""End-to-end tests of vantrel.exe under Wine against the private X server.

    program-test.py --program EXE --probe EXE --game EXE --set-rate EXE --wine SCRIPT --prefix DIR [--win32]
                    --work DIR --update-url URL --download-url URL [--list] [CASE...]

Each case is one test (CTest runs each in a process of its own, so that a failure names its case; with no
CASE every case runs; --list prints the cases' names). A case copies the program into a directory of its own
(its files live beside it), starts it under Wine in one prefix (one wineserver, so the single-instance rule and
the process snapshot see every start), and reads and drives its windows with WindowProbe through window
messages; SetRate stands for another Windows program that sets the display's rate. xrandr outside Wine is the
display's oracle, xwininfo shows what only X shows (the icon docked in trayer), and a small HTTP server on
127.0.0.1, set as the prefix's proxy, answers the version request. DISPLAY is set by with-xserver.

Every wait is for an event (a window shown, xrandr at a rate, a file written) with a bound that only a fault
reaches; none measures speed.
"""

import argparse
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None
ENV = None
START_RATE = 60


def log(message):
    print(message, flush=True)


# --- Wine ---------------------------------------------------------------------------------------------------


class Wine:
    """Runs Windows programs in one prefix through cmake/wine-emulator.sh."""

    def __init__(self, script, prefix, win32):
        self.command = [script] + (["--win32"] if win32 else []) + [prefix]
        display = os.environ["DISPLAY"]
        # The emulator gives each DISPLAY a prefix of its own beside PREFIX.
        self.prefix = prefix + "-on-" + re.sub(r"[^0-9A-Za-z.]", "_", display)
        servers = ["/usr/lib/wine/wineserver32"] if win32 else ["/usr/lib/wine/wineserver64"]
        servers += ["/usr/lib/wine/wineserver", shutil.which("wineserver") or ""]
        self.wineserver = next((p for p in servers if p and os.access(p, os.X_OK)), None)
        self.server = None

    def start_server(self):
        """Keeps one wineserver running for the prefix from now on, so that no program's start has to start one
        (a wineserver started by a program would inherit that program's output and hold it open)."""
        if self.wineserver:
            env = dict(os.environ, WINEPREFIX=self.prefix)
            self.server = subprocess.Popen([self.wineserver, "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, args, timeout=60, check_code=True):
        # Output goes through files, not pipes: a process Wine starts in the background may keep a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(self.command + args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(args, code, out.read(), err.read())
        if check_code and result.returncode != 0:
            raise RuntimeError(f"{args} exited {result.returncode}: {result.stderr.decode(errors='replace')}")
        return result

    def start(self, args, extra_env=None):
        env = dict(os.environ, **(extra_env or {}))
        return subprocess.Popen(self.command + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)

    def reg_add(self, key, name, kind, data):
        value = ["/ve"] if name is None else ["/v", name]
        # HACK: Wine's reg.exe now and then dies in the loader at its exit (ld.so's "_dl_fini" assertion, code
        # 127) after or before writing; writing the same value again is harmless, so a failed write is tried
        # twice more before it counts.
        for attempt in range(3):
            result = self.run(["reg", "add", key] + value + ["/t", kind, "/d", data, "/f"], check_code=False)
            if result.returncode == 0:
                return
            log(f"reg add {key} {name}: exited {result.returncode}, attempt {attempt + 1}")
        raise RuntimeError(f"reg add {key} {name} exited {result.returncode}: "
                           f"{result.stderr.decode(errors='replace')}")

    def stop(self):
        # Stops the wineserver of this prefix only (and with it the prefix's programs), then the one we started.
        if self.wineserver:
            env = dict(os.environ, WINEPREFIX=self.prefix)
            subprocess.run([self.wineserver, "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        if self.server:
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Probe:
    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = exe

    def __call__(self, *args, timeout=60):
        result = self.wine.run([self.exe] + [str(a) for a in args], timeout=timeout, check_code=False)
        return result.returncode, result.stdout.decode("cp1252", errors="replace").replace("\r\n", "\n")

    def wait(self, cls, ms, state=""):
        code, _ = self(*(["wait", cls, ms] + ([state] if state else [])), timeout=ms / 1000 + 60)
        return code == 0

    def fields(self, *args):
        """Runs a dump command; returns {key: [values]}, or None when the window is missing."""
        code, out = self(*args)
        if code != 0:
            return None
        fields = {}
        for line in out.split("\n"):
            if ": " in line:
                key, value = line.split(": ", 1)
                fields.setdefault(key, []).append(value)
            elif line.endswith(":"):
                fields.setdefault(line[:-1], []).append("")
        return fields


# --- X ------------------------------------------------------------------------------------------------------


def xrandr_output():
    out = subprocess.run(["xrandr", "--current"], capture_output=True, text=True, timeout=10).stdout
    match = re.search(r"^(\S+) connected primary", out, re.M) or re.search(r"^(\S+) connected", out, re.M)
    return match.group(1)


def xrandr_current():
    """The rate in force, rounded to whole hertz (the mode marked with "*")."""
    out = subprocess.run(["xrandr", "--current"], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        if "*" in line:
            for field in line.split()[1:]:
                if "*" in field:
                    return round(float(re.sub(r"[^0-9.]", "", field)))
    return 0


def xrandr_rates(size="1600x900"):
    """The rates offered at `size`, in text order without duplicates, as the program lists them."""
    out = subprocess.run(["xrandr", "--current"], capture_output=True, text=True, timeout=10).stdout
    rates = set()
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0] == size:
            for field in fields[1:]:
                value = re.sub(r"[^0-9.]", "", field)
                if value:
                    rates.add(str(round(float(value))))
    return sorted(rates)


def set_rate(rate):
    subprocess.run(["xrandr", "--output", xrandr_output(), "--mode", "1600x900", "--rate", str(rate)],
                   capture_output=True, timeout=20)


def wait_for(condition, seconds, step=0.1):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return value
        time.sleep(step)


def tray_children(trayer_window):
    out = subprocess.run(["xwininfo", "-children", "-id", trayer_window], capture_output=True, text=True,
                         timeout=10).stdout
    match = re.search(r"(\d+) child", out)
    return int(match.group(1)) if match else 0


# --- HTTP ---------------------------------------------------------------------------------------------------


class VersionServer:
    """A small HTTP server on 127.0.0.1 that the prefix uses as its proxy: records each request and answers with
    the configured body, or reads the request and never answers."""

    def __init__(self):
        self.body = b"v1.02"
        self.hang = False
        self.requests = []
        self.release = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                server.requests.append((self.requestline, {k.lower(): v for k, v in self.headers.items()}))
                if server.hang:
                    server.release.wait(120)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(server.body)))
                self.end_headers()
                self.wfile.write(server.body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def refusing_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- The program --------------------------------------------------------------------------------------------


class Program:
    """One copy of vantrel.exe in a directory of its own, started under Wine; ended with the test at the latest."""

    counter = 0

    def __init__(self, env, name, setup=None, profiles=None):
        Program.counter += 1
        self.env = env
        self.dir = os.path.join(ARGS.work, f"{Program.counter:02d}-{name}")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, "vantrel.exe")
        shutil.copy(ARGS.program, self.exe)
        if setup is not None:
            self.write("setup.cfg", setup)
        if profiles is not None:
            self.write("profiles.prof", profiles)
        self.process = None
        env.test.addCleanup(self.end)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def start(self, extra_env=None):
        self.process = self.env.wine.start([self.exe], extra_env)
        if not self.env.probe.wait("TForm1", 30000):
            raise AssertionError(f"{self.dir}: the main window did not appear")
        # The start-up sequence has run once the rate lines are in the log; a message handled earlier would be
        # handled inside it (it lets the event loop run once), before the window is shown.
        wait_for(lambda: any(line.startswith("Available mode: ") for line in self.log_lines()), 15, step=0.2)

    def state(self):
        return self.env.probe.fields("main") or {}

    def log_lines(self):
        return [line.split(" | ", 1)[1] if " | " in line else line for line in self.state().get("log", [])]

    def exit(self):
        """Exit through the main menu; returns the exit code."""
        if self.process is None:
            return None
        self.env.probe("post", "TForm1", 201)
        try:
            return self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"{self.dir}: the program did not end after Exit")
        finally:
            self.process = None

    def end(self):
        """Ends the program if it still runs, whatever state the test left it in."""
        if self.process is not None and self.process.poll() is None:
            try:
                self.exit()
            except AssertionError:
                pass
        self.process = None


class Env:
    def __init__(self):
        self.wine = Wine(ARGS.wine, ARGS.prefix, ARGS.win32)
        self.probe = Probe(self.wine, ARGS.probe)
        self.server = VersionServer()
        self.opened = os.path.join(ARGS.work, "opened-urls.txt")
        self.trayer = None
        self.trayer_window = None
        self.test = None  # the test case running now, for the cleanups of what it starts

    def set_proxy(self, port):
        key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
        self.wine.reg_add(key, "ProxyEnable", "REG_DWORD", "1")
        self.wine.reg_add(key, "ProxyServer", "REG_SZ", f"127.0.0.1:{port}")

    def set_up(self):
        # The first run makes the prefix; then the proxy, and the web browser's stand-in.
        self.wine.run(["cmd", "/c", "echo"], timeout=300)
        self.wine.stop()
        self.wine.start_server()
        self.set_proxy(self.server.port)
        command = f'"{windows_path(ARGS.probe)}" record-url "{windows_path(self.opened)}" "%1"'
        for cls in (r"HKCU\Software\Classes", r"HKLM\Software\Classes"):
            self.wine.reg_add(cls + r"\http\shell\open\command", None, "REG_SZ", command)
        # The tray host runs before any program adds its icon.
        trayer = shutil.which("trayer")
        if trayer:
            self.trayer = subprocess.Popen([trayer, "--edge", "top", "--align", "right", "--widthtype", "request",
                                            "--expand", "true", "--SetDockType", "true"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.trayer_window = wait_for(lambda: self.find_trayer(), 20)
        if not self.trayer_window:
            raise AssertionError("trayer did not start: the tray icon cannot be checked")

    def find_trayer(self):
        out = subprocess.run(["xdotool", "search", "--pid", str(self.trayer.pid)], capture_output=True, text=True,
                             timeout=10).stdout.split()
        for window in out:
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10).stdout
            if "Map State: IsViewable" in info:
                return window
        return None

    def start(self, args):
        """Starts a Windows program in the prefix that the test's end kills if it still runs."""
        process = self.wine.start(args)

        def kill():
            if process.poll() is None:
                process.kill()
                process.wait()
        self.test.addCleanup(kill)
        return process

    def tear_down(self):
        self.wine.stop()
        self.server.close()
        if self.trayer:
            self.trayer.terminate()
            try:
                self.trayer.wait(10)
            except subprocess.TimeoutExpired:
                self.trayer.kill()


def settings(**values):
    lines = ["[settings]"] + [f"{k}={v}" for k, v in values.items()]
    return ("\r\n".join(lines) + "\r\n").encode()


def profiles(*lines):
    return b"".join(line.encode() + b"\r\n" for line in lines)


def run_value():
    """The user's Run value of the program, or "" when there is none."""
    result = ENV.wine.run(["reg", "query", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v", "Vantrel"],
                          check_code=False)
    if result.returncode != 0:
        return ""
    text = result.stdout.decode("cp1252", errors="replace")
    match = re.search(r"Vantrel\s+REG_SZ\s+(.*)", text)
    return match.group(1).strip() if match else ""


def message_box_text(env):
    code, out = env.probe("window", "#32770")
    return out if code == 0 else None


# --- Cases --------------------------------------------------------------------------------------------------


def dejavu_only():
    """A fontconfig set-up of the test's own that offers DejaVu Sans only; returns its environment."""
    folder = os.path.join(ARGS.work, "dejavu-only")
    fonts = os.path.join(folder, "fonts")
    os.makedirs(fonts, exist_ok=True)
    shutil.copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", fonts)
    conf = os.path.join(folder, "fonts.conf")
    with open(conf, "w") as f:
        f.write(f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig><dir>{fonts}</dir><cachedir>{folder}/cache</cachedir></fontconfig>
""")
    return {"FONTCONFIG_FILE": conf}


class ProgramTest(unittest.TestCase):
    """The program under Wine, one case a test; the prefix, the version server and the tray host are shared."""

    @classmethod
    def setUpClass(cls):
        global ENV
        ENV = Env()
        try:
            ENV.set_up()
        except BaseException:
            ENV.tear_down()
            raise

    @classmethod
    def tearDownClass(cls):
        ENV.tear_down()
        set_rate(START_RATE)

    def setUp(self):
        self.env = ENV
        ENV.test = self
        self.addCleanup(set_rate, START_RATE)
        log(f"---- {self.id().split('.')[-1]}: {self.shortDescription()}")

    def test_start(self):
        """Start: caption, rate lines in text order, the first-run default; then hidden to the tray, docked."""
        env = self.env
        rates = xrandr_rates()
        icons_before = tray_children(env.trayer_window)
        program = Program(env, "start")
        program.start()
        expected = ["Detecting available modes ..."] + [f"Available mode: {r}Hz" for r in rates] + \
                   [f"(1st run) - Setting default frequency to: {START_RATE}Hz"]
        lines = wait_for(lambda: program.log_lines() if len(program.log_lines()) >= len(expected) else None, 15)
        self.assertEqual(lines, expected, "start-up log")
        state = program.state()
        self.assertEqual(state.get("caption"), ["Vantrel (v1.02)"], "caption")
        self.assertEqual((state.get("panel0"), state.get("panel1")), (["Currently Active Profile:"], ["NONE"]),
                         "status panels")
        self.assertIn(b"defaultHZ=60", program.read("setup.cfg") or b"", "setup.cfg")
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"), "tray=1 (default): the window does not hide")
        self.assertTrue(wait_for(lambda: tray_children(env.trayer_window) > icons_before, 15),
                        "the tray icon is not docked in trayer")
        # A double click on the icon (the tray's callback) shows the window again; closing hides it again.
        env.probe("tray", 0x0203)
        self.assertTrue(env.probe.wait("TForm1", 15000, "shown"),
                        "a double click on the tray icon does not show the window")
        env.probe("close", "TForm1")
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"), "closing the window does not hide it")
        # The notification area restarted: the icon is there again, and the window still hides to it.
        env.probe("tray", 0x0203)
        self.assertTrue(env.probe.wait("TForm1", 15000, "shown"))
        env.probe("taskbar-created")
        time.sleep(0.5)
        env.probe("close", "TForm1")
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden") and program.state().get("iconic") == ["0"],
                        "after TaskbarCreated closing the window does not hide it to the tray")
        self.assertGreater(tray_children(env.trayer_window), icons_before, "after TaskbarCreated the tray icon is gone")
        self.assertEqual(program.exit(), 0, "Exit does not end the program with code 0")
        self.assertTrue(wait_for(lambda: tray_children(env.trayer_window) == icons_before, 15),
                        "the tray icon stays after Exit")

    def test_tray(self):
        """tray=0 keeps the window visible; minimising hides it to the tray."""
        env = self.env
        program = Program(env, "tray0", setup=settings(defaultHZ=60, tray=0, online_check=0))
        program.start()
        time.sleep(2.5)
        self.assertEqual(program.state().get("visible"), ["1"], "tray=0: the window does not stay visible")
        env.probe("minimize", "TForm1")
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"), "minimising does not hide the window to the tray")
        program.exit()

    def test_game(self):
        """A Windows game.exe switches the display to its profile's rate; its end returns the default."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "game", setup=settings(defaultHZ=60, tray=0, online_check=0),
                          profiles=profiles("game.exe@144"))
        program.start()
        game = os.path.join(program.dir, "game.exe")
        shutil.copy(ARGS.game, game)
        started = time.monotonic()
        process = env.start([game, "5000"])
        self.assertTrue(wait_for(lambda: xrandr_current() == 144, 15),
                        f"game.exe: xrandr shows {xrandr_current()} Hz while it runs")
        log(f"game.exe started: xrandr at 144 Hz after {time.monotonic() - started:.2f} s")
        self.assertTrue(wait_for(lambda: program.state().get("panel1") == ["game.exe @ 144Hz"], 15),
                        f"profile panel while game.exe runs: {program.state().get('panel1')}")
        process.wait(60)
        ended = time.monotonic()
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"after game.exe ended xrandr shows {xrandr_current()} Hz")
        log(f"game.exe ended: xrandr back at {START_RATE} Hz after {time.monotonic() - ended:.2f} s")
        lines = wait_for(lambda: program.log_lines() if "Returning to default frequency: 60Hz" in program.log_lines()
                         else None, 15) or program.log_lines()
        self.assertIn("Process game.exe not running.", lines)
        self.assertIn("Returning to default frequency: 60Hz", lines)
        self.assertEqual(program.state().get("panel1"), ["NONE"], "panel after the end")
        program.exit()

    def test_command_line_rate(self):
        """vantrel.exe --rate 144 -- game.exe: 144 Hz while the game runs, its exit code 7 passed through, and the
        default rate after, without a tray instance."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "command-rate", setup=settings(defaultHZ=60, tray=0, online_check=0))
        game = program.path("game.exe")
        shutil.copy(ARGS.game, game)
        process = env.wine.start([program.exe, "--rate", "144", "--", windows_path(game), "4000", "7"])
        try:
            self.assertTrue(wait_for(lambda: xrandr_current() == 144, 20),
                            f"xrandr shows {xrandr_current()} Hz while the command runs")
            code = process.wait(60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(code, 7, "the launcher's exit code is not the game's")
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"after the command xrandr shows {xrandr_current()} Hz")
        self.assertIsNone(program.read("profiles.prof"), "a command wrote the profile file")

    def test_command_line_switch(self):
        """vantrel.exe --list-rates prints the rate list, --switch switches by hand and stays, a wrong rate is
        refused with status 2, all without a window."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "command-switch", setup=settings(defaultHZ=60, tray=0, online_check=0))
        listed = env.wine.run([program.exe, "--list-rates"])
        self.assertEqual(listed.stdout.decode().split(), xrandr_rates(), "--list-rates")
        self.assertEqual(listed.stderr.decode(errors="replace").count("vantrel:"), 0, listed.stderr)
        cases = [
            (["--switch", "75"], 0, 75, ""),
            (["--switch", "120"], 0, 120, ""),
            (["--switch", "50"], 2, 120, "does not offer 50Hz"),
            (["--rate", "abc", "--", "game.exe"], 2, 120, "'abc' is not a rate in hertz"),
        ]
        for args, code, rate, err in cases:
            with self.subTest(args=args):
                result = env.wine.run([program.exe] + args, check_code=False)
                self.assertEqual(result.returncode, code, result.stderr.decode(errors="replace"))
                self.assertEqual(xrandr_current(), rate)
                self.assertIn(err, result.stderr.decode(errors="replace"))
        status = env.wine.run([program.exe, "--status", "--json"])
        self.assertIn('"rate_hz":120', status.stdout.decode(), "--status --json")

    def test_killed_return(self):
        """What a killed program changed is in its journal before the change; the next start returns it."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "killed", setup=settings(defaultHZ=60, tray=0, online_check=0),
                          profiles=profiles("journalgame.exe@144"))
        program.start()
        game = os.path.join(program.dir, "journalgame.exe")
        shutil.copy(ARGS.game, game)
        game_process = env.start([game, "60000"])
        self.assertTrue(wait_for(lambda: xrandr_current() == 144, 15), "journalgame.exe does not switch the display")
        journal = program.read("display-journal")
        self.assertIsNotNone(journal, "the change was made without its entry")
        lines = journal.decode("latin-1").split("\n")
        self.assertEqual(lines[0], "vantrel-display-journal 1")
        self.assertEqual(len(lines), 3, f"one entry and the line end after it: {lines}")
        fields = lines[1].split("\t")
        self.assertEqual(len(fields), 14, fields)
        self.assertEqual(round(int(fields[6]) / 1000), 144, f"the rate set: {fields}")
        self.assertEqual(round(int(fields[11]) / 1000), START_RATE, f"the rate to return to: {fields}")

        # As a crash would: no step of the program's own end runs.
        program.process.kill()
        program.process.wait(30)
        program.process = None
        game_process.kill()
        game_process.wait(30)
        self.assertEqual(xrandr_current(), 144, "nothing but the next start returns the display")
        program.start()
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"after the next start xrandr shows {xrandr_current()} Hz")
        lines = wait_for(lambda: program.log_lines() if any(re.fullmatch(
            r"Returned .+ to 60Hz after an unexpected end", line) for line in program.log_lines()) else None,
            15) or program.log_lines()
        self.assertTrue(any(re.fullmatch(r"Returned .+ to 60Hz after an unexpected end", line) for line in lines),
                        f"log: {lines}")
        self.assertTrue(wait_for(lambda: program.read("display-journal") is None, 15), "the entry stays")
        program.exit()

    def test_session_end(self):
        """Log-off goes through: the program agrees, returns the display from a profile in force and ends."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "logoff", setup=settings(defaultHZ=60, tray=0, online_check=0),
                          profiles=profiles("game.exe@144"))
        program.start()
        game = os.path.join(program.dir, "game.exe")
        shutil.copy(ARGS.game, game)
        env.start([game, "60000"])
        self.assertTrue(wait_for(lambda: xrandr_current() == 144, 15), "game.exe does not switch the display")
        # The tick that switched is over once the panel names the profile; the log-off comes after it.
        self.assertTrue(wait_for(lambda: program.state().get("panel1") == ["game.exe @ 144Hz"], 15),
                        f"profile panel while game.exe runs: {program.state().get('panel1')}")
        code, out = env.probe("end-session")
        self.assertIn("answer: 1", out, "the program refuses the end of the session")
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"at the end of the session xrandr shows {xrandr_current()} Hz")
        try:
            self.assertEqual(program.process.wait(30), 0, "the program's exit code at the end of the session")
        except subprocess.TimeoutExpired:
            self.fail("the program does not end at the end of the session")
        program.process = None

    def add_steps(self, program, answer, rate_index, expect_dialog=True, cancel_rate=False):
        env = self.env
        env.probe("post", "TForm1", 101)
        self.assertTrue(env.probe.wait("TInputQuery", 15000, "shown"), "Add: no input box")
        box = env.probe.fields("window", "TInputQuery")
        self.assertEqual(box.get("caption"), ["Executable to watch"], "input box caption")
        self.assertTrue(any(c.endswith(" exe:") for c in box.get("control", [])),
                        f"input box prompt: {box.get('control')}")
        self.assertIn("Edit 113 notepad.exe", box.get("control", []), "input box text")
        if answer is None:
            env.probe("post", "TInputQuery", 2)  # Cancel
        else:
            env.probe("settext", "TInputQuery", 113, answer)
            env.probe("post", "TInputQuery", 1)  # OK
        if not expect_dialog:
            self.assertFalse(env.probe.wait("TForm2", 1500, "shown"),
                             "Add with an empty answer shows the frequency dialog")
            return
        self.assertTrue(env.probe.wait("TForm2", 15000, "shown"), "Add: no frequency dialog")
        dialog = env.probe.fields("window", "TForm2")
        rates = xrandr_rates()
        self.assertEqual(dialog.get("caption"), ["Frequency "], "frequency dialog caption")
        self.assertEqual(dialog.get("item"), rates, "frequency dialog rates (xrandr's)")
        self.assertEqual(dialog.get("selected"), [str(rates.index("60"))], "frequency dialog selection")
        if cancel_rate:
            env.probe("post", "TForm2", 2)
        else:
            if rate_index is not None:
                env.probe("choose", "TForm2", 110, rate_index)
            env.probe("post", "TForm2", 1)
        self.assertTrue(env.probe.wait("TForm2", 15000, "gone"), "the frequency dialog stays after OK or Cancel")

    def test_add(self):
        """Add through the input box and the frequency dialog writes profiles.prof byte for byte."""
        env = self.env
        program = Program(env, "add", setup=settings(defaultHZ=60, tray=0, online_check=0))
        program.start()
        rates = xrandr_rates()
        self.add_steps(program, "mygame.exe", rates.index("144"))
        # The save follows the dialog's close, so the file is waited for rather than read at once.
        self.assertTrue(wait_for(lambda: program.read("profiles.prof") == profiles("mygame.exe@144"), 15),
                        f"profiles.prof after Add: {program.read('profiles.prof')!r}")
        # Cancel in the input box gives the default text; OK at once takes the selected default rate.
        self.add_steps(program, None, None)
        expected = profiles("mygame.exe@144", "notepad.exe@60")
        self.assertTrue(wait_for(lambda: program.read("profiles.prof") == expected, 15),
                        f"profiles.prof after Add with Cancel: {program.read('profiles.prof')!r}")
        # Cancel in the frequency dialog adds nothing; an empty answer shows no dialog.
        self.add_steps(program, "other.exe", None, cancel_rate=True)
        self.add_steps(program, "", None, expect_dialog=False)
        self.assertEqual(program.read("profiles.prof"), expected, "profiles.prof after the cancelled Adds")
        self.assertEqual(program.state().get("item"), ["mygame.exe@144", "notepad.exe@60"], "list after the Adds")
        program.exit()

    def test_input_box_enter(self):
        """One press of Enter on the keyboard answers the input box as OK, and only the input box: the frequency
        dialog comes up and waits for an answer of its own."""
        env = self.env
        program = Program(env, "enter", setup=settings(defaultHZ=60, tray=0, online_check=0))
        program.start()
        for attempt in range(3):
            env.probe("post", "TForm1", 101)
            self.assertTrue(env.probe.wait("TInputQuery", 15000, "shown"), f"try {attempt + 1}: Add: no input box")
            env.probe("settext", "TInputQuery", 113, f"enter{attempt}.exe")
            # A real key press through the X server, where the keyboard focus is, as a user's would come.
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)
            self.assertTrue(env.probe.wait("TInputQuery", 5000, "gone"),
                            f"try {attempt + 1}: the input box stays after one Enter")
            self.assertTrue(env.probe.wait("TForm2", 15000, "shown"), f"try {attempt + 1}: no frequency dialog")
            time.sleep(1)
            self.assertEqual(env.probe("count", "TForm2")[1].strip(), "1",
                             f"try {attempt + 1}: the Enter for the input box answered the frequency dialog too")
            env.probe("post", "TForm2", 2)
            self.assertTrue(env.probe.wait("TForm2", 15000, "gone"), f"try {attempt + 1}: Cancel leaves the dialog")
        self.assertIsNone(program.read("profiles.prof"), "a cancelled Add wrote profiles.prof")
        program.exit()

    def test_remove(self):
        """Remove asks (also from the Delete key); No keeps the line and the file, Yes deletes and saves."""
        env = self.env
        original = profiles("first.exe@60", "second.exe@75")
        program = Program(env, "remove", setup=settings(defaultHZ=60, tray=0, online_check=0), profiles=original)
        program.start()
        for answer, code, expected_lines, expected_file in [
            ("No", 7, ["first.exe@60", "second.exe@75"], original),
            ("Yes", 6, ["second.exe@75"], profiles("second.exe@75")),
        ]:
            env.probe("choose", "TForm1", 103, 0)
            if answer == "No":
                env.probe("keyin", "TForm1", 103, 46)  # the Delete key in the list clicks Remove
            else:
                env.probe("post", "TForm1", 102)
            self.assertTrue(env.probe.wait("#32770", 15000, "shown"), f"Remove ({answer}): no question")
            self.assertIn("Delete selected profile?", message_box_text(env) or "", "Remove question")
            env.probe("post", "#32770", code)
            self.assertTrue(env.probe.wait("#32770", 15000, "gone"), f"Remove ({answer}): the question stays")
            self.assertTrue(wait_for(lambda: program.read("profiles.prof") == expected_file, 15),
                            f"Remove ({answer}): profiles.prof {program.read('profiles.prof')}")
            self.assertEqual(program.state().get("item", []), expected_lines, f"Remove ({answer}): list")
        program.exit()

    def test_quick_switch(self):
        """The tray menu's "Switch to >" lists the rates in text order; each item switches xrandr to its rate."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "quick", setup=settings(defaultHZ=60, tray=0, online_check=0))
        program.start()
        rates = xrandr_rates()
        self.assertTrue(env.probe.wait("TForm1", 15000, "shown"))
        VK_RIGHT, VK_DOWN, VK_RETURN = 39, 40, 13
        for index, rate in enumerate(rates):
            env.probe("tray", 0x0205)  # right button up on the icon
            self.assertTrue(env.probe.wait("#32768", 15000, "shown"), "the tray menu does not open")
            time.sleep(0.3)
            # Nothing is selected in a menu opened by the mouse: Down selects "Switch to >", Right opens it on its
            # first item.
            env.probe("key", "#32768", VK_DOWN, VK_RIGHT, *([VK_DOWN] * index), VK_RETURN)
            self.assertTrue(wait_for(lambda: xrandr_current() == int(rate), 15),
                            f"Switch to > item {index + 1}: xrandr shows {xrandr_current()} Hz, expected {rate} Hz")
            self.assertTrue(wait_for(lambda: program.state().get("panel1") == [f" @ {rate}Hz"], 15),
                            f"panel after the switch to {rate}: {program.state().get('panel1')}")
            self.assertTrue(env.probe.wait("#32768", 15000, "gone"), "the tray menu stays after its choice")
        program.exit()

    def test_second_start(self):
        """A second start from the same path exits 0 and brings the first instance to the front."""
        env = self.env
        program = Program(env, "single", setup=settings(defaultHZ=60, online_check=0))
        program.start()
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"), "the first instance does not hide to the tray")
        before = program.read("setup.cfg")
        self.assertEqual(env.start([program.exe]).wait(60), 0, "the second start's exit code")
        self.assertTrue(env.probe.wait("TForm1", 15000, "shown"), "the second start does not show the first instance")
        self.assertTrue(wait_for(lambda: program.state().get("foreground") == ["1"], 15),
                        "the second start does not bring the first instance to the front")
        self.assertEqual(env.probe("count", "TForm1")[1].strip(), "1", "main windows after the second start")
        self.assertEqual(program.read("setup.cfg"), before, "the second start touched setup.cfg")

        # The same path in other letter case is the same instance, as Windows compares paths.
        env.probe("close", "TForm1")
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"))
        self.assertEqual(env.start([windows_path(program.exe).upper()]).wait(60), 0,
                         "the exit code of a start through the upper-case path")
        self.assertTrue(env.probe.wait("TForm1", 15000, "shown"),
                        "a start through the upper-case path does not show the first")

        # A copy in another folder is an instance of its own. The probe speaks to the visible window first, so the
        # first instance goes back to the tray.
        env.probe("close", "TForm1")
        self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"))
        other = Program(env, "single-copy", setup=settings(defaultHZ=60, tray=0, online_check=0))
        other_process = env.start([other.exe])
        self.assertTrue(wait_for(lambda: env.probe("count", "TForm1")[1].strip() == "2", 30),
                        "a copy in another folder does not start an instance of its own")
        self.assertIsNone(other_process.poll(), "the copy in another folder ended")
        self.assertTrue(env.probe.wait("TForm1", 15000, "shown"), "the copy's window is not shown")
        env.probe("post", "TForm1", 201)
        self.assertEqual(other_process.wait(30), 0, "the copy's exit code after Exit")
        program.exit()

        # Two starts at once leave one instance: one of them ends with code 0, the other runs on.
        twins = Program(env, "twins", setup=settings(defaultHZ=60, tray=0, online_check=0))
        starts = [env.start([twins.exe]) for _ in range(2)]
        self.assertTrue(env.probe.wait("TForm1", 30000))
        self.assertTrue(wait_for(lambda: any(p.poll() is not None for p in starts), 30),
                        "both of two starts at once run on")
        codes = sorted((p.poll() for p in starts), key=lambda c: c is None)
        self.assertEqual(codes, [0, None], "exit codes of two starts at once")
        self.assertEqual(env.probe("count", "TForm1")[1].strip(), "1", "main windows after two starts at once")
        env.probe("post", "TForm1", 201)
        for process in starts:
            process.wait(30)

    def test_command_line(self):
        """With an instance running, vantrel.exe --rate holds the rate while its command runs and returns the
        command's status; --list-rates, --status and --switch answer through the running instance."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "commands", setup=settings(defaultHZ=60, tray=0, online_check=0))
        program.start()
        game = os.path.join(program.dir, "game.exe")
        shutil.copy(ARGS.game, game)
        launch = env.start([program.exe, "--rate", "144", "--", windows_path(game), "4000"])
        self.assertTrue(wait_for(lambda: xrandr_current() == 144, 20),
                        f"xrandr shows {xrandr_current()} Hz while the launch runs")
        self.assertIsNone(launch.poll(), "the launcher ended before its command")
        self.assertEqual(launch.wait(60), 0, "the launcher's exit code")
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"after the launch xrandr shows {xrandr_current()} Hz")

        status = env.wine.run([program.exe, "--rate", "75", "--", "cmd", "/c", "exit 7"], check_code=False)
        self.assertEqual(status.returncode, 7, status.stderr.decode(errors="replace"))
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15))

        rates = env.wine.run([program.exe, "--list-rates"], check_code=False)
        self.assertEqual(rates.returncode, 0)
        self.assertEqual(sorted(rates.stdout.decode().split()), xrandr_rates())
        cases = [
            (["--switch", "120"], 0, b"", 120),
            (["--status"], 0, b"display: \\\\.\\DISPLAY1\nrate: 120Hz\nwanted: 120Hz\nwhy: by hand\n", 120),
            (["--switch", "33"], 2, b"", 120),
        ]
        for arguments, code, out, rate in cases:
            with self.subTest(arguments=arguments):
                result = env.wine.run([program.exe] + arguments, check_code=False)
                self.assertEqual(result.returncode, code, result.stderr.decode(errors="replace"))
                self.assertEqual(result.stdout, out)
                if code == 2:
                    self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertEqual(xrandr_current(), rate)
        self.assertIsNone(program.process.poll(), "the instance ended")
        program.exit()

    def test_update(self):
        """The version check through the prefix's proxy: same version nothing, another asks, only Yes opens."""
        env = self.env
        server = env.server
        download = ARGS.download_url
        for body, answer, opens in [(b"v1.02", None, False), (b"v1.03", 7, False), (b"v1.03", 6, True),
                                    (b"v1.02\r\n", 2, False), (b"x" * (64 * 1024 + 1), None, False)]:
            what = f"body {body[:12]!r}{'...' if len(body) > 12 else ''}"
            with self.subTest(what):
                server.body = body
                server.requests.clear()
                if os.path.exists(env.opened):
                    os.remove(env.opened)
                program = Program(env, "update", setup=settings(defaultHZ=60))
                program.start()
                self.assertTrue(wait_for(lambda: server.requests, 15), "no version request arrived")
                line, headers = server.requests[0]
                # NOTE: Wine's WinINet names the default port in a request through a proxy (host:80).
                self.assertEqual(re.sub(r"^(GET http://[^/:]+):80/", r"\1/", line), f"GET {ARGS.update_url} HTTP/1.0")
                self.assertEqual(headers.get("user-agent"), "Vantrel")
                self.assertEqual(headers.get("accept"), "*/*")
                self.assertEqual(headers.get("accept-encoding", "identity"), "identity")
                if answer is None:
                    self.assertFalse(env.probe.wait("#32770", 6000, "shown"), "a question appeared")
                    self.assertTrue(env.probe.wait("TForm1", 15000, "hidden"), "the window did not hide to the tray")
                else:
                    self.assertTrue(env.probe.wait("#32770", 15000, "shown"), "no question")
                    text = message_box_text(env) or ""
                    shown = body.decode().split("\r\n")[0]
                    self.assertIn(f"Available version: {shown}", text)
                    self.assertIn("Current version: v1.02", text)
                    self.assertIn("Do you want to download now?", text)
                    self.assertEqual(program.state().get("visible"), ["1"], "the main window is not shown")
                    env.probe("post", "#32770", answer)
                    self.assertTrue(env.probe.wait("#32770", 15000, "gone"), "the question stays")
                    if opens:
                        wait_for(lambda: os.path.exists(env.opened), 15)
                    else:
                        time.sleep(1.5)
                urls = open(env.opened).read().split() if os.path.exists(env.opened) else []
                self.assertEqual(urls, [download] if opens else [], "pages opened")
                program.exit()

        # Refused and hanging servers: nothing happens, and the window answers meanwhile (a window that waited
        # for the hanging server would not answer before the server gives up, two minutes on).
        try:
            for name, port in [("refused", refusing_port()), ("hanging", server.port)]:
                with self.subTest(f"{name} server"):
                    server.hang = name == "hanging"
                    server.requests.clear()
                    env.set_proxy(port)
                    program = Program(env, name, setup=settings(defaultHZ=60, tray=0))
                    program.start()
                    time.sleep(3)
                    env.probe("post", "TForm1", 203)  # About
                    self.assertTrue(env.probe.wait("#32770", 15000, "shown"), "About does not open")
                    self.assertIn("Vantrel v1.02", message_box_text(env) or "", "About text")
                    env.probe("post", "#32770", 1)
                    self.assertTrue(env.probe.wait("#32770", 15000, "gone"), "About stays")
                    self.assertFalse(env.probe.wait("#32770", 1000, "shown"), "a question appeared")
                    if name == "hanging":
                        self.assertTrue(server.requests, "no request arrived")
                    program.exit()
        finally:
            server.hang = False
            server.release.set()
            server.release = threading.Event()
            env.set_proxy(server.port)

    def test_update_no_browser(self):
        """Yes with no web browser that starts shows the download address in a message box (whose text Ctrl+C
        copies); the page's opening fails without a word otherwise."""
        env = self.env
        server = env.server
        server.body = b"v1.03"
        missing = windows_path(os.path.join(ARGS.work, "no-such-browser.exe"))
        classes = [r"HKCU\Software\Classes", r"HKLM\Software\Classes"]
        try:
            for cls in classes:
                env.wine.reg_add(cls + r"\http\shell\open\command", None, "REG_SZ", f'"{missing}" "%1"')
            program = Program(env, "no-browser", setup=settings(defaultHZ=60))
            program.start()
            self.assertTrue(env.probe.wait("#32770", 15000, "shown"), "no question")
            self.assertIn("Do you want to download now?", message_box_text(env) or "")
            env.probe("post", "#32770", 6)  # Yes
            self.assertTrue(wait_for(lambda: ARGS.download_url in (message_box_text(env) or ""), 15),
                            f"no message with the download address: {message_box_text(env)!r}")
            fields = env.probe.fields("window", "#32770") or {}
            self.assertEqual(fields.get("caption"), ["Vantrel"], "the message's title")
            self.assertIn("No web browser could be opened. The new version is at:", message_box_text(env) or "")
            env.probe("post", "#32770", 1)
            self.assertTrue(env.probe.wait("#32770", 15000, "gone"), "the message stays after OK")
            program.exit()
        finally:
            command = f'"{windows_path(ARGS.probe)}" record-url "{windows_path(env.opened)}" "%1"'
            for cls in classes:
                env.wine.reg_add(cls + r"\http\shell\open\command", None, "REG_SZ", command)

    def test_bad_rate(self):
        """A rate line that does not convert gives one error report, not a pile, and not again while its program
        runs; the line after it still applies."""
        env = self.env
        program = Program(env, "badrate", setup=settings(defaultHZ=60, tray=0, online_check=0),
                          profiles=profiles("game.exe@fast", "game.exe@75"))
        program.start()
        game = os.path.join(program.dir, "game.exe")
        shutil.copy(ARGS.game, game)
        process = env.start([game, "15000"])
        self.assertTrue(env.probe.wait("#32770", 15000, "shown"), "no error report for game.exe@fast")
        fields = env.probe.fields("window", "#32770") or {}
        self.assertEqual(fields.get("caption"), ["Vantrel"], "error report title")
        self.assertIn("'fast' is not a valid integer value.", message_box_text(env) or "", "error report text")
        time.sleep(3)
        self.assertEqual(env.probe("count", "#32770")[1].strip(), "1", "error reports shown")
        env.probe("post", "#32770", 1)
        self.assertTrue(env.probe.wait("#32770", 15000, "gone"), "the error report stays")
        self.assertFalse(env.probe.wait("#32770", 3000, "shown"), "the error report came back while game.exe runs")
        self.assertTrue(wait_for(lambda: xrandr_current() == 75, 15),
                        f"game.exe@75 after the report: {xrandr_current()} Hz")
        process.wait(60)
        program.exit()

    def check_layout(self, cls, where):
        code, out = self.env.probe("layout", cls)
        self.assertEqual(code, 0, f"{where}: {cls} does not hold to its form:\n{out}")

    def test_layout(self):
        """Every window holds to its form, with the system's fonts and with DejaVu Sans only; the frequency
        dialog's OK stays disabled, and Enter inert, until a rate is selected."""
        env = self.env
        for where, extra_env in [("system fonts", None), ("DejaVu Sans only", dejavu_only())]:
            with self.subTest(where):
                # 1 Hz is not offered: the frequency dialog opens with nothing selected.
                program = Program(env, "layout", setup=settings(defaultHZ=1, tray=0, online_check=0))
                program.start(extra_env)
                self.check_layout("TForm1", where)
                env.probe("post", "TForm1", 202)
                self.assertTrue(env.probe.wait("TForm3", 10000, "shown"), f"{where}: Options did not open")
                self.check_layout("TForm3", where)
                env.probe("post", "TForm3", 1)
                self.assertTrue(env.probe.wait("TForm3", 5000, "hidden"), f"{where}: Options stays after OK")
                env.probe("post", "TForm1", 101)
                self.assertTrue(env.probe.wait("TInputQuery", 10000, "shown"), f"{where}: Add shows no input box")
                self.check_layout("TInputQuery", where)
                env.probe("settext", "TInputQuery", 113, "layout.exe")
                env.probe("post", "TInputQuery", 1)
                self.assertTrue(env.probe.wait("TForm2", 10000, "shown"), f"{where}: Add shows no frequency dialog")
                self.check_layout("TForm2", where)
                self.assertEqual(env.probe("enabled", "TForm2", 1)[1].strip(), "0",
                                 f"{where}: OK is enabled with no rate")
                env.probe("key", "TForm2", 13)  # Enter
                time.sleep(1)
                self.assertEqual(env.probe("count", "TForm2")[1].strip(), "1",
                                 f"{where}: Enter closed the dialog with no rate")
                self.assertFalse(env.probe.wait("#32770", 500, "shown"), f"{where}: Enter with no rate gave a report")
                env.probe("choose", "TForm2", 110, 0)
                self.assertEqual(env.probe("enabled", "TForm2", 1)[1].strip(), "1",
                                 f"{where}: OK stays disabled after a choice")
                env.probe("post", "TForm2", 1)
                self.assertTrue(env.probe.wait("TForm2", 5000, "gone"), f"{where}: OK with a rate did not close it")
                rate = xrandr_rates()[0]
                self.assertTrue(wait_for(lambda: program.read("profiles.prof") == profiles(f"layout.exe@{rate}"), 15),
                                f"{where}: profiles.prof {program.read('profiles.prof')!r}")
                self.assertEqual(program.exit(), 0, f"{where}: Exit")

    def test_options(self):
        """The options dialog shows the settings and writes each change at once."""
        env = self.env
        program = Program(env, "options", setup=settings(defaultHZ=60, tray=0, online_check=0))
        program.start()
        env.probe("post", "TForm1", 202)
        self.assertTrue(env.probe.wait("TForm3", 15000, "shown"), "Options does not open the options dialog")
        dialog = env.probe.fields("window", "TForm3")
        rates = xrandr_rates()
        self.assertEqual(dialog.get("caption"), ["Options"], "options caption")
        # The display list ("Primary", then each display device with its monitor), the default rate's list, then
        # "On battery:" with Off first and Off chosen (no batteryHZ stored).
        items = dialog.get("item") or []
        displays = len(items) - 2 * len(rates) - 1
        self.assertEqual(items[:1], ["Primary"], f"options display list: {items}")
        self.assertGreater(displays, 1, f"options lists: {items}")
        self.assertTrue(items[1].startswith("\\\\.\\DISPLAY1"), f"options display list: {items}")
        self.assertEqual(items[displays:], rates + ["Off"] + rates, "options rate lists (xrandr's)")
        self.assertEqual(dialog.get("selected"), ["0", str(rates.index("60")), "0"], "options items chosen")
        self.assertEqual(dialog.get("checked"), ["0", "0", "0"], "options boxes")
        # Choosing the primary by its device name stores the name and that display's rate as the default.
        env.probe("choose", "TForm3", 120, 1)
        self.assertTrue(wait_for(lambda: b"display=\\\\.\\DISPLAY1" in (program.read("setup.cfg") or b""), 15),
                        f"choosing a display: {program.read('setup.cfg')}")
        env.probe("choose", "TForm3", 120, 0)
        self.assertTrue(wait_for(lambda: b"display=\r\n" in (program.read("setup.cfg") or b""), 15),
                        f"choosing Primary: {program.read('setup.cfg')}")
        env.probe("click", "TForm3", 111)
        self.assertTrue(wait_for(lambda: b"online_check=1" in (program.read("setup.cfg") or b""), 15),
                        f"ticking the online check: {program.read('setup.cfg')}")
        # "Start with the desktop" writes the user's Run value naming this copy, and unticking removes it.
        env.probe("click", "TForm3", 114)
        self.assertTrue(wait_for(lambda: windows_path(program.exe).lower() in run_value().lower(), 15),
                        f"ticking Start with the desktop: the Run value reads {run_value()!r}")
        # Picking a rate on the battery list stores it as batteryHZ at once.
        env.probe("choose", "TForm3", 121, 1)
        self.assertTrue(wait_for(lambda: f"batteryHZ={rates[0]}".encode() in (program.read("setup.cfg") or b""), 15),
                        f"picking {rates[0]} on battery: {program.read('setup.cfg')}")
        env.probe("post", "TForm3", 1)
        self.assertTrue(env.probe.wait("TForm3", 15000, "hidden"), "OK does not close the options dialog")
        env.probe("post", "TForm1", 202)
        self.assertTrue(env.probe.wait("TForm3", 15000, "shown"))
        self.assertEqual((env.probe.fields("window", "TForm3") or {}).get("checked"), ["1", "0", "1"],
                         "the options dialog does not show the boxes as they were left")
        env.probe("click", "TForm3", 114)
        self.assertTrue(wait_for(lambda: run_value() == "", 15),
                        f"unticking Start with the desktop leaves {run_value()!r}")
        env.probe("post", "TForm3", 1)
        self.assertTrue(env.probe.wait("TForm3", 15000, "hidden"))
        program.exit()

    def test_battery(self):
        """With a battery rate set, the program asks the system's power status: Wine answers mains power, so the
        display stays at the default rate, also when the window is told the power source changed."""
        env = self.env
        program = Program(env, "battery", setup=settings(defaultHZ=60, batteryHZ=75, tray=0, online_check=0))
        program.start()
        time.sleep(2.5)
        code, out = env.probe("power-broadcast")
        self.assertTrue(code == 0 and "answer: 1" in out, f"the power broadcast is not answered TRUE: {code} {out!r}")
        time.sleep(1.5)
        self.assertEqual(xrandr_current(), START_RATE, "on mains power xrandr shows another rate")
        lines = program.log_lines()
        self.assertFalse(any("battery" in line.lower() or "power" in line.lower() for line in lines),
                         f"the power source is known under Wine and on mains power nothing is logged: {lines}")
        self.assertIsNone(program.process.poll(), "the program ended after the power broadcast")
        program.exit()


    def start_profile_program(self, program, name, milliseconds):
        """Starts the game stand-in as `name` (a name no other case uses) and waits for its profile's 144 Hz."""
        game = os.path.join(program.dir, name)
        shutil.copy(ARGS.game, game)
        process = self.env.start([game, str(milliseconds)])
        self.assertTrue(wait_for(lambda: xrandr_current() == 144, 15),
                        f"{name}: xrandr shows {xrandr_current()} Hz while it runs")
        return process

    def end_profile_program(self, process, name):
        """Ends the game stand-in `name` from outside, as a crash or the task manager would."""
        result = self.env.wine.run(["taskkill", "/f", "/im", name], check_code=False)
        self.assertEqual(result.returncode, 0, f"taskkill {name}: {result.stdout!r} {result.stderr!r}")
        process.wait(60)

    def set_rate_elsewhere(self, rate):
        """Another Windows program sets the display to `rate`."""
        result = self.env.wine.run([ARGS.set_rate, str(rate)], check_code=False)
        self.assertEqual(result.returncode, 0, f"SetRate {rate}: {result.stdout!r} {result.stderr!r}")
        self.assertTrue(wait_for(lambda: xrandr_current() == rate, 15), f"SetRate {rate}: xrandr shows "
                        f"{xrandr_current()} Hz")

    # NOTE: Wine 8 keeps each process's current display mode from its first read until that process sets a mode
    # itself, so the program under Wine does not see what another program sets: that the system's messages
    # reach the rate controller, which reads the display anew and acts, is the front end test's
    # (Win32DisplayNews, against a display of its own). Here the program runs whole, with the real messages.

    def test_display_change(self):
        """While a profile is in force, a rate another program sets is left alone, through the system's display
        message and the ticks after it; the profile's end returns the default."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "display-change", setup=settings(defaultHZ=60, tray=0, online_check=0),
                          profiles=profiles("evchange.exe@144"))
        program.start()
        process = self.start_profile_program(program, "evchange.exe", 120000)
        before = program.log_lines()
        self.set_rate_elsewhere(75)
        # A few ticks after the message: the rate stays as the other program set it.
        time.sleep(2.5)
        self.assertEqual(xrandr_current(), 75, "the rate another program set was not left alone")
        lines = program.log_lines()
        self.assertFalse(any("came back" in line or "Frequency was set" in line for line in lines[len(before):]),
                         f"the program acted on the other program's change: {lines}")
        self.assertIsNone(program.process.poll(), "the program ended after the display message")
        self.end_profile_program(process, "evchange.exe")
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"after the profile's end xrandr shows {xrandr_current()} Hz, not the default")
        program.exit()

    def test_resume(self):
        """The system's word of a wake from sleep, posted to the main window while a profile is in force at its
        rate, is taken and changes nothing; the profile's end returns the default."""
        env = self.env
        set_rate(START_RATE)
        program = Program(env, "resume", setup=settings(defaultHZ=60, tray=0, online_check=0),
                          profiles=profiles("evresume.exe@144"))
        program.start()
        process = self.start_profile_program(program, "evresume.exe", 120000)
        before = program.log_lines()
        for _ in range(2):
            self.assertEqual(env.probe("resume")[0], 0, "the resume message was not posted")
        time.sleep(2.5)
        self.assertEqual(xrandr_current(), 144, "a resume at the profile's rate changed the display")
        self.assertEqual(program.log_lines(), before, "a resume at the profile's rate is logged")
        self.assertIsNone(program.process.poll(), "the program ended after the resume message")
        self.end_profile_program(process, "evresume.exe")
        self.assertTrue(wait_for(lambda: xrandr_current() == START_RATE, 15),
                        f"after the profile's end xrandr shows {xrandr_current()} Hz, not the default")
        program.exit()

# The cases by the names CTest gives them.
CASES = [name[len("test_"):].replace("_", "-") for name in sorted(vars(ProgramTest)) if name.startswith("test_")]


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ["program", "probe", "game", "set-rate", "wine", "prefix", "work", "update-url", "download-url"]:
        parser.add_argument("--" + name)
    parser.add_argument("--win32", action="store_true")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("cases", nargs="*", metavar="CASE", help="one of " + ", ".join(CASES))
    ARGS = parser.parse_args()
    if ARGS.list:
        print(";".join(CASES))
        return 0
    unknown = [case for case in ARGS.cases if case not in CASES]
    if unknown:
        parser.error("no case " + ", ".join(unknown))
    missing = [n for n in ["program", "probe", "game", "set_rate", "wine", "prefix", "work", "update_url",
                           "download_url"]
               if getattr(ARGS, n) is None]
    if missing:
        parser.error("missing: " + ", ".join("--" + n.replace("_", "-") for n in missing))
    os.makedirs(ARGS.work, exist_ok=True)

    for tool in ["xrandr", "xwininfo", "xdotool", "trayer"]:
        if not shutil.which(tool):
            message = f"{tool} not found (Debian: x11-xserver-utils x11-utils xdotool trayer)"
            if os.environ.get("CI") == "true":
                print(f"FAILED: {message}", file=sys.stderr)
                return 1
            print(f"SKIPPED: {message}", file=sys.stderr)
            return 77

    names = [f"ProgramTest.test_{case.replace('-', '_')}" for case in ARGS.cases or CASES]
    suite = unittest.defaultTestLoader.loadTestsFromNames(names, sys.modules[__name__])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
