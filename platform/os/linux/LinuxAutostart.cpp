// The store of the start-at-login entry on Linux: the XDG autostart file.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "platform/os/linux/XdgConfigHome.h"

namespace {

std::string AutostartDirectory() {
    return XdgConfigHome() + "autostart/";
}

}  // namespace

std::string AutostartLocation() {
    return AutostartDirectory() + VANTREL_APP_ID ".desktop";
}

bool ReadAutostartEntry(std::string& text) {
    try {
        return ReadExistingFile(AutostartLocation(), text);
    } catch (const std::system_error&) {
        return false;
    }
}

void WriteAutostartEntry(const std::string& text) {
    CreateDirectories(AutostartDirectory());
    ReplaceFileAtomically(AutostartLocation(), text);
}

void RemoveAutostartEntry() {
    if (unlink(AutostartLocation().c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category());
    }
}
