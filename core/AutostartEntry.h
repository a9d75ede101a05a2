#pragma once

#include <functional>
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

// Returns true when a desktop entry can start the program at `path`: GLib loads only UTF-8 entries, and a "%"
// in the path, escaped or not, is not started reliably by the session's launchers.
bool DesktopEntryCanStart(std::string_view path);

// Finds a bare program name as the session does, in the directories of PATH; returns the file's real path, or
// an empty text when no executable file of that name is found.
using ProgramFinder = std::function<std::string(const std::string& name)>;

// Returns true when the desktop entry `text` starts `executable` from its main group and is not hidden there
// (Hidden=true or X-GNOME-Autostart-enabled=false). Its Exec names the program either as our entry writes it, or,
// as in the entry the desktop's tools copy from the installed one, by a bare name that `findOnPath` resolves to
// `executable`.
bool DesktopEntryStarts(std::string_view text, const std::string& executable, const ProgramFinder& findOnPath = {});
