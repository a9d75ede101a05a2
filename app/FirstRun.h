#pragma once

#include <cstdint>
#include <functional>

class EventLog;
class TIniFile;

// The rate in millihertz that the whole key `hzKey` and its exact key `milliHzKey` hold together: the exact one
// where it rounds to the whole one, else the whole one in millihertz; 0 when the whole key is 0, missing or does
// not convert.
int32_t ReadRate(const TIniFile& settingsFile, const char* hzKey, const char* milliHzKey);

// Stores `milliHz` in the whole key, rounded, and in the exact key where the two differ (or the exact key is
// there already, so that it never keeps another rate). Throws AppError when the settings file cannot be written.
void WriteRate(TIniFile& settingsFile, const char* hzKey, const char* milliHzKey, int32_t milliHz);

// Reads the default rate (defaultHZ and defaultMilliHZ); on the first run (defaultHZ 0, missing or unconvertible)
// stores `ownRate()`, the chosen output's own exact rate, and logs "(1st run) - Setting default frequency to:
// <rate>Hz"; then returns the default rate as read again, in millihertz. Throws AppError when the settings file
// cannot be written.
int32_t SetUpDefaultRate(TIniFile& settingsFile, const std::function<int32_t()>& ownRate, EventLog& log);
