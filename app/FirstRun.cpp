/*
 * Seeds the default rate from the display's current one when the setting reads 0; storing a rate
 * of 0 leaves it unset, so the next call tries again.
 */
#include "app/FirstRun.h"

#include <string>

#include "core/DisplayModes.h"
#include "core/Watcher.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

int32_t SetUpDefaultRate(TIniFile& settingsFile, DisplayDevice& display, EventLog& log) {
    if (settingsFile.ReadInteger(SettingsSection, DefaultHzKey, 0) == 0) {
        StoreCurrentRateAsDefault(settingsFile, display, log);
    }
    return settingsFile.ReadInteger(SettingsSection, DefaultHzKey, 0);
}

int32_t StoreCurrentRateAsDefault(TIniFile& settingsFile, DisplayDevice& display, EventLog& log) {
    const int32_t rate = GetCurrentFrequency(display);
    // Written before logging, so a write that throws leaves no line claiming the rate was set.
    settingsFile.WriteInteger(SettingsSection, DefaultHzKey, rate);
    log.AddLog("(1st run) - Setting default frequency to: " + std::to_string(rate) + "Hz");
    return rate;
}
