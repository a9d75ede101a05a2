// The display backend for X11: the primary output's modes through the RandR extension (1.2 or later).
//
// Every call opens its own connection and closes it before returning, so a server that has gone away makes
// a call fail instead of ending the program, and nothing about the display is cached between calls.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/DisplayDevice.h"

namespace {

// Counts X errors while a session's handler is installed; the program's X calls all run on one thread.
int g_xErrors = 0;

int CountXError(Display*, XErrorEvent*) {
    ++g_xErrors;
    return 0;
}

// NOTE: Xlib ends the process when the connection breaks unless the display has an exit handler; returning
// from it leaves the connection marked broken, and every later call on it fails harmlessly.
void KeepRunningOnBrokenConnection(Display*, void* broken) {
    *static_cast<bool*>(broken) = true;
}

// The exact refresh rate of a RandR mode in hertz, 0 when its timings are missing.
double ModeRate(const XRRModeInfo& mode) {
    if (mode.hTotal == 0 || mode.vTotal == 0) {
        return 0.0;
    }
    double rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
    if (mode.modeFlags & RR_Interlace) {
        rate *= 2.0;
    }
    if (mode.modeFlags & RR_DoubleScan) {
        rate /= 2.0;
    }
    return rate;
}

int32_t RoundedRate(const XRRModeInfo& mode) {
    return static_cast<int32_t>(std::lround(ModeRate(mode)));
}

// One connection to the display with the RandR state of the output we drive: opened, error handler
// installed and resources read on construction; everything released and restored on destruction.
class RandrSession {
public:
    RandrSession() {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) {
            return;
        }
        XSetIOErrorExitHandler(m_display, KeepRunningOnBrokenConnection, &m_broken);
        m_oldHandler = XSetErrorHandler(CountXError);
        m_errorsBefore = g_xErrors;

        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        if (!XRRQueryExtension(m_display, &eventBase, &errorBase) || !XRRQueryVersion(m_display, &major, &minor)) {
            return;
        }
        if (major < 1 || (major == 1 && minor < 2)) {
            return;
        }
        const bool atLeast13 = major > 1 || minor >= 3;
        const Window root = DefaultRootWindow(m_display);
        // The current resources are what the server already knows; asking without "current" makes it probe
        // every output, which is slow on real hardware and not needed to read or set a mode.
        m_resources =
            atLeast13 ? XRRGetScreenResourcesCurrent(m_display, root) : XRRGetScreenResources(m_display, root);
        if (m_resources == nullptr || Failed()) {
            return;
        }
        if (atLeast13) {
            UseOutput(XRRGetOutputPrimary(m_display, root));
        }
        for (int i = 0; m_output == nullptr && i < m_resources->noutput; ++i) {
            UseOutput(m_resources->outputs[i]);
        }
    }

    ~RandrSession() {
        if (m_crtc != nullptr) {
            XRRFreeCrtcInfo(m_crtc);
        }
        if (m_output != nullptr) {
            XRRFreeOutputInfo(m_output);
        }
        if (m_resources != nullptr) {
            XRRFreeScreenResources(m_resources);
        }
        if (m_display != nullptr) {
            XSetErrorHandler(m_oldHandler);
            XCloseDisplay(m_display);
        }
    }

    RandrSession(const RandrSession&) = delete;
    RandrSession& operator=(const RandrSession&) = delete;

    // True when an output with an active CRTC was found.
    bool Ready() const { return m_crtc != nullptr && !m_broken; }

    // True when an X error arrived or the connection broke since the session began; waits for the server
    // to answer every request sent so far.
    bool Failed() {
        if (!m_broken) {
            XSync(m_display, False);
        }
        return m_broken || g_xErrors != m_errorsBefore;
    }

    Display* display() const { return m_display; }
    XRRScreenResources* resources() const { return m_resources; }
    XRROutputInfo* output() const { return m_output; }
    RRCrtc crtcId() const { return m_crtcId; }
    XRRCrtcInfo* crtc() const { return m_crtc; }

    // Returns the mode record with `id`, or nullptr when the resources do not hold it.
    const XRRModeInfo* FindMode(RRMode id) const {
        for (int i = 0; i < m_resources->nmode; ++i) {
            if (m_resources->modes[i].id == id) {
                return &m_resources->modes[i];
            }
        }
        return nullptr;
    }

