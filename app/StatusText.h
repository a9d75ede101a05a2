#pragma once

#include <cstdint>
#include <string>

#include "core/RateController.h"

// What `vantrel --status` prints for the output `output` (its name as shown), which shows `rateNowHz` now (0:
// unknown), with `state` in force: "key: value" lines, or with `json` one JSON object on one line. Either ends
// in a line end. The keys: display, rate (the rate shown now), why (profile, launch, by hand, battery, default),
// wanted (the rate asked for), and where they apply profile, program, command.
std::string StatusText(const RateState& state, const std::string& output, int32_t rateNowHz, bool json);
