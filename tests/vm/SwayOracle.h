#pragma once

#include <string>
#include <vector>

#include "tests/wayland/Compositor.h"

namespace vantrel_test::swaymsg {

// One mode as `swaymsg -t get_outputs` shows it (its rate exact, in millihertz, as wlroots has it).
struct Mode {
    int width = 0;
    int height = 0;
    int32_t milliHz = 0;
};

// One active output as swaymsg shows it, in sway's order.
struct Output {
    std::string name;
    std::string place;  // position and scale
    std::vector<Mode> modes;
    Mode current;
};

// The active outputs of the sway of this process's session.
std::vector<Output> Ask();

// Puts `width`x`height` at `milliHz` in force on `output` through swaymsg; true when sway says so.
bool SetMode(const std::string& output, int width, int height, int32_t milliHz);

// The folder where tests/vm/guest-run wrote the env of the sway on the VM's card.
inline constexpr char kSwayDir[] = "/run/vantrel/sway";

// Joins that sway (skips, or fails under CI, when it is not running) and puts 1920x1080 at 60 Hz in force on
// Virtual-1.
void JoinSway(SessionVars& vars);

}  // namespace vantrel_test::swaymsg
