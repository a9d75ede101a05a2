#include "settings/Settings.h"

#include "core/EventLog.h"
#include "platform/os/Files.h"
#include "settings/IniFile.h"

std::string SettingsFilePath() {
    return FilesDirectory() + "setup.cfg";
}

ChosenDisplay ReadChosenDisplay(const TIniFile& settingsFile, EventLog& log) {
    ChosenDisplay chosen{settingsFile.ReadString(SettingsSection, DisplayKey, ""),
                         settingsFile.ReadString(SettingsSection, DisplayIdentityKey, "")};
    if (chosen.Name.size() > MaxOutputNameLength) {
        log.AddLog("The display name in setup.cfg is longer than any output's name (" +
                   std::to_string(chosen.Name.size()) + " bytes): using the primary display");
        return {};
    }
    if (chosen.Identity.size() > MaxIdentityLength) {
        log.AddLog("The display identity in setup.cfg is longer than any monitor's (" +
                   std::to_string(chosen.Identity.size()) + " bytes): choosing the display by its name");
        chosen.Identity.clear();
    }
    return chosen;
}

void WriteChosenDisplay(TIniFile& settingsFile, const ChosenDisplay& chosen) {
    if (settingsFile.ReadString(SettingsSection, DisplayIdentityKey, "") != chosen.Identity) {
        settingsFile.WriteString(SettingsSection, DisplayIdentityKey, chosen.Identity);
    }
    settingsFile.WriteString(SettingsSection, DisplayKey, chosen.Name);
}
