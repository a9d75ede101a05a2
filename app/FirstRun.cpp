#include "app/FirstRun.h"

#include <string>

#include "core/EventLog.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

int32_t SetUpDefaultRate(TIniFile& settingsFile, const std::function<int32_t()>& ownRate, EventLog& log) {
    if (settingsFile.ReadInteger(SettingsSection, DefaultHzKey, 0) == 0) {
        const int32_t rate = ownRate();
        settingsFile.WriteInteger(SettingsSection, DefaultHzKey, rate);
        log.AddLog("(1st run) - Setting default frequency to: " + std::to_string(rate) + "Hz");
    }
    return settingsFile.ReadInteger(SettingsSection, DefaultHzKey, 0);
}
