#pragma once

#include <chrono>

#include "tests/wayland/Compositor.h"

namespace vantrel_test::gnome {

// The folder where tests/vm/guest-run wrote the env of the GNOME Shell on the VM's card.
inline constexpr char kShellDir[] = "/run/vantrel/gnome-shell";

// The start mode, mutter's name for the EDID's preferred mode.
inline constexpr char kStartMode[] = "1920x1080@60.000";

// Joins that GNOME Shell (skips, or fails under CI, when it is not running or gdbus is missing), puts the start
// mode in force, for now only, where another is, and waits until the Shell has settled.
void JoinShell(SessionVars& vars);

// Waits up to `most` until mutter answers three times in a row within a second; false when it does not. Under
// emulation mutter paints each frame in software on the main loop that answers D-Bus, and a full frame (which
// every new configuration takes) costs seconds: a client's call made meanwhile waits for it.
bool WaitSettled(std::chrono::seconds most = std::chrono::seconds(60));

// Puts the start mode back where another is in force, and waits until the Shell has settled.
void RestoreStartMode();

}  // namespace vantrel_test::gnome
