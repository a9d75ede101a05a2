#pragma once

#include <cstdint>
#include <functional>

class EventLog;
class TIniFile;

// Reads defaultHZ; on the first run (0, missing or unconvertible) stores `ownRate()`, the chosen output's own
// rate, and logs "(1st run) - Setting default frequency to: <rate>Hz"; then returns defaultHZ as read again.
// Throws AppError when the settings file cannot be written.
int32_t SetUpDefaultRate(TIniFile& settingsFile, const std::function<int32_t()>& ownRate, EventLog& log);
