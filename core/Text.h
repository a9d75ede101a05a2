#pragma once

#include <string>
#include <string_view>

// Orders two texts by their bytes as unsigned values, ignoring case for the ASCII letters a to z only;
// returns a negative number, zero or a positive number.
int CompareTextAscii(std::string_view a, std::string_view b);

// Compares two texts ignoring case for the ASCII letters a to z only.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
    return CompareTextAscii(a, b) == 0;
}

// The UTF-16 form of the profile file's text. In memory the text is 8-bit, UTF-8 where it can be: a byte that is
// not part of valid UTF-8 (a surrogate's three-byte form counts as not valid) is written as the lone surrogate
// U+DC80..U+DCFF and read back as that byte, so that any 8-bit text survives a save and a load unchanged.

// Decodes UTF-16 code units (little-endian unless `bigEndian`, no byte-order mark) into 8-bit text. A lone
// U+DC80..U+DCFF gives its byte 80..FF, any other lone surrogate its three-byte UTF-8 form; a last odd byte is
// dropped. Only these last two cases give text that TextToUtf16 does not turn back into the same bytes.
std::string Utf16ToText(std::string_view bytes, bool bigEndian);

// Encodes 8-bit text into UTF-16 code units (little-endian unless `bigEndian`, no byte-order mark).
std::string TextToUtf16(std::string_view text, bool bigEndian);
