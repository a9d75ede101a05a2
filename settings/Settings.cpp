/*
 * Names the settings file by appending setup.cfg directly to the files directory, so that
 * directory must already end in a separator.
 */
#include "settings/Settings.h"

#include "platform/os/Files.h"

std::string SettingsFilePath() {
    return FilesDirectory() + "setup.cfg";
}
