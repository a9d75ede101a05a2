#pragma once

#include <string>

// The store of the entry that starts the program with the desktop session. On Linux the entry is the XDG
// autostart file $XDG_CONFIG_HOME/autostart/<application id>.desktop (~/.config/autostart/ when that variable is
// unset or not absolute); on Windows it is the value "Vantrel" of the key
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run. What the entry says is core's business.

// Returns where the entry lives, as the user would look for it: the file's full path, or the registry value's
// full name.
std::string AutostartLocation();

// Replaces `text` with the entry's text (the desktop file's bytes, or the Run value). Returns false, leaving
// `text` alone, when there is no entry or it cannot be read.
bool ReadAutostartEntry(std::string& text);

// Writes `text` as the entry, replacing any old one as one step (the missing autostart directory is created,
// mode 0700). Throws std::system_error carrying the system's error when it is refused.
void WriteAutostartEntry(const std::string& text);

// Removes the entry; an absent entry is no failure. Throws std::system_error carrying the system's error when
// the removal is refused.
void RemoveAutostartEntry();

#ifndef _WIN32
// Finds the bare program name `name` in the directories of PATH, as the session's launcher does: returns the
// real path (links resolved) of the first executable regular file of that name, or an empty text.
std::string FindProgramOnPath(const std::string& name);
#endif

// The store of the entry as the application layer reaches it; the system's implementation forwards to the
// functions above, and tests give a store of their own that never touches the real one.
class Autostart {
public:
    virtual ~Autostart() = default;
    // Where the entry lives (AutostartLocation).
    virtual std::string Location() = 0;
    // The entry's text; false when there is none or it cannot be read (ReadAutostartEntry).
    virtual bool Read(std::string& text) = 0;
    // Writes the entry; throws std::system_error when refused (WriteAutostartEntry).
    virtual void Write(const std::string& text) = 0;
    // Removes the entry; throws std::system_error when refused (RemoveAutostartEntry).
    virtual void Remove() = 0;
#ifndef _WIN32
    // The real path of the program `name` found on PATH, or an empty text (FindProgramOnPath).
    virtual std::string FindOnPath(const std::string& name) = 0;
#endif
};

// The system's store: the functions above.
Autostart& SystemAutostart();
