#!/usr/bin/python3
"""A simulated power supply with a real upowerd on a private system bus, driven over standard input.

The fixture runs itself under umockdev-wrapper: its test bed holds a Mains supply "AC" and a Battery "BAT0",
and upowerd, started from it with the preloaded library and the test bed's directory, sees only those devices
(the test bed's uevents reach only processes that are preloaded too). A dbus-daemon of our own, with the
configuration written below and without the preload, is the system bus. Once UPower answers on that bus (at
once with --bus-only, which starts no upowerd) the fixture prints "ready <bus address>" and then obeys one
command per line, answering "ok" or "failed <why>":

    battery        the adapter goes offline (online=0 and a change uevent); "ok" once OnBattery reads true
    mains          the adapter comes back (online=1); "ok" once OnBattery reads false
    stop-upower    stops upowerd; "ok" once its name has left the bus
    start-upower   starts upowerd again; "ok" once it answers
    start-upower-slow MS
                   starts upowerd stopped (SIGSTOP) as soon as it owns its name, so that it answers nothing;
                   "ok" then, and MS milliseconds later it is let go on (SIGCONT) and answers what it was asked
    restart-bus    stops upowerd and the bus, starts a new bus on the same socket and upowerd on it; "ok" once
                   UPower answers there
    forge KIND N   sends N signals from the fixture's own connection, which is not UPower's, and "ok" once the
                   bus has passed them on: KIND on-battery is PropertiesChanged saying OnBattery=true on UPower's
                   path and interface, malformed the same signal with a body of the wrong types, owner-changed
                   NameOwnerChanged saying that UPower's name now belongs to the fixture's connection
    quit           (or the end of input) stops upowerd and the bus by their process ids and ends

A part the machine lacks ends the fixture at once with "missing <what>" and exit status 77. upowerd and the
bus die with the fixture.
"""

import ctypes
import os
import threading
import shutil
import signal
import subprocess
import sys
import tempfile
import time

UPOWERD = "/usr/libexec/upowerd"
TIMEOUT = 20.0


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def missing(what):
    say("missing " + what)
    sys.exit(77)


try:
    import gi

    gi.require_version("UMockdev", "1.0")
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib, UMockdev
except (ImportError, ValueError):
    missing("the umockdev GObject bindings (Debian: gir1.2-umockdev-1.0, python3-gi)")

for tool, package in (("umockdev-wrapper", "umockdev"), ("dbus-daemon", "dbus")):
    if shutil.which(tool) is None:
        missing(tool + " (Debian: " + package + ")")
if not os.access(UPOWERD, os.X_OK):
    missing(UPOWERD + " (Debian: upower)")
