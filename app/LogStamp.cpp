/*
 * Joins ready-formatted texts; the three numbers only decide whether the time is appended.
 */
#include "app/LogStamp.h"

std::string LogStamp(std::string_view date, std::string_view time, int hour, int minute, int second) {
    std::string stamp(date);
    if (hour != 0 || minute != 0 || second != 0) {
        stamp += ' ';
        stamp += time;
    }
    return stamp;
}
