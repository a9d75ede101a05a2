#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where event-log lines go (the main window's log view).
class EventLog {
public:
    virtual ~EventLog() = default;
    // Appends one line: the current date and time, " | " and the message.
    virtual void AddLog(const std::string& message) = 0;
};

// The most bytes a piece of outside text (a program's name, a rate text, a display name, a system's message)
// carries into a log line; the log view lays a line out in time that grows faster than its length.
inline constexpr std::size_t MaxLogPieceLength = 256;

// The most bytes of a whole log line.
inline constexpr std::size_t MaxLogLineLength = 1024;

// Returns `text` when it holds at most `limit` bytes, else its start cut before a UTF-8 sequence that does not
// fit and followed by "...".
std::string Bounded(std::string_view text, std::size_t limit = MaxLogPieceLength);
