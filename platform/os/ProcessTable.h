#pragma once

#include <memory>
#include <string>
#include <vector>

// The running processes as one snapshot of executable names.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Replaces `names` with the executable names of one snapshot of the running processes; a process may
    // contribute more than one name (on Linux: the target of its exe link and its argv[0]). Leaves `names`
    // empty when no snapshot can be taken. The vector's storage is reused from call to call.
    virtual void Snapshot(std::vector<std::string>& names) = 0;
};

// Opens the platform's process table (/proc on Linux, ToolHelp on Windows).
std::unique_ptr<ProcessTable> OpenProcessTable();
