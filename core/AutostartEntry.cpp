// The texts of the start-at-login entries, the same on every system.

#include <string>
#include <string_view>

#include "core/AutostartEntry.h"

#ifndef VANTREL_APP_ID
#error "VANTREL_APP_ID must name the application id"
#endif

namespace {

// The characters for which an Exec argument must be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

// Works in two passes: shell-like quoting into `argument`, then the escapes of the entry format
// into `value`. For /opt/a$b the first pass gives "/opt/a\$b" with its quotes, and the second
// doubles the backslash to give "/opt/a\\$b".
std::string AutostartExecValue(std::string_view path) {
    std::string argument;
    if (path.find_first_of(kReserved) == std::string_view::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (const char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                argument += '\\';
            }
            argument += c;
        }
        argument += '"';
    }
    // NOTE: the value's escapes come on top of the quoting, so one literal backslash becomes four.
    std::string value;
    for (const char c : argument) {
        switch (c) {
            // A single % would start a field code. It is not a reserved character, so /opt/50%
            // becomes /opt/50%% without quotes.
            case '%':
                value += "%%";
                break;
            case '\\':
                value += "\\\\";
                break;
            // A raw newline would end the Exec line and turn the rest of the path into a line of
            // its own.
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// The path goes through AutostartExecValue, the same function DesktopEntryStarts compares against,
// so an entry written here is recognised later. A change to the quoting makes entries already on
// disk compare unequal.
std::string AutostartEntryText(const std::string& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantrel\n"
           "Comment=Switch the display's refresh rate while chosen programs run\n"
           "Icon=" VANTREL_APP_ID
           "\n"
           "Exec=" +
           AutostartExecValue(executable) +
           "\n"
           "Terminal=false\n";
}

// Nothing is escaped, since a Windows file name cannot contain a double quote.
std::string AutostartRunValue(const std::string& executable) {
    return "\"" + executable + "\"";
}

namespace {

std::string_view Trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    // The carriage return is stripped at the end only, so lines ending in CRLF compare like plain
    // ones. The result is a view into `text` and lives no longer than it.
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

bool DesktopEntryCanStart(std::string_view path) {
    if (path.find('%') != std::string_view::npos) {
        return false;
    }
    // UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing beyond U+10FFFF.
    size_t i = 0;
    while (i < path.size()) {
        const auto byte = static_cast<unsigned char>(path[i]);
        size_t length = 0;
        // These bounds apply to the second byte of a sequence only; later bytes may be anything
        // from 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            // After E0, a second byte below A0 would encode something under U+0800, which is
            // overlong. After ED, one above 9F would give a surrogate, starting at U+D800.
            low = byte == 0xE0 ? 0xA0 : 0x80;
            high = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            // F0 90 starts at U+10000, the first code point that needs four bytes, and F4 8F ends
            // at U+10FFFF.
            low = byte == 0xF0 ? 0x90 : 0x80;
            high = byte == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Lands here for a stray continuation byte, for C0 and C1, which could only begin
            // overlong forms, and for F5 and above.
            return false;
        }
        // A sequence cut off by the end of the path must be refused before the loop below reads
        // its bytes.
        if (path.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool DesktopEntryStarts(std::string_view text, const std::string& executable, const ProgramFinder& findOnPath) {
    // Only the keys of the main group count; a desktop may have hidden the entry instead of deleting it.
    const std::string wanted = AutostartExecValue(executable);
    // A bare name needs no quoting and no escapes, and holds no path delimiter nor field code.
    const auto startsByName = [&](std::string_view value) {
        // Without a finder only the exact Exec text can match. A value with a slash is never
        // looked up, so another path to the same file does not count.
        if (value.empty() || !findOnPath || value.find_first_of(kReserved) != std::string_view::npos ||
            value.find_first_of("/%=") != std::string_view::npos) {
            return false;
        }
        const std::string found = findOnPath(std::string(value));
        // The empty check keeps a failed lookup from matching an empty `executable`.
        return !found.empty() && found == executable;
    };
    bool inMainGroup = false;
    bool startsUs = false;
    bool hidden = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('[')) {
            // Any other group header switches the flag off, so an Exec line of a desktop action is
            // ignored.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Splitting at the first equals sign leaves later ones in the value. A comment line that
        // holds one gets a key starting with #, which matches none of the keys below.
        const size_t equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (key == "Exec") {
            // Both sides are compared in escaped form, so the value is never decoded. Trimming
            // cannot damage a path with a space at its edge, because such a path is written in
            // quotes. When Exec is repeated, the last one decides.
            startsUs = value == wanted || startsByName(value);
        } else if (key == "Hidden") {
            hidden = value == "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            hidden = hidden || value == "false";
        }
    }
    return startsUs && !hidden;
}