    int Depth() const { return DefaultDepth(m_display, DefaultScreen(m_display)); }

private:
    Display* m_display = nullptr;
    XErrorHandler m_oldHandler = nullptr;
    int m_errorsBefore = 0;
    bool m_broken = false;
    XRRScreenResources* m_resources = nullptr;
    XRROutputInfo* m_output = nullptr;
    RRCrtc m_crtcId = None;
    XRRCrtcInfo* m_crtc = nullptr;

    // Takes `id` as the output to drive when it is connected and shows a mode on a CRTC.
    void UseOutput(RROutput id) {
        if (id == None) {
            return;
        }
        XRROutputInfo* output = XRRGetOutputInfo(m_display, m_resources, id);
        if (output == nullptr) {
            return;
        }
        if (output->connection == RR_Connected && output->crtc != None) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(m_display, m_resources, output->crtc);
            if (crtc != nullptr && crtc->mode != None) {
                m_output = output;
                m_crtcId = output->crtc;
                m_crtc = crtc;
                return;
            }
            if (crtc != nullptr) {
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
};

class X11DisplayDevice final : public DisplayDevice {
public:
    bool EnumMode(int index, DisplayMode& mode) override {
        RandrSession session;
        if (!session.Ready() || index < 0 || index >= session.output()->nmode) {
            return false;
        }
        const XRRModeInfo* info = session.FindMode(session.output()->modes[index]);
        if (info == nullptr) {
            return false;
        }
        mode.Width = static_cast<int32_t>(info->width);
        mode.Height = static_cast<int32_t>(info->height);
        mode.BitsPerPel = session.Depth();
        mode.RefreshHz = RoundedRate(*info);
        return !session.Failed();
    }

    DisplayMode CurrentMode() override {
        RandrSession session;
        if (!session.Ready()) {
            return {};
        }
        const XRRModeInfo* info = session.FindMode(session.crtc()->mode);
        if (info == nullptr) {
            return {};
        }
        DisplayMode mode;
        mode.Width = static_cast<int32_t>(info->width);
        mode.Height = static_cast<int32_t>(info->height);
        mode.BitsPerPel = session.Depth();
        mode.RefreshHz = RoundedRate(*info);
        return session.Failed() ? DisplayMode{} : mode;
    }

    int32_t ChangeRefreshRate(int32_t hz) override {
        RandrSession session;
        if (!session.Ready()) {
            return DISP_CHANGE_FAILED;
        }
        const XRRModeInfo* current = session.FindMode(session.crtc()->mode);
        if (current == nullptr) {
            return DISP_CHANGE_FAILED;
        }
        // The rate in force is kept as it is, even when another mode of that rate is nearer to it.
        if (RoundedRate(*current) == hz) {
            return DISP_CHANGE_SUCCESSFUL;
        }
        const XRRModeInfo* best = NearestMode(session, current->width, current->height, hz);
        if (best == nullptr) {
            return DISP_CHANGE_BADMODE;
        }
        XRRCrtcInfo* crtc = session.crtc();
        const Status status =
            XRRSetCrtcConfig(session.display(), session.resources(), session.crtcId(), CurrentTime, crtc->x, crtc->y,
                             best->id, crtc->rotation, crtc->outputs, crtc->noutput);
        if (session.Failed() || status != RRSetConfigSuccess) {
            return DISP_CHANGE_FAILED;
        }
        return DISP_CHANGE_SUCCESSFUL;
    }

private:
    // Returns the output's mode at `width` x `height` whose rounded rate is `hz` and whose exact rate is
    // nearest to it, or nullptr when the output offers no such mode.
    static const XRRModeInfo* NearestMode(const RandrSession& session, unsigned width, unsigned height, int32_t hz) {
        const XRRModeInfo* best = nullptr;
        double bestDistance = 0.0;
        const XRROutputInfo* output = session.output();
        for (int i = 0; i < output->nmode; ++i) {
            const XRRModeInfo* mode = session.FindMode(output->modes[i]);
            if (mode == nullptr || mode->width != width || mode->height != height || RoundedRate(*mode) != hz) {
                continue;
            }
            const double distance = std::fabs(ModeRate(*mode) - hz);
            if (best == nullptr || distance < bestDistance) {
                best = mode;
                bestDistance = distance;
            }
        }
        return best;
    }
};

}  // namespace

std::unique_ptr<DisplayDevice> OpenDisplayDevice() {
    return std::make_unique<X11DisplayDevice>();
}
