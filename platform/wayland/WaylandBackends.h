#pragma once

#include <memory>

#include "platform/DisplayDevice.h"

// The display backends for Wayland compositors. Each returns nullptr when its compositor does not answer:
// the probe is one short connection to the compositor named by WAYLAND_DISPLAY (or the session bus).

// GNOME (mutter): org.gnome.Mutter.DisplayConfig on the session bus, when that name has an owner.
std::unique_ptr<DisplayDevice> OpenGnomeDisplayDevice();

// KDE (KWin): kde_output_device_v2 and kde_output_management_v2, when the compositor advertises them.
std::unique_ptr<DisplayDevice> OpenKdeDisplayDevice();

// wlroots compositors (sway and others): zwlr_output_manager_v1, when the compositor advertises it.
std::unique_ptr<DisplayDevice> OpenWlrDisplayDevice();
