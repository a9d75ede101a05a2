#pragma once

#include <string>
#include <string_view>

// The texts of the start-at-login entries and whether an entry starts a given executable.

// Returns `path` as a desktop entry's Exec value that runs it without arguments: in double quotes (with ", `, $
// and \ escaped) when it holds a reserved character, then with "%" doubled and the value's own escapes applied.
std::string AutostartExecValue(std::string_view path);

// Returns the text of the Linux autostart entry that starts `executable`, its path quoted as a desktop entry's
// Exec value needs.
std::string AutostartEntryText(const std::string& executable);

// Returns the Windows Run value that starts `executable`: the path in double quotes.
std::string AutostartRunValue(const std::string& executable);

// Returns true when the desktop entry `text` starts `executable` from its main group and is not hidden there
// (Hidden=true or X-GNOME-Autostart-enabled=false).
bool DesktopEntryStarts(std::string_view text, const std::string& executable);
