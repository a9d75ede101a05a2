#pragma once

#include <cstdint>
#include <string_view>

// Converts text to a signed 32-bit integer: optional leading spaces, an optional sign, then decimal digits,
// or hexadecimal digits after "$", "0x" or "0X". Nothing may follow the digits. Returns false, leaving
// `value` alone, for any other text (the empty text included) and for values outside the 32-bit range.
bool TryStrToInt(std::string_view text, int32_t& value);

// As TryStrToInt; throws AppError "'<text>' is not a valid integer value" when the text does not convert.
int32_t StrToInt(std::string_view text);
