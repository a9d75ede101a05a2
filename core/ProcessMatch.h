#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/Text.h"

class ProcessTable;

// Returns the file-name part of a process entry: the text after its last "\", ":" or "/".
std::string_view ExeFileNamePart(std::string_view entry);

// True when `name` equals the file-name part of `entry`, or else the whole entry (ASCII case ignored).
bool ProcessEntryMatches(std::string_view entry, std::string_view name);

// The names of one process snapshot, prepared so that each presence check is a lookup.
class ProcessSnapshot {
public:
    // Takes a fresh snapshot from `table`.
    void Refresh(ProcessTable& table);

    // Uses `names` as the snapshot (for callers that already hold one).
    void Assign(const std::vector<std::string>& names);

    // True when any entry of the snapshot matches `name` by ProcessEntryMatches.
    bool IsProcessRunning(std::string_view name) const;

private:
    std::vector<std::string> m_names;  // reused snapshot buffer
    std::vector<std::string> m_keys;   // folded file-name parts and whole entries; the first m_keyCount are
                                       // sorted and distinct, the rest keep their storage for the next snapshot
    size_t m_keyCount = 0;
    void BuildKeys();
};

// Takes one snapshot from `table` and tells whether a process matching `name` runs.
bool IsProcessRunning(ProcessTable& table, std::string_view name);
