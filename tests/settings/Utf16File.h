#pragma once

#include <string>
#include <string_view>

namespace vantrel_test {

// The bytes of a UTF-16 file holding `text`, behind its byte-order mark, as Notepad's "Unicode" (little-endian)
// or "Unicode big endian" saves it.
inline std::string Utf16File(std::u16string_view text, bool bigEndian = false) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

}  // namespace vantrel_test
