// The texts of the start-at-login entries, the same on every system.

#include <string>
#include <string_view>

#include "platform/Autostart.h"

#ifndef VANTREL_APP_ID
#error "VANTREL_APP_ID must name the application id"
#endif

// Works in two passes, quoting first and value escapes second: `/my app/$x` becomes `"/my
// app/\$x"`, then `"/my app/\\$x"`.
std::string AutostartExecValue(std::string_view path) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    if (path.find_first_of(kReserved) == std::string_view::npos) {
        argument = path;
    } else {
        argument = "\"";
        for (const char c : path) {
            // Only these four stay special inside double quotes; a space or `&` needs the quotes
            // alone.
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                argument += '\\';
            }
            argument += c;
        }
        argument += '"';
    }
    // NOTE: the value's escapes come on top of the quoting, so one literal backslash becomes four.
    std::string value;
    // Runs over unquoted paths too, since `%` does not call for quotes: `/opt/a%b` becomes
    // `/opt/a%%b`, where a lone `%` would start a field code.
    for (const char c : argument) {
        switch (c) {
            case '%':
                value += "%%";
                break;
            case '\\':
                value += "\\\\";
                break;
            // A raw line feed would end the Exec line early.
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

// VANTREL_APP_ID must be a string literal, because it is joined to its neighbours at compile time.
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

// Backslashes stay single here; the quotes keep a path with spaces in one piece.
std::string AutostartRunValue(const std::string& executable) {
    return "\"" + executable + "\"";
}
