#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/EventLog.h"
#include "platform/DisplayDevice.h"

// The display-mode service on the primary output (the first one DisplayDevice::Outputs gives). Each of the
// four calls below reads the outputs once; the rules themselves are the pure functions after them.

// Returns the rates offered at the current resolution as decimal texts, sorted by case-insensitive text
// with duplicates dropped, joined by CR LF; empty when the display has no output.
std::string GetAvailableFrequencies(DisplayDevice& display);

// Cuts a rate list as GetAvailableFrequencies gives it into its rate texts.
std::vector<std::string> SplitRateList(std::string_view rateList);

// Returns the display's current refresh rate in whole hertz (0 when it cannot be read).
int32_t GetCurrentFrequency(DisplayDevice& display);

// Puts `hz` in force at the current resolution: Successful without a change when it already is, BadMode
// without a change when the current resolution offers no mode of that rate, Failed when there is no output;
// otherwise the backend's result for the chosen mode.
DisplayChangeResult SetDisplayFrequency(DisplayDevice& display, int32_t hz);

// Writes the event-log line for a change result; results other than the four known ones write nothing.
void LogFrequencyResult(EventLog& log, DisplayChangeResult result, const std::string& hzText);

// Rounds a rate in millihertz to whole hertz, halves away from zero (59940 -> 60, 59500 -> 60, 59499 -> 59).
int32_t RoundedHz(int32_t milliHz);

// The rate texts of `output`'s modes at the size of its current mode, in the order of CompareTextAscii,
// each rate once.
std::vector<std::string> AvailableRates(const DisplayOutput& output);

// Joins rate texts with CR LF.
std::string JoinRateList(const std::vector<std::string>& rates);

// True when `output`'s current mode is known and its rate, rounded, is `hz`.
bool IsRateInForce(const DisplayOutput& output, int32_t hz);

// The mode to put in force for `hz` on `output`: among its modes at the current size whose rounded rate is
// `hz`, the one whose exact rate is nearest to `hz`; on a tie the one with the current colour depth, then the
// higher exact rate, then the first listed. Where none fits and the output takes custom modes, the current
// size at exactly `hz` (positive rates only). Nothing when the current size is unknown or no mode fits.
std::optional<DisplayMode> ChooseMode(const DisplayOutput& output, int32_t hz);
