// The choice of the display backend at run time: the first one in the table whose probe answers.

#include <cstdlib>

#include "platform/DisplayBackends.h"
#ifndef _WIN32
#include "platform/wayland/WaylandBackends.h"
#endif

namespace {

struct DisplayBackend {
    const char* Name;
    // Returns the backend when its display answers, nullptr when it does not; cheap, since the later entries
    // wait for it.
    std::unique_ptr<DisplayDevice> (*Open)();
    // True when the backend is tried only inside a Wayland session (WAYLAND_DISPLAY set).
    bool WaylandOnly;
};

// The backends compiled in, in the order they are tried; the last one always answers.
constexpr DisplayBackend kBackends[] = {
#ifdef _WIN32
    {"Win32", OpenWin32Display, false},
#else
    // On Wayland the compositor's own interface changes modes; RandR there would be Xwayland's, which the RandR
    // probe refuses.
    {"GNOME", OpenGnomeDisplayDevice, true}, {"KDE", OpenKdeDisplayDevice, true},
    {"wlroots", OpenWlrDisplayDevice, true}, {"RandR", OpenRandrDisplay, false},
#endif
    {"null", OpenNullDisplay, false},
};

bool InWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

std::unique_ptr<DisplayDevice> OpenDisplayDevice() {
    const bool wayland = InWaylandSession();
    for (const DisplayBackend& backend : kBackends) {
        if (backend.WaylandOnly && !wayland) {
            continue;
        }
        if (std::unique_ptr<DisplayDevice> device = backend.Open()) {
            return device;
        }
    }
    return OpenNullDisplay();
}
