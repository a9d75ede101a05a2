#pragma once

#include <string>

// The section and keys of setup.cfg.
inline constexpr char SettingsSection[] = "settings";
inline constexpr char OnlineCheckKey[] = "online_check";  // Boolean, default true
inline constexpr char TrayKey[] = "tray";                 // Boolean, default true
inline constexpr char DefaultHzKey[] = "defaultHZ";       // integer, default 0 (not set yet)
inline constexpr char DisplayKey[] = "display";           // text: the output acted on; empty or missing: the primary
inline constexpr char BatteryHzKey[] = "batteryHZ";       // integer, default 0 (off): the rate on battery
// The exact rates in millihertz beside defaultHZ and batteryHZ, written where a rate is not a whole number of hertz
// (59940 beside defaultHZ=60). Each counts only while its whole key holds its rate rounded; alone, the whole key
// means the mode nearest to it.
inline constexpr char DefaultMilliHzKey[] = "defaultMilliHZ";
inline constexpr char BatteryMilliHzKey[] = "batteryMilliHZ";

// Returns the files directory (beside the executable, or the per-user one) followed by "setup.cfg".
std::string SettingsFilePath();
