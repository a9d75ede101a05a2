#pragma once

#include <string>
#include <string_view>

// Starting the program with the desktop session. On Linux the entry is the XDG autostart file
// $XDG_CONFIG_HOME/autostart/<application id>.desktop (~/.config/autostart/ when that variable is unset or not
// absolute); on Windows it is the value "Vantrel" of the key
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. The entry starts the running executable.

// Returns where the entry lives, as the user would look for it: the file's full path, or the registry value's
// full name.
std::string AutostartLocation();

// Returns true when the entry exists and starts the running executable (on Linux: and is not hidden). An entry
// that cannot be read counts as absent.
bool IsAutostartEnabled();

// Writes the entry for the running executable, replacing any old one as one step (the missing autostart
// directory is created, mode 0700). Throws std::system_error carrying the system's error when it is refused.
void EnableAutostart();

// Removes the entry; an absent entry is no failure. Throws std::system_error carrying the system's error when
// the removal is refused.
void DisableAutostart();

// Returns `path` as a desktop entry's Exec value that runs it without arguments: in double quotes (with ", `, $
// and \ escaped) when it holds a reserved character, then with "%" doubled and the value's own escapes applied.
std::string AutostartExecValue(std::string_view path);

// Returns the text of the Linux autostart entry that starts `executable`, its path quoted as a desktop entry's
// Exec value needs.
std::string AutostartEntryText(const std::string& executable);

// Returns the Windows Run value that starts `executable`: the path in double quotes.
std::string AutostartRunValue(const std::string& executable);
