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

// Rates are millihertz (59940 for 59.94 Hz) everywhere but at the edges: a profile line, a settings key, a text.
// A rate that is a whole number of hertz (a multiple of 1000) is asked as a whole rate: it takes the mode of that
// rate, else the nearest one that rounds to it, else one that truncates to it (the rate Windows shows for
// 59.94 Hz is 59). Any other rate takes the mode within RateTolerance of it.

// How far a mode's rate may lie from a rate asked with decimals, in millihertz.
inline constexpr int32_t RateTolerance = 5;

// Rounds a rate in millihertz to whole hertz, halves away from zero (59940 -> 60, 59500 -> 60, 59499 -> 59).
int32_t RoundedHz(int32_t milliHz);

// The rate of `hz` whole hertz in millihertz, held to the range of int32_t (a rate past it fits no mode).
int32_t WholeRate(int32_t hz);

// The rate as shown: the whole number within 10 mHz of one ("60" for 60000 and 59995), else two decimals
// ("59.94" for 59940, "143.98" for 143981).
std::string RateText(int32_t milliHz);

// Reads a rate text: what TryStrToInt converts, in whole hertz, or decimal digits, a dot and one to three
// decimals ("59.94", "23.976"), after optional leading spaces. Returns false, leaving `milliHz` alone, for any
// other text and for rates past the range of int32_t in millihertz.
bool TryParseRate(std::string_view text, int32_t& milliHz);

// The rate texts of `output`'s modes at the size of its current mode, in the order of CompareTextAscii,
// each rate once.
std::vector<std::string> AvailableRates(const DisplayOutput& output);

// Joins rate texts with CR LF.
std::string JoinRateList(const std::vector<std::string>& rates);

// True when `output`'s current mode is known and is what ChooseMode takes for `milliHz` (the same exact rate); where
// no listed mode fits, when the current rate matches `milliHz` itself (rounded for a whole rate).
bool IsRateInForce(const DisplayOutput& output, int32_t milliHz);

// The mode to put in force for `milliHz` on `output`, among its modes at the current size. A whole rate: those
// whose rounded rate is it, else those whose truncated rate is it; a rate with decimals: those within
// RateTolerance of it. Of these, the one whose exact rate is nearest to `milliHz`; on a tie the one with the
// current colour depth, then the higher exact rate, then the first listed. Where none fits and the output takes
// custom modes, the current size at exactly `milliHz` (positive rates only). Nothing when the current size is
// unknown or no mode fits.
std::optional<DisplayMode> ChooseMode(const DisplayOutput& output, int32_t milliHz);
