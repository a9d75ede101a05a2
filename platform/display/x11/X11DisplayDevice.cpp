// The display backend for X11: the outputs and their modes through the RandR extension (1.2 or later).
//
// Every call opens its own connection and closes it before returning, so a server that has gone away makes
// a call fail instead of ending the program, and nothing about the display is cached between calls. The change
// events come on one more connection, kept from the first question about them: it only listens.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/display/DisplayBackends.h"
#include "platform/display/Edid.h"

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

// The exact refresh rate of a RandR mode in millihertz, 0 when its timings are missing.
int32_t ModeMilliHz(const XRRModeInfo& mode) {
    if (mode.hTotal == 0 || mode.vTotal == 0) {
        return 0;
    }
    double rate = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
    if (mode.modeFlags & RR_Interlace) {
        rate *= 2.0;
    }
    if (mode.modeFlags & RR_DoubleScan) {
        rate /= 2.0;
    }
    const double milliHz = std::round(rate * 1000.0);
    return milliHz < 2147483647.0 ? static_cast<int32_t>(milliHz) : 2147483647;
}

// Parses an XID as the backend writes it into ids (decimal); None when the text is not one.
XID ParseXid(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) {
        return None;
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return value <= 0xFFFFFFFFull ? static_cast<XID>(value) : None;
}

// One connection to the display with its RandR resources: opened, error handlers installed and resources
// read on construction; everything released and restored on destruction.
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
        m_atLeast13 = major > 1 || minor >= 3;
        m_root = DefaultRootWindow(m_display);
        // The current resources are what the server already knows; asking without "current" makes it probe
        // every output, which is slow on real hardware and not needed to read or set a mode.
        m_resources =
            m_atLeast13 ? XRRGetScreenResourcesCurrent(m_display, m_root) : XRRGetScreenResources(m_display, m_root);
        if (m_resources != nullptr && Failed()) {
            XRRFreeScreenResources(m_resources);
            m_resources = nullptr;
        }
    }

    ~RandrSession() {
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

    // True when the server speaks RandR 1.2 or later and its resources were read.
    bool Ready() const { return m_resources != nullptr && !m_broken; }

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

    RROutput Primary() const { return m_atLeast13 ? XRRGetOutputPrimary(m_display, m_root) : None; }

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

    // True when the server is Xwayland: it has the XWAYLAND extension (Xwayland 23 and later) or names its
    // outputs XWAYLAND0, XWAYLAND1, ...
    bool IsXwayland() {
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (XQueryExtension(m_display, "XWAYLAND", &opcode, &event, &error)) {
            return true;
        }
        bool found = false;
        for (int i = 0; i < m_resources->noutput && !found; ++i) {
            XRROutputInfo* output = XRRGetOutputInfo(m_display, m_resources, m_resources->outputs[i]);
            if (output != nullptr) {
                found = std::string_view(output->name, output->nameLen).starts_with("XWAYLAND");
                XRRFreeOutputInfo(output);
            }
        }
        return found;
    }

private:
    Display* m_display = nullptr;
    XErrorHandler m_oldHandler = nullptr;
    int m_errorsBefore = 0;
    bool m_broken = false;
    bool m_atLeast13 = false;
    Window m_root = None;
    XRRScreenResources* m_resources = nullptr;
};

