// The choice of the display backend at run time: the first one in the table that suits the session and whose
// probe answers. The session rules live here, not in the backends.

#include <cstdlib>

#include "platform/display/DisplayBackends.h"

namespace {

// The sessions a backend serves.
enum class Session {
    Any,              // every session
    Wayland,          // only inside a Wayland session (WAYLAND_DISPLAY set)
    NativeX11Server,  // any session, but never on Xwayland
};

struct DisplayBackend {
    // Returns the backend when its display answers, nullptr when it does not; cheap, since the later entries
    // wait for it.
    std::unique_ptr<DisplayDevice> (*Open)();
    Session Serves;
};

// The backends compiled in, in the order they are tried; the last one always answers.
constexpr DisplayBackend kBackends[] = {
#ifdef _WIN32
    {.Open = OpenWin32DisplayDevice, .Serves = Session::Any},
#else
    // On Wayland the compositor's own interface changes modes.
    {.Open = OpenGnomeDisplayDevice, .Serves = Session::Wayland},
    {.Open = OpenKdeDisplayDevice, .Serves = Session::Wayland},
    {.Open = OpenWlrDisplayDevice, .Serves = Session::Wayland},
    // NOTE: Xwayland's RandR is make-believe: its modes all carry the compositor's current rate, and a change
    // reports success while nothing real changes; there the compositor's own interface is the display.
    {.Open = OpenX11DisplayDevice, .Serves = Session::NativeX11Server},
#endif
    {.Open = OpenNullDisplayDevice, .Serves = Session::Any},
};

bool InWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

bool Suits(Session serves, bool wayland) {
    switch (serves) {
        case Session::Any:
            return true;
        case Session::Wayland:
            return wayland;
        case Session::NativeX11Server:
#ifdef _WIN32
            return true;
#else
            return !IsXwaylandServer();
#endif
    }
    return false;
}

}  // namespace

std::unique_ptr<DisplayDevice> OpenDisplayDevice() {
    const bool wayland = InWaylandSession();
    for (const DisplayBackend& backend : kBackends) {
        if (!Suits(backend.Serves, wayland)) {
            continue;
        }
        if (std::unique_ptr<DisplayDevice> device = backend.Open()) {
            return device;
        }
    }
    return OpenNullDisplayDevice();
}
