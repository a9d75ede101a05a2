// The store of the start-at-login entry on Linux: the XDG autostart file.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "platform/os/linux/XdgConfigHome.h"

namespace {

// Keeps one desktop entry under the user's configuration directory; reading, replacing and
// removing it each work out the same path afresh. A separate search through PATH turns a program's
// name into an absolute path.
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
        // Any read failure gives the same answer as a missing file, and text keeps its old
        // content.
        return false;
    }
}

void WriteAutostartEntry(const std::string& text) {
    // The replacement is first written to a temporary file beside the target, so the directory
    // must exist beforehand.
    CreateDirectories(AutostartDirectory());
    ReplaceFileAtomically(AutostartLocation(), text);
}

void RemoveAutostartEntry() {
    // An entry already gone counts as removed, so repeating the call succeeds.
    if (unlink(AutostartLocation().c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category());
    }
}

std::string FindProgramOnPath(const std::string& name) {
    const char* variable = std::getenv("PATH");
    const std::string path = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        // For "/usr/bin:/bin", start 0 and end 8 give "/usr/bin"; the next round starts at 9.
        std::string directory = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry is the current directory, which a login session's launcher does not share with us.
        if (!directory.empty() && directory.front() == '/') {
            const std::string candidate = directory + "/" + name;
            struct stat st {};
            char real[PATH_MAX];
            // X_OK also holds for a searchable directory, hence the regular-file test; realpath
            // then resolves links.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0 &&
                realpath(candidate.c_str(), real) != nullptr) {
                return real;
            }
        }
        if (end == std::string::npos) {
            return {};
        }
        start = end + 1;
    }
}