// The connection that listens for RandR's change notifications on the root window: the screen's size or
// configuration, a CRTC's mode, an output's connection. It is an xcb connection, which only marks itself broken
// when the server goes away, where Xlib would end the program; it only reads what the server sends.
class RandrWatch {
public:
    // Connects and asks for the notifications; Ready() tells whether that worked.
    RandrWatch() {
        int screen = 0;
        m_connection = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(m_connection) != 0) {
            return;
        }
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
        if (randr == nullptr || randr->present == 0) {
            return;
        }
        m_eventBase = randr->first_event;
        xcb_randr_query_version_reply_t* version =
            xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 2), nullptr);
        const bool atLeast12 = version != nullptr && (version->major_version > 1 ||
                                                      (version->major_version == 1 && version->minor_version >= 2));
        std::free(version);
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screen && roots.rem > 0; ++i) {
            xcb_screen_next(&roots);
        }
        if (!atLeast12 || roots.rem == 0) {
            return;
        }
        const uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                              XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
        xcb_generic_error_t* error =
            xcb_request_check(m_connection, xcb_randr_select_input_checked(m_connection, roots.data->root, mask));
        m_ready = error == nullptr;
        std::free(error);
    }

    ~RandrWatch() { xcb_disconnect(m_connection); }

    RandrWatch(const RandrWatch&) = delete;
    RandrWatch& operator=(const RandrWatch&) = delete;

    bool Ready() const { return m_ready && !Broken(); }
    bool Broken() const { return xcb_connection_has_error(m_connection) != 0; }
    int Descriptor() const { return Ready() ? xcb_get_file_descriptor(m_connection) : -1; }

    // Reads every event that has arrived, without waiting; true when one of them is a RandR notification.
    // Broken() tells afterwards whether the server has gone away meanwhile.
    bool Drain() {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const int type = event->response_type & 0x7f;
            changed = changed || type == m_eventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                      type == m_eventBase + XCB_RANDR_NOTIFY;
            std::free(event);
        }
        return changed;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    bool m_ready = false;
    int m_eventBase = 0;
};

// An output's information and its CRTC's, freed together.
class OutputState {
public:
    // Reads output `id`; Lit() tells whether it is connected and shows a mode on a CRTC.
    OutputState(RandrSession& session, RROutput id) {
        if (id == None) {
            return;
        }
        m_output = XRRGetOutputInfo(session.display(), session.resources(), id);
        if (m_output == nullptr || m_output->connection != RR_Connected || m_output->crtc == None) {
            return;
        }
        m_crtc = XRRGetCrtcInfo(session.display(), session.resources(), m_output->crtc);
    }

    ~OutputState() {
        if (m_crtc != nullptr) {
            XRRFreeCrtcInfo(m_crtc);
        }
        if (m_output != nullptr) {
            XRRFreeOutputInfo(m_output);
        }
    }

    OutputState(const OutputState&) = delete;
    OutputState& operator=(const OutputState&) = delete;

    bool Lit() const { return m_crtc != nullptr && m_crtc->mode != None; }
    XRROutputInfo* output() const { return m_output; }
    XRRCrtcInfo* crtc() const { return m_crtc; }

private:
    XRROutputInfo* m_output = nullptr;
    XRRCrtcInfo* m_crtc = nullptr;
};

