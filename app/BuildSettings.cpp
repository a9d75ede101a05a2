#include "app/BuildSettings.h"

// The texts the build is configured with (vantrel_build_settings in app/CMakeLists.txt).
#include "BuildSettingsValues.h"

#ifndef VANTREL_UPDATE_URL
#error "VANTREL_UPDATE_URL is set by the build"
#endif
#ifndef VANTREL_DOWNLOAD_URL
#error "VANTREL_DOWNLOAD_URL is set by the build"
#endif
#ifndef VANTREL_ABOUT_TEXT
#error "VANTREL_ABOUT_TEXT is set by the build"
#endif

ShellSettings BuildShellSettings() {
    return ShellSettings{VANTREL_UPDATE_URL, VANTREL_DOWNLOAD_URL, VANTREL_ABOUT_TEXT};
}
