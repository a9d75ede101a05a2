#pragma once

#include <string>
#include <vector>

#include "tests/wayland/Compositor.h"

namespace vantrel_test::kscreen {

// One mode as kscreen-doctor shows it, its rate exact (the JSON form gives it as KWin does, in hertz).
struct Mode {
    std::string id;
    int width = 0;
    int height = 0;
    int32_t milliHz = 0;
};

// One output as kscreen-doctor shows it.
struct Output {
    std::string name;
    int priority = 0;
    std::string place;  // position, scale and priority
    std::vector<Mode> modes;
    std::string currentId;
    const Mode* Current() const;
};

// The outputs of the KWin of this process's session, from `kscreen-doctor -j`, in priority order.
std::vector<Output> Ask();

// Puts the mode of `output` at `width`x`height` whose rate is nearest `milliHz` in force through
// kscreen-doctor; true when it says so.
bool SetMode(const std::string& output, int width, int height, int32_t milliHz);

// The folder where tests/vm/guest-run wrote the env of the KWin on the VM's card.
inline constexpr char kKwinDir[] = "/run/vantrel/kwin";

// Joins that KWin (skips, or fails under CI, when it is not running or kscreen-doctor is missing) and puts its
// start mode, 1920x1080 at 60 Hz, in force on Virtual-1.
void JoinKwin(SessionVars& vars);

// The EDID's modes as tests/fixtures/make-edid listed them (the preferred one first).
struct EdidMode {
    int width = 0;
    int height = 0;
    int32_t milliHz = 0;
};
std::vector<EdidMode> EdidModes();

}  // namespace vantrel_test::kscreen
