#pragma once

#include <memory>

#include "platform/DisplayDevice.h"

// The display backends compiled into this build, one opener each, named Open<Backend>DisplayDevice. Each opener
// is a cheap probe: it returns the backend when its display answers and nullptr when it does not. Which backend
// suits the session is the chooser's rule (OpenDisplayDevice), not the openers'.

#ifdef _WIN32
// Windows: every attached display through the display-settings and display-configuration APIs.
std::unique_ptr<DisplayDevice> OpenWin32DisplayDevice();
#else
// X11 through RandR 1.2 or later: answers when an X server with that extension can be reached (Xwayland too).
std::unique_ptr<DisplayDevice> OpenX11DisplayDevice();

// Returns true when the X server named by DISPLAY is Xwayland: it has the XWAYLAND extension (Xwayland 23 and
// later) or names its outputs XWAYLAND0, XWAYLAND1, ... False when no X server answers.
bool IsXwaylandServer();

// GNOME (mutter): org.gnome.Mutter.DisplayConfig on the session bus, when that name has an owner.
std::unique_ptr<DisplayDevice> OpenGnomeDisplayDevice();

// KDE (KWin): kde_output_device_v2 and kde_output_management_v2, when the compositor named by WAYLAND_DISPLAY
// advertises them.
std::unique_ptr<DisplayDevice> OpenKdeDisplayDevice();

// wlroots compositors (sway and others): zwlr_output_manager_v1, when the compositor named by WAYLAND_DISPLAY
// advertises it.
std::unique_ptr<DisplayDevice> OpenWlrDisplayDevice();
#endif

// No display: no outputs, every change Failed. Always answers.
std::unique_ptr<DisplayDevice> OpenNullDisplayDevice();