if "libumockdev-preload" not in os.environ.get("LD_PRELOAD", ""):
    os.execvp("umockdev-wrapper", ["umockdev-wrapper", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

LIBC = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_fixture():
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def on_battery(bus):
    reply = bus.call_sync("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties",
                          "Get", GLib.Variant("(ss)", ("org.freedesktop.UPower", "OnBattery")),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def has_owner(bus):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", ("org.freedesktop.UPower",)), GLib.VariantType("(b)"),
                          Gio.DBusCallFlags.NONE, 2000, None)
    return reply.unpack()[0]


def wait_for(check):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            if check():
                return True
        except GLib.Error:
            pass
        time.sleep(0.05)
    return False


def stop(process):
    if process is not None and process.poll() is None:
        os.kill(process.pid, signal.SIGTERM)
        # A process held by a slow start hears the SIGTERM once it goes on.
        os.kill(process.pid, signal.SIGCONT)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()


class Fixture:
    def __init__(self, work):
        self.work = work
        self.upowerd = None
        self.bus_daemon = None
        self.testbed = UMockdev.Testbed.new()
        self.ac = self.testbed.add_device("power_supply", "AC", None, ["type", "Mains", "online", "1"],
                                          ["POWER_SUPPLY_ONLINE", "1"])
        # The battery's own status is left to upowerd, which then follows the adapter.
        self.testbed.add_device("power_supply", "BAT0", None,
                                ["type", "Battery", "present", "1", "status", "Unknown", "energy_full", "60000000",
                                 "energy_full_design", "80000000", "energy_now", "48000000", "voltage_now",
                                 "12000000"],
                                ["POWER_SUPPLY_ONLINE", "1", "POWER_SUPPLY_PRESENT", "1"])
        self.socket = os.path.join(work, "system_bus_socket")
        self.address = "unix:path=" + self.socket
        self.bus = None

    def start_bus(self):
        config = os.path.join(self.work, "system.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=self.socket))
        plain = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
        self.bus_daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"],
                                           env=plain, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, preexec_fn=die_with_fixture)
        if not wait_for(lambda: os.path.exists(self.socket)):
            return False
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None,
            None)
        return True

    def start_upowerd(self):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        env["UMOCKDEV_DIR"] = self.testbed.get_root_dir()
        # upowerd keeps its charge history in the fixture's directory, never in the system's /var/lib/upower.
        env["UPOWER_HISTORY_DIR"] = self.work + "/"
        log = open(os.path.join(self.work, "upowerd.log"), "a")
        self.upowerd = subprocess.Popen([UPOWERD, "-v"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT, preexec_fn=die_with_fixture)
        log.close()
        return wait_for(lambda: on_battery(self.bus) in (True, False))

    def start_upowerd_slow(self, delay_ms):
        """Starts upowerd and stops it (SIGSTOP) once it owns its name; lets it go on after delay_ms."""
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        env["UMOCKDEV_DIR"] = self.testbed.get_root_dir()
        env["UPOWER_HISTORY_DIR"] = self.work + "/"
        log = open(os.path.join(self.work, "upowerd.log"), "a")
        self.upowerd = subprocess.Popen([UPOWERD, "-v"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=subprocess.STDOUT, preexec_fn=die_with_fixture)
        log.close()
        if not wait_for(lambda: has_owner(self.bus)):
            return False
        os.kill(self.upowerd.pid, signal.SIGSTOP)
        pid = self.upowerd.pid

        def go_on():
            if self.upowerd is not None and self.upowerd.pid == pid and self.upowerd.poll() is None:
                os.kill(pid, signal.SIGCONT)

        timer = threading.Timer(delay_ms / 1000.0, go_on)
        timer.daemon = True
        timer.start()
        return True

    def restart_bus(self):
        stop(self.upowerd)
        self.upowerd = None
        if self.bus is not None:
            self.bus.close_sync(None)
            self.bus = None
        stop(self.bus_daemon)
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        return self.start_bus() and self.start_upowerd()

    def forge(self, kind, count):
        if kind == "on-battery":
            body = GLib.Variant("(sa{sv}as)", ("org.freedesktop.UPower",
                                               {"OnBattery": GLib.Variant("b", True)}, []))
            path, interface, member = "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "PropertiesChanged"
        elif kind == "malformed":
            body = GLib.Variant("(sasu)", ("org.freedesktop.UPower", ["OnBattery"], 1))
            path, interface, member = "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "PropertiesChanged"
        elif kind == "owner-changed":
            own = self.bus.get_unique_name()
            body = GLib.Variant("(sss)", ("org.freedesktop.UPower", "", own))
            path, interface, member = "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged"
        else:
            return False
        for _ in range(count):
            self.bus.emit_signal(None, path, interface, member, body)
        # The bus handles one connection's messages in order: once it has answered a call sent after the
        # signals, it has passed the signals on to everyone they match.
        self.bus.flush_sync(None)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", None,
                           GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 20000, None)
        return True

    def set_online(self, online):
        value = "1" if online else "0"
        self.testbed.set_attribute(self.ac, "online", value)
        self.testbed.set_property(self.ac, "POWER_SUPPLY_ONLINE", value)
        self.testbed.uevent(self.ac, "change")
        return wait_for(lambda: on_battery(self.bus) is (not online))

    def stop_all(self):
        stop(self.upowerd)
        stop(self.bus_daemon)


def main():
    with_upower = "--bus-only" not in sys.argv[1:]
    work = tempfile.mkdtemp(prefix="vantrel-upower-")
    fixture = None
    try:
        fixture = Fixture(work)
        if not fixture.start_bus():
            say("failed the private system bus did not start")
            return 1
        if with_upower and not fixture.start_upowerd():
            say("failed upowerd did not answer on the private bus")
            return 1
        say("ready " + fixture.address)

        for line in sys.stdin:
            words = line.split()
            command = words[0] if words else ""
            if command in ("battery", "mains"):
                ok = fixture.set_online(command == "mains")
                say("ok" if ok else "failed OnBattery did not follow the adapter")
            elif command == "stop-upower":
                stop(fixture.upowerd)
                ok = wait_for(lambda: not has_owner(fixture.bus))
                say("ok" if ok else "failed UPower's name stayed on the bus")
            elif command == "start-upower":
                say("ok" if fixture.start_upowerd() else "failed upowerd did not answer again")
            elif command == "start-upower-slow" and len(words) == 2:
                ok = fixture.start_upowerd_slow(int(words[1]))
                say("ok" if ok else "failed upowerd did not take its name")
            elif command == "restart-bus":
                say("ok" if fixture.restart_bus() else "failed the bus or upowerd did not come back")
            elif command == "forge" and len(words) == 3:
                say("ok" if fixture.forge(words[1], int(words[2])) else "failed unknown kind " + words[1])
            elif command == "quit":
                break
            else:
                say("failed unknown command " + command)
        return 0
    finally:
        if fixture is not None:
            fixture.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
