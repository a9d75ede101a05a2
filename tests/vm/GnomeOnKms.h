#pragma once

#include "tests/wayland/Compositor.h"

namespace vantrel_test::gnome {

// The folder where tests/vm/guest-run wrote the env of the GNOME Shell on the VM's card.
inline constexpr char kShellDir[] = "/run/vantrel/gnome-shell";

// The start mode, mutter's name for the EDID's preferred mode.
inline constexpr char kStartMode[] = "1920x1080@60.000";

// Joins that GNOME Shell (skips, or fails under CI, when it is not running or gdbus is missing) and puts the
// start mode in force, for now only.
void JoinShell(SessionVars& vars);

}  // namespace vantrel_test::gnome
