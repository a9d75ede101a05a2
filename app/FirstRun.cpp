/*
 * Keeps a rate in two settings keys, one in whole hertz and one in millihertz, and sets up the
 * default rate from them. The whole key leads: the exact one only refines it.
 */
#include "app/FirstRun.h"

#include <string>

#include "core/DisplayModes.h"
#include "core/EventLog.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

int32_t ReadRate(const TIniFile& settingsFile, const char* hzKey, const char* milliHzKey) {
    const int32_t hz = settingsFile.ReadInteger(SettingsSection, hzKey, 0);
    if (hz == 0) {
        return 0;
    }
    const int32_t milliHz = settingsFile.ReadInteger(SettingsSection, milliHzKey, 0);
    // With 60 and 59940 the result is 59940; if the whole key is then edited to 144, 59940 no
    // longer rounds to it and the whole rate counts.
    return milliHz != 0 && RoundedHz(milliHz) == hz ? milliHz : WholeRate(hz);
}

void WriteRate(TIniFile& settingsFile, const char* hzKey, const char* milliHzKey, int32_t milliHz) {
    const int32_t hz = RoundedHz(milliHz);
    settingsFile.WriteInteger(SettingsSection, hzKey, hz);
    if (milliHz != WholeRate(hz) || !settingsFile.ReadString(SettingsSection, milliHzKey, "").empty()) {
        settingsFile.WriteInteger(SettingsSection, milliHzKey, milliHz);
    }
}

int32_t SetUpDefaultRate(TIniFile& settingsFile, const std::function<int32_t()>& ownRate, EventLog& log) {
    // A stored 0 counts as unset, so `ownRate` is called only then.
    if (settingsFile.ReadInteger(SettingsSection, DefaultHzKey, 0) == 0) {
        const int32_t rate = ownRate();
        WriteRate(settingsFile, DefaultHzKey, DefaultMilliHzKey, rate);
        log.AddLog("(1st run) - Setting default frequency to: " + RateText(rate) + "Hz");
    }
    return ReadRate(settingsFile, DefaultHzKey, DefaultMilliHzKey);
}
