#pragma once

#include <string>

// The section and keys of setup.cfg.
inline constexpr char SettingsSection[] = "settings";
inline constexpr char OnlineCheckKey[] = "online_check";  // Boolean, default true
inline constexpr char TrayKey[] = "tray";                 // Boolean, default true
inline constexpr char DefaultHzKey[] = "defaultHZ";       // integer, default 0 (not set yet)
inline constexpr char DisplayKey[] = "display";           // text: the output acted on; empty or missing: the primary
inline constexpr char BatteryHzKey[] = "batteryHZ";       // integer, default 0 (off): the rate on battery

// Returns the files directory (beside the executable, or the per-user one) followed by "setup.cfg".
std::string SettingsFilePath();
