#pragma once

#include <string_view>

// The profile panel's text while the default rate is in force (no profile, no pick by hand, no battery rate):
// what the status bar shows from the start, and what RatePanelText gives for the default.
inline constexpr std::string_view DefaultRatePanelText = "NONE";
