/*
 * Reads the refresh rate from the X server's mode timings and polls it until it equals a wanted
 * value. WaitForRate takes the rate from CurrentRate, never from an event's contents; events only
 * end its sleep early. A caller must select RandR events on this connection first, or each change
 * is noticed only at the next 50 ms wake-up.
 */
#include "bench/DisplayRate.h"

#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cmath>

// The rounded rate of the primary output's current mode (the first connected output with a CRTC when none is
// primary); 0 when it cannot be read.
int CurrentRate(Display* display) {
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) {
        return 0;
    }
    RROutput chosen = XRRGetOutputPrimary(display, root);
    RRCrtc crtc = 0;
    for (int i = 0; i < resources->noutput && crtc == 0; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output != nullptr) {
            // With a primary set, no other output is tried, so a disconnected primary gives 0.
            if ((chosen == 0 || chosen == resources->outputs[i]) && output->connection == RR_Connected) {
                crtc = output->crtc;
            }
            XRRFreeOutputInfo(output);
        }
    }
    int rate = 0;
    if (crtc != 0) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, crtc);
        if (info != nullptr) {
            for (int i = 0; i < resources->nmode; ++i) {
                const XRRModeInfo& mode = resources->modes[i];
                if (mode.id == info->mode && mode.hTotal != 0 && mode.vTotal != 0) {
                    // A dot clock of 148,500,000 with totals of 2200 x 1125 gives 60 Hz; the
                    // product is taken in double so that it cannot wrap.
                    double hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
                    if ((mode.modeFlags & RR_Interlace) != 0) {
                        hz *= 2;
                    }
                    if ((mode.modeFlags & RR_DoubleScan) != 0) {
                        hz /= 2;
                    }
                    rate = static_cast<int>(std::lround(hz));
                }
            }
            XRRFreeCrtcInfo(info);
        }
    }
    XRRFreeScreenResources(resources);
    return rate;
}

// Waits until the display runs at `hz`, reading the rate again after every RandR event (and every 50 ms).
bool WaitForRate(Display* display, int hz, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        // Checked before the deadline, so even an expired deadline gets one reading.
        if (CurrentRate(display) == hz) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // CurrentRate's round trips can move events from the socket into Xlib's queue, where poll
        // cannot see them; the 50 ms cap bounds that delay.
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
}
