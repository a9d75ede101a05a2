// Starting with the desktop session on Linux: the XDG autostart entry.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Autostart.h"
#include "platform/Files.h"
#include "platform/linux/XdgConfigHome.h"

namespace {

// The result is a view into the caller's text, so that text must outlive it. A carriage return is
// cut at the end only, so lines ending in CRLF compare like plain ones.
std::string_view Trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// XdgConfigHome() ends in a slash or is empty; when empty, this becomes the relative path
// "autostart/".
std::string AutostartDirectory() {
    return XdgConfigHome() + "autostart/";
}

}  // namespace

std::string AutostartLocation() {
    return AutostartDirectory() + VANTREL_APP_ID ".desktop";
}

// Answers true only for an entry that would start this very executable, so one left by a copy at
// another path counts as off. An entry that cannot be read also counts as off.
bool IsAutostartEnabled() {
    const std::string executable = ExecutablePath();
    std::string text;
    try {
        if (executable.empty() || !ReadExistingFile(AutostartLocation(), text)) {
            return false;
        }
    } catch (const std::system_error&) {
        return false;
    }
    // Only the keys of the main group count; a desktop may have hidden the entry instead of deleting it.
    const std::string wanted = AutostartExecValue(executable);
    bool inMainGroup = false;
    bool startsUs = false;
    bool hidden = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        // For a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Splitting at the first "=" keeps later ones in the value: "Exec=/a --b=c" gives "/a
        // --b=c".
        const size_t equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "Exec") {
            startsUs = value == wanted;
        } else if (key == "Hidden") {
            hidden = value == "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            hidden = hidden || value == "false";
        }
    }
    return startsUs && !hidden;
}

void EnableAutostart() {
    const std::string executable = ExecutablePath();
    if (executable.empty()) {
        throw std::system_error(ENOENT, std::generic_category());
    }
    // The directory must exist first, because the replacement writes its temporary file there.
    CreateDirectories(AutostartDirectory());
    ReplaceFileAtomically(AutostartLocation(), AutostartEntryText(executable));
}

void DisableAutostart() {
    // An entry already gone is the wanted result, so disabling twice succeeds.
    if (unlink(AutostartLocation().c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category());
    }
}
