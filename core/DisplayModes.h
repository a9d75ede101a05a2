#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/EventLog.h"
#include "platform/DisplayDevice.h"

// The rules of rates and modes, as pure functions; the rate controller applies them to the display.

// Cuts a rate list as JoinRateList gives it into its rate texts.
std::vector<std::string> SplitRateList(std::string_view rateList);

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