// The output's EDID property; empty when the output has none.
std::vector<uint8_t> EdidOf(Display* display, RROutput output) {
    const Atom edid = XInternAtom(display, "EDID", True);
    if (edid == None) {
        return {};
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XRRGetOutputProperty(display, output, edid, 0, 256, False, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) != Success) {
        return {};
    }
    std::vector<uint8_t> bytes;
    if (data != nullptr && format == 8) {
        bytes.assign(data, data + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return bytes;
}

DisplayMode ToMode(const XRRModeInfo& info, int depth) {
    DisplayMode mode;
    mode.Width = static_cast<int32_t>(info.width);
    mode.Height = static_cast<int32_t>(info.height);
    mode.RefreshMilliHz = ModeMilliHz(info);
    mode.BitsPerPel = depth;
    mode.NativeId = std::to_string(info.id);
    return mode;
}

class X11DisplayDevice final : public DisplayDevice {
public:
    const char* BackendName() const override { return "X11"; }

    // The outputs that show a picture: the primary one first, then the others in the server's order.
    std::vector<DisplayOutput> Outputs() override {
        std::vector<DisplayOutput> outputs;
        RandrSession session;
        if (!session.Ready()) {
            return outputs;
        }
        const RROutput primary = session.Primary();
        const int depth = session.Depth();
        auto add = [&](RROutput id) {
            OutputState state(session, id);
            if (!state.Lit()) {
                return;
            }
            const XRRModeInfo* current = session.FindMode(state.crtc()->mode);
            if (current == nullptr) {
                return;
            }
            DisplayOutput output;
            output.Id = std::to_string(id);
            output.Name.assign(state.output()->name, static_cast<size_t>(state.output()->nameLen));
            // The monitor's name and its identity, which follows it to another output, from its EDID.
            const std::vector<uint8_t> edid = EdidOf(session.display(), id);
            output.MonitorName = EdidMonitorName(edid);
            output.Identity = EdidIdentity(edid);
            output.Current = ToMode(*current, depth);
            for (int i = 0; i < state.output()->nmode; ++i) {
                if (const XRRModeInfo* info = session.FindMode(state.output()->modes[i])) {
                    output.Modes.push_back(ToMode(*info, depth));
                }
            }
            outputs.push_back(std::move(output));
        };
        if (primary != None) {
            add(primary);
        }
        for (int i = 0; i < session.resources()->noutput; ++i) {
            if (session.resources()->outputs[i] != primary) {
                add(session.resources()->outputs[i]);
            }
        }
        if (session.Failed()) {
            outputs.clear();
        }
        return outputs;
    }

    // Sets the mode on the output's CRTC, keeping its position, its rotation and the other outputs it drives.
    // The screen keeps its size, so a mode of another size that does not fit it fails.
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        RandrSession session;
        if (!session.Ready()) {
            return DisplayChangeResult::Failed;
        }
        const RROutput outputId = ParseXid(output.Id);
        OutputState state(session, outputId);
        if (outputId == None || !state.Lit()) {
            return DisplayChangeResult::Failed;
        }
        const RRMode modeId = ParseXid(mode.NativeId);
        bool offered = false;
        for (int i = 0; modeId != None && i < state.output()->nmode; ++i) {
            offered = offered || state.output()->modes[i] == modeId;
        }
        if (!offered || session.FindMode(modeId) == nullptr) {
            return DisplayChangeResult::BadMode;
        }
        XRRCrtcInfo* crtc = state.crtc();
        const Status status =
            XRRSetCrtcConfig(session.display(), session.resources(), state.output()->crtc, CurrentTime, crtc->x,
                             crtc->y, modeId, crtc->rotation, crtc->outputs, crtc->noutput);
        if (session.Failed() || status != RRSetConfigSuccess) {
            return DisplayChangeResult::Failed;
        }
        return DisplayChangeResult::Successful;
    }

    // The watch connection's socket, opened at the first call and kept; -1 while the server cannot be reached.
    int ChangeDescriptor() override {
        Watch();
        return m_watch ? m_watch->Descriptor() : -1;
    }

    // What the watch connection holds, taken without waiting. A server that has gone away gives true once; the
    // watch is opened again at a later call, and that gives true too, since what changed meanwhile is unknown.
    bool TakeChanges() override {
        Watch();
        bool changed = std::exchange(m_reopened, false);
        if (m_watch) {
            changed = m_watch->Drain() || changed;
            if (m_watch->Broken()) {
                m_watch.reset();
                m_lost = true;
                changed = true;
            }
        }
        return changed;
    }

private:
    // Opens the watch when there is none.
    void Watch() {
        if (m_watch) {
            return;
        }
        auto watch = std::make_unique<RandrWatch>();
        if (!watch->Ready() || ServesXwayland()) {
            return;
        }
        m_watch = std::move(watch);
        m_reopened = m_lost;
        m_lost = false;
    }

    // Only a server that came back after the watch was lost can be another one; RandR is never used on Xwayland.
    bool ServesXwayland() const {
        if (!m_lost) {
            return false;
        }
        RandrSession session;
        return !session.Ready() || session.IsXwayland();
    }

    std::unique_ptr<RandrWatch> m_watch;
    bool m_lost = false;      // the watch was lost and has not been opened again
    bool m_reopened = false;  // the watch was opened again since the last TakeChanges
};

}  // namespace

// Answers when an X server can be reached and speaks RandR 1.2 or later; the connection of the probe is closed
// again, as every call opens its own.
std::unique_ptr<DisplayDevice> OpenX11DisplayDevice() {
    RandrSession session;
    if (!session.Ready()) {
        return nullptr;
    }
    return std::make_unique<X11DisplayDevice>();
}

bool IsXwaylandServer() {
    RandrSession session;
    return session.Ready() && session.IsXwayland();
}
