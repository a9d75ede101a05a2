/*
 * Parses a signed 32-bit number in one pass from left to right: spaces, sign, base prefix, then
 * digits gathered in a 64-bit magnitude. StrToInt runs the same parse and turns its false into an
 * AppError, so both accept the same texts.
 */
#include "core/IntConvert.h"

#include <cstdint>
#include <string>

#include "core/Error.h"

namespace {

// Returns the value of one digit in `base`, or -1 when `c` is not such a digit.
int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    // Letters get 10 to 15 whatever the base, so this test is what refuses them in decimal: 'a'
    // gives 10, which is not below 10.
    return value < base ? value : -1;
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }

    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    int base = 10;
    if (pos < text.size() && text[pos] == '$') {
        base = 16;
        pos += 1;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }

    // A sign or prefix with no digit after it, such as "-" or "0x", ends here instead of passing
    // as zero.
    if (pos == text.size()) {
        return false;
    }

    // The magnitude may reach 2^31 only when the sign makes it INT32_MIN.
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = DigitValue(text[pos], base);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * base + digit;
        // Checked after each digit, so the product above stays far within 64 bits however long the
        // text is.
        if (magnitude > limit) {
            return false;
        }
    }

    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

int32_t StrToInt(std::string_view text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw AppError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}
