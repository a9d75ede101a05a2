#pragma once

#include <string_view>

// Orders two texts by their bytes as unsigned values, ignoring case for the ASCII letters a to z only;
// returns a negative number, zero or a positive number.
int CompareTextAscii(std::string_view a, std::string_view b);

// Compares two texts ignoring case for the ASCII letters a to z only.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
    return CompareTextAscii(a, b) == 0;
}
