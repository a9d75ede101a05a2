#!/usr/bin/env python3
"""Sets an output's EDID property on the X server of DISPLAY, or takes it away.

    set-edid OUTPUT FILE     puts FILE's bytes on OUTPUT as its EDID
    set-edid OUTPUT          takes OUTPUT's EDID away
"""

import ctypes
import ctypes.util
import sys


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    name = sys.argv[1].encode()
    data = b""
    if len(sys.argv) == 3:
        with open(sys.argv[2], "rb") as f:
            data = f.read()
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xrandr = ctypes.CDLL(ctypes.util.find_library("Xrandr"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ScreenResources(ctypes.Structure):
        _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                    ("crtcs", ctypes.POINTER(ctypes.c_ulong)), ("noutput", ctypes.c_int),
                    ("outputs", ctypes.POINTER(ctypes.c_ulong))]

    class OutputInfo(ctypes.Structure):
        _fields_ = [("timestamp", ctypes.c_ulong), ("crtc", ctypes.c_ulong), ("name", ctypes.c_char_p),
                    ("nameLen", ctypes.c_int)]

    xrandr.XRRGetScreenResourcesCurrent.restype = ctypes.POINTER(ScreenResources)
    xrandr.XRRGetScreenResourcesCurrent.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xrandr.XRRGetOutputInfo.restype = ctypes.POINTER(OutputInfo)
    xrandr.XRRGetOutputInfo.argtypes = [ctypes.c_void_p, ctypes.POINTER(ScreenResources), ctypes.c_ulong]
    xrandr.XRRFreeOutputInfo.argtypes = [ctypes.POINTER(OutputInfo)]
    xrandr.XRRFreeScreenResources.argtypes = [ctypes.POINTER(ScreenResources)]
    xrandr.XRRChangeOutputProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                               ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    xrandr.XRRDeleteOutputProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.stderr.write("set-edid: no X server on DISPLAY\n")
        return 1
    resources = xrandr.XRRGetScreenResourcesCurrent(display, x11.XDefaultRootWindow(display))
    found = False
    edid = x11.XInternAtom(display, b"EDID", 0)
    xa_integer = 19
    for i in range(resources.contents.noutput):
        output = resources.contents.outputs[i]
        info = xrandr.XRRGetOutputInfo(display, resources, output)
        if ctypes.string_at(info.contents.name, info.contents.nameLen) == name:
            found = True
            if data:
                xrandr.XRRChangeOutputProperty(display, output, edid, xa_integer, 8, 0, data, len(data))
            else:
                xrandr.XRRDeleteOutputProperty(display, output, edid)
        xrandr.XRRFreeOutputInfo(info)
    xrandr.XRRFreeScreenResources(resources)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    if not found:
        sys.stderr.write("set-edid: no output named %s\n" % sys.argv[1])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
