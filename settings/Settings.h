#pragma once

#include <string>

#include "core/DisplayChoices.h"

class EventLog;
class TIniFile;

// The section and keys of setup.cfg.
inline constexpr char SettingsSection[] = "settings";
inline constexpr char OnlineCheckKey[] = "online_check";  // Boolean, default true
inline constexpr char TrayKey[] = "tray";                 // Boolean, default true
inline constexpr char DefaultHzKey[] = "defaultHZ";       // integer, default 0 (not set yet)
inline constexpr char DisplayKey[] = "display";           // text: the output acted on; empty or missing: the primary
// text: the monitor on that output (DisplayOutput::Identity), which is found first wherever it is plugged in; empty
// or missing: the output of the display key's name. Older versions read only the display key, which follows the
// monitor too.
inline constexpr char DisplayIdentityKey[] = "displayIdentity";
inline constexpr char BatteryHzKey[] = "batteryHZ";  // integer, default 0 (off): the rate on battery
// The exact rates in millihertz beside defaultHZ and batteryHZ, written where a rate is not a whole number of hertz
// (59940 beside defaultHZ=60). Each counts only while its whole key holds its rate rounded; alone, the whole key
// means the mode nearest to it.
inline constexpr char DefaultMilliHzKey[] = "defaultMilliHZ";
inline constexpr char BatteryMilliHzKey[] = "batteryMilliHZ";

// Returns the files directory (beside the executable, or the per-user one) followed by "setup.cfg".
std::string SettingsFilePath();

// Reads the chosen display: the display and displayIdentity keys. A name longer than MaxOutputNameLength names no
// output: the primary, whatever the identity, with one log line; an identity longer than MaxIdentityLength is no
// monitor's: the output of the name, with one log line. The file stays as it is either way.
ChosenDisplay ReadChosenDisplay(const TIniFile& settingsFile, EventLog& log);

// Stores the chosen display: the identity first, so that a write refused half-way leaves the monitor chosen, then
// the name. A key that holds its value already is not written, nor an empty identity where the key is missing.
// Throws AppError when the settings file cannot be written.
void WriteChosenDisplay(TIniFile& settingsFile, const ChosenDisplay& chosen);
