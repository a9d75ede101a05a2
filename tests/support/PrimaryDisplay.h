#pragma once

#include <cstdint>
#include <string>

#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "platform/DisplayDevice.h"
#include "tests/support/ChosenRates.h"

// The display-mode service on the primary output as the program uses it: each call goes through a fresh rate
// controller (the only code that changes a mode) and reads the outputs once.

namespace primary_display_detail {

class QuietLog final : public EventLog {
public:
    void AddLog(const std::string&) override {}
};

}  // namespace primary_display_detail

// The rates offered at the current resolution, as the rate lists show them, joined by CR LF.
inline std::string GetAvailableFrequencies(DisplayDevice& display) {
    primary_display_detail::QuietLog log;
    RateController rate(display, log);
    return RatesOn(rate);
}

// The rate in force in whole hertz; 0 when it cannot be read.
inline int32_t GetCurrentFrequency(DisplayDevice& display) {
    primary_display_detail::QuietLog log;
    RateController rate(display, log);
    return CurrentOn(rate);
}

// A pick of `milliHz` by hand: Successful without a change when it is in force, BadMode when the current
// resolution offers no such mode, Failed when there is no output; else the backend's result.
inline DisplayChangeResult SetDisplayRate(DisplayDevice& display, int32_t milliHz) {
    primary_display_detail::QuietLog log;
    RateController rate(display, log);
    return rate.PickedByHand(milliHz);
}

// SetDisplayRate of `hz` whole hertz.
inline DisplayChangeResult SetDisplayFrequency(DisplayDevice& display, int32_t hz) {
    return SetDisplayRate(display, WholeRate(hz));
}
