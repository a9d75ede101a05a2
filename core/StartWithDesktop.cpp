#include "core/StartWithDesktop.h"

#include <string>
#include <system_error>

#include "core/Error.h"
#include "platform/Autostart.h"

bool ReadStartWithDesktop() {
    return IsAutostartEnabled();
}

void WriteStartWithDesktop(bool on) {
#ifdef _WIN32
    constexpr const char* kWhat = "registry value";
#else
    constexpr const char* kWhat = "file";
#endif
    try {
        if (on) {
            EnableAutostart();
        } else {
            DisableAutostart();
        }
    } catch (const std::system_error& e) {
        throw AppError(std::string(on ? "Cannot create " : "Cannot delete ") + kWhat + " \"" + AutostartLocation() +
                       "\". " + e.code().message());
    }
}
