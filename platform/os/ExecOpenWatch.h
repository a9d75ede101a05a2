#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/ProcessTable.h"

// The watch on the executables of profiles' programs seen before (Linux, inotify IN_OPEN): the system opens a
// program's file when it starts it, and Wine's loader opens a Windows program's .exe, so such a start is told
// at once instead of at the next look at the processes. The paths are kept in the file of SeenPrograms.h.
// Nothing wakes the program while none of the files is opened or replaced.
class ExecOpenWatch {
public:
    virtual ~ExecOpenWatch() = default;

    // The descriptor to watch for reading; -1 once the watch has failed for good (stop watching it then).
    virtual int Descriptor() const = 0;
    // Takes every event waiting on the descriptor. Returns true when one of the watched files was opened; a file
    // replaced under a kept path is watched again on the way.
    virtual bool TakeEvents() = 0;
    // The processes `pids` are a profile's program seen running: the executable of each (for a Wine program the
    // .exe its loader mapped, else the target of /proc/PID/exe) is kept and watched from now on. A process that
    // has gone is passed over. Returns true when the kept paths changed (Save writes them).
    virtual bool Seen(const std::vector<ProcessId>& pids) = 0;
    // Writes the kept paths to the file, as one step. Returns false when it could not be written (the paths are
    // watched still). The write waits for the disk, so a caller on the UI thread runs it apart from a switch.
    virtual bool Save() = 0;
    // The paths watched now, newest first.
    virtual std::vector<std::string> Paths() const = 0;
};

// Opens the watch with the paths kept in the file at `storePath` (SeenProgramsPath() for the program). Returns
// nullptr when the system offers no such watch (inotify cannot be had; always on Windows).
std::unique_ptr<ExecOpenWatch> OpenExecOpenWatch(const std::string& storePath);
