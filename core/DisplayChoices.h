#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/DisplayDevice.h"

// The longest output name the display key may hold: every system names its outputs in a few dozen bytes
// ("HDMI-A-1", "\\.\DISPLAY1"), so a longer value names none and is refused.
inline constexpr std::size_t MaxOutputNameLength = 128;

// The output named `name` (DisplayOutput::Name, ASCII letters in either case) among `outputs`; the first one
// (the primary) for an empty name; nullptr when there is none of that name.
const DisplayOutput* FindOutput(const std::vector<DisplayOutput>& outputs, const std::string& name);

// One item of the options dialog's display list: its caption and the name stored for it.
struct DisplayChoice {
    std::string Caption;  // "Primary", the output's name, or the name and the monitor's own in brackets
    std::string Name;     // the display key's value; empty for "Primary"
};

// The display list: "Primary" first, then every output of `outputs` in their order, then `chosen` when it is
// named but not among them (so that the list still shows the choice while that output is unplugged).
std::vector<DisplayChoice> DisplayChoices(const std::vector<DisplayOutput>& outputs, const std::string& chosen);

// The index of `chosen` in `choices` (0, "Primary", for an empty name); -1 when it is not there.
int IndexOfDisplay(const std::vector<DisplayChoice>& choices, const std::string& chosen);
