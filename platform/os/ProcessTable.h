#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

// A process id as the system gives it (a Linux pid, a Windows process id).
using ProcessId = std::uint32_t;

// What an update of a process table reports: each name that a process gained or lost since the last update.
class ProcessNameChanges {
public:
    virtual void NameAdded(ProcessId pid, std::string_view name) = 0;
    virtual void NameRemoved(ProcessId pid, std::string_view name) = 0;

protected:
    ~ProcessNameChanges() = default;
};

// The running processes of the user this program runs as (Linux: the same uid; Windows: the same session), each
// with its executable names. The table keeps what it read between updates and re-reads only what can have
// changed.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Brings the table up to date and reports to `changes` every (process, name) pair that came or went since the
    // last update; the first update reports every name. A process may carry more than one name (on Linux: the
    // target of its exe link and its argv[0]), never the same one twice, and never an empty one. When the
    // processes cannot be read at all, every name goes.
    virtual void Update(ProcessNameChanges& changes) = 0;

    // Reads the processes `pids` alone, as the next update would, and reports to `changes` what came or went for
    // them; the next update then reports only what changed since. For news of a process that cannot wait for
    // the next update (it has just shown its window). A table that cannot read one process alone updates whole.
    virtual void Look(std::span<const ProcessId> pids, ProcessNameChanges& changes) {
        (void)pids;
        Update(changes);
    }
};

// Opens the platform's process table (/proc on Linux, ToolHelp on Windows).
std::unique_ptr<ProcessTable> OpenProcessTable();
