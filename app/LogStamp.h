#pragma once

#include <string>
#include <string_view>

// Returns the stamp that starts an event-log line: `date`, then a space and `time`, except while hour, minute
// and second are all zero (the first second after midnight), when the date stands alone. Each front end
// writes the date and the time in the user's short-date and long-time formats.
std::string LogStamp(std::string_view date, std::string_view time, int hour, int minute, int second);
