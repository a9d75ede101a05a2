#pragma once

#include <cstdint>
#include <string>

class DisplayDevice;
class EventLog;
class TIniFile;

// The section and keys of setup.cfg.
inline constexpr char SettingsSection[] = "settings";
inline constexpr char OnlineCheckKey[] = "online_check";  // Boolean, default true
inline constexpr char TrayKey[] = "tray";                 // Boolean, default true
inline constexpr char DefaultHzKey[] = "defaultHZ";       // integer, default 0 (not set yet)

// Returns the files directory (beside the executable, or the per-user one) followed by "setup.cfg".
std::string SettingsFilePath();

// Reads defaultHZ; on the first run (0, missing or unconvertible) stores the display's current rate and logs
// "(1st run) - Setting default frequency to: <rate>Hz"; then returns defaultHZ as read again.
// Throws AppError when the settings file cannot be written.
int32_t SetUpDefaultRate(TIniFile& settingsFile, DisplayDevice& display, EventLog& log);
