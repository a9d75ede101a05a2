#pragma once

#include <cstdint>

class DisplayDevice;
class EventLog;
class TIniFile;

// Reads defaultHZ; on the first run (0, missing or unconvertible) stores the display's current rate and logs
// "(1st run) - Setting default frequency to: <rate>Hz"; then returns defaultHZ as read again.
// Throws AppError when the settings file cannot be written.
int32_t SetUpDefaultRate(TIniFile& settingsFile, DisplayDevice& display, EventLog& log);

// Stores the display's current rate as defaultHZ with the first run's log line and returns it, as the first run
// does; also when the user chooses another output. Throws AppError when the settings file cannot be written.
int32_t StoreCurrentRateAsDefault(TIniFile& settingsFile, DisplayDevice& display, EventLog& log);
