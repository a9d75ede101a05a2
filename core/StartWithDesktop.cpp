/*
 * Reads and changes the autostart entry through a store and file helper passed in; the overloads
 * at the end supply the system's own. The platform decides the entry's form: a Run value on
 * Windows, desktop entry text elsewhere. Reading checks the stored entry against the running
 * executable, while writing turns a std::system_error into an AppError that names the entry's
 * location.
 */
#include "core/StartWithDesktop.h"

#include <string>
#include <system_error>

#include "core/AutostartEntry.h"
#include "core/Error.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"

namespace {

// The entry that starts `executable` on this system.
std::string EntryFor(const std::string& executable) {
#ifdef _WIN32
    return AutostartRunValue(executable);
#else
    return AutostartEntryText(executable);
#endif
}

}  // namespace

bool ReadStartWithDesktop(Autostart& store, Files& files) {
    const std::string executable = files.Executable();
    std::string entry;
    // An unknown own path or a failed read counts as off, not as an error.
    if (executable.empty() || !store.Read(entry)) {
        return false;
    }
#ifdef _WIN32
    return files.SamePath(entry, AutostartRunValue(executable));
#else
    return DesktopEntryCanStart(executable) &&
           DesktopEntryStarts(entry, executable, [&store](const std::string& name) { return store.FindOnPath(name); });
#endif
}

void WriteStartWithDesktop(Autostart& store, Files& files, bool on) {
#ifdef _WIN32
    constexpr const char* kWhat = "registry value";
#else
    constexpr const char* kWhat = "file";
#endif
    try {
        if (on) {
            const std::string executable = files.Executable();
            if (executable.empty()) {
                // Thrown inside the try so that the handler below words it like a refused write,
                // as "Cannot create ...".
                throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
            }
#ifndef _WIN32
            // Tested before Write, so a path that no entry can start leaves the store untouched.
            if (!DesktopEntryCanStart(executable)) {
                throw AppError("Cannot create file \"" + store.Location() + "\". The program's path \"" + executable +
                               "\" holds a \"%\" or bytes that are not UTF-8: no desktop entry starts it.");
            }
#endif
            store.Write(EntryFor(executable));
        } else {
            store.Remove();
        }
    } catch (const std::system_error& e) {
        throw AppError(std::string(on ? "Cannot create " : "Cannot delete ") + kWhat + " \"" + store.Location() +
                       "\". " + e.code().message());
    }
}

bool ReadStartWithDesktop() {
    return ReadStartWithDesktop(SystemAutostart(), SystemFiles());
}

void WriteStartWithDesktop(bool on) {
    WriteStartWithDesktop(SystemAutostart(), SystemFiles(), on);
}
