#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DisplayDevice.h"

class EventLog;

// The signed result code of a change request (one of the DISP_CHANGE_* values, or another code).
using DisplayChangeResult = int32_t;

// Returns the rates offered at the current resolution as decimal texts, sorted by case-insensitive text
// with duplicates dropped, joined by CR LF.
std::string GetAvailableFrequencies(DisplayDevice& display);

// Cuts a rate list as GetAvailableFrequencies gives it into its rate texts.
std::vector<std::string> SplitRateList(std::string_view rateList);

// Returns the display's current refresh rate in hertz (0 when it cannot be read).
int32_t GetCurrentFrequency(DisplayDevice& display);

// Asks the display for `hz` at the current resolution and returns the result unchanged.
DisplayChangeResult SetDisplayFrequency(DisplayDevice& display, int32_t hz);

// Writes the event-log line for a change result; codes other than the four known ones write nothing.
void LogFrequencyResult(EventLog& log, DisplayChangeResult result, const std::string& hzText);
