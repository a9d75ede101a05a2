#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DisplayDevice.h"

// The journal of what the program changed on the display: each entry is written before the change is made and
// removed once the output is back, so that a later start can undo what a crash, a kill or a power loss left.
// Several programs of the same user (the tray instance, a launcher) keep their entries in one file.

// The process that wrote an entry: its id and its start time as the system counts it, so that a later process
// under the same id is not taken for it.
struct JournalOwner {
    int64_t Pid = 0;
    uint64_t StartTime = 0;

    bool operator==(const JournalOwner&) const = default;
};

// One output we changed and have not returned yet.
struct JournalEntry {
    JournalOwner Owner;
    std::string Output;      // the output's Id, as the backend gave it
    std::string OutputName;  // its name as the system shows it, for the log
    DisplayMode Set;         // the mode we put in force (size, exact rate, the backend's id)
    DisplayMode Return;      // the mode to return to: the one the output had before our first change

    bool operator==(const JournalEntry&) const = default;
};

// The most entries a journal holds, and the longest text a field holds; a file beyond them is none of ours.
inline constexpr std::size_t MaxJournalEntries = 64;
inline constexpr std::size_t MaxJournalField = 512;

// The longest text of a journal: its first line, then MaxJournalEntries lines of 14 fields each, every text
// field at its longest with each byte escaped, every number at its longest, tabs and the line end.
inline constexpr std::size_t MaxJournalLine = 4 * 2 * MaxJournalField + 2 * 20 + 8 * 10 + 14;
inline constexpr std::size_t MaxJournalText = 64 + MaxJournalEntries * MaxJournalLine;

// True when `entry` can be written so that ParseJournal reads it back: an owner id above 0, every text field
// within MaxJournalField bytes, no size, rate or depth below 0.
bool JournalEntryFits(const JournalEntry& entry);

// The file's text for `entries`: a first line naming the format and its version, then one line an entry, its
// fields apart by tabs. Inside a text field a backslash, tab, line end, carriage return or NUL is written as a
// backslash followed by "\", "t", "n", "r" or "0"; any other byte as it is. Entries that JournalEntryFits refuses, or
// more than MaxJournalEntries, give a text that ParseJournal refuses: check them first.
std::string JournalText(const std::vector<JournalEntry>& entries);

// Reads a journal's text. Returns nothing when it is not a whole journal of ours (another format or version, a
// line cut short, a field out of its bounds, more than MaxJournalEntries entries, a text longer than
// MaxJournalText, which is refused unread): such a file is never trusted. An empty text is a journal without
// entries.
std::optional<std::vector<JournalEntry>> ParseJournal(std::string_view text);
