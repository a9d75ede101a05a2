#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Text.h"
#include "platform/os/ProcessTable.h"

// Returns the file-name part of a process entry: the text after its last "\", ":" or "/".
std::string_view ExeFileNamePart(std::string_view entry);

// True when `name` equals the file-name part of `entry`, or else the whole entry (ASCII case ignored).
bool ProcessEntryMatches(std::string_view entry, std::string_view name);

// The names of the running processes, kept up to date from a process table, so that each presence check is one
// look-up. Each name counts under its file-name part and under its whole text; every key keeps the processes
// that carry it, so a profile's program hands over its process ids as well. One index follows one table.
class ProcessSnapshot final : private ProcessNameChanges {
public:
    // Brings the index up to date with `table`: only the names that came or went since the last update change it.
    void Refresh(ProcessTable& table);
    // Brings the index up to date for the processes `pids` alone (ProcessTable::Look).
    void Look(ProcessTable& table, std::span<const ProcessId> pids);

    // Replaces the whole index with `names`, the process ids counting up from 1 (for callers that hold names).
    void Assign(const std::vector<std::string>& names);

    // True when any name of the index matches `name` by ProcessEntryMatches.
    bool IsProcessRunning(std::string_view name) const;

    // The ids of the processes that carry a name matching `name`, ascending and each once.
    std::vector<ProcessId> ProcessesOf(std::string_view name) const;

private:
    // ASCII case is folded in both the hash and the comparison, so a look-up needs no folded copy of the name.
    struct FoldedHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept;
    };
    struct FoldedEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return SameTextAscii(a, b); }
    };
    // Each key holds one entry per (process, name) that gives it, so a process appears once per such name.
    std::unordered_map<std::string, std::vector<ProcessId>, FoldedHash, FoldedEqual> m_keys;

    void NameAdded(ProcessId pid, std::string_view name) override;
    void NameRemoved(ProcessId pid, std::string_view name) override;
    void AddKey(ProcessId pid, std::string_view key);
    void RemoveKey(ProcessId pid, std::string_view key);
};
