#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/DisplayDevice.h"

// The longest output name the display key may hold: every system names its outputs in a few dozen bytes
// ("HDMI-A-1", "\\.\DISPLAY1"), so a longer value names none and is refused.
inline constexpr std::size_t MaxOutputNameLength = 128;

// The longest monitor identity the displayIdentity key may hold: an EDID's is about 30 bytes ("DEL:A0B4:" and a
// serial of at most 13), a desktop's is its make, model and serial joined, each of them at most as long as an
// output's name. A longer value is no monitor's and is refused; an output whose identity is longer is stored by
// its name alone.
inline constexpr std::size_t MaxIdentityLength = 3 * MaxOutputNameLength + 2;

// The output the settings choose: the connector it was on when it was chosen and the monitor on it.
struct ChosenDisplay {
    std::string Name;      // the display key: the output's name ("HDMI-1"); empty: the primary
    std::string Identity;  // the displayIdentity key: the monitor's (DisplayOutput::Identity); empty: by name alone
};

// The output named `name` (DisplayOutput::Name, ASCII letters in either case) among `outputs`; the first one
// (the primary) for an empty name; nullptr when there is none of that name.
const DisplayOutput* FindOutput(const std::vector<DisplayOutput>& outputs, const std::string& name);

// Where the chosen display is now.
struct ChosenMatch {
    const DisplayOutput* Output = nullptr;  // nullptr: the chosen monitor is not there
    bool Moved = false;                     // found by its monitor on an output of another name than the stored one
};

// Finds the chosen display among `outputs`, the monitor before the connector:
// - a stored identity that exactly one output has: that output, whatever its name is now;
// - one that two or more outputs share (identical monitors without serials): the output of the stored name;
// - one that no output has: the output of the stored name when it tells no identity (a backend that gives none),
//   nothing when it shows another monitor;
// - no stored identity: the output of the stored name (FindOutput).
ChosenMatch FindChosenOutput(const std::vector<DisplayOutput>& outputs, const ChosenDisplay& chosen);

// One item of the options dialog's display list: its caption and what is stored for it.
struct DisplayChoice {
    std::string Caption;   // "Primary", the output's name, or the name and the monitor's own in brackets
    std::string Name;      // the display key's value; empty for "Primary"
    std::string Identity;  // the displayIdentity key's value; empty for "Primary" and where none can be stored
};

// The display list: "Primary" first, then every output of `outputs` in their order, then `chosen` when it is not
// among them (so that the list still shows the choice while its monitor is unplugged). A monitor found on another
// output than the stored one is that output's item, not a missing one.
std::vector<DisplayChoice> DisplayChoices(const std::vector<DisplayOutput>& outputs, const ChosenDisplay& chosen);
// The same for a choice by name alone.
inline std::vector<DisplayChoice> DisplayChoices(const std::vector<DisplayOutput>& outputs, const std::string& name) {
    return DisplayChoices(outputs, ChosenDisplay{name, {}});
}

// The index of `chosen` in `choices` by the rule of FindChosenOutput (0, "Primary", for no name and no identity);
// -1 when it is not there.
int IndexOfDisplay(const std::vector<DisplayChoice>& choices, const ChosenDisplay& chosen);
