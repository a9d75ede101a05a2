/*
 * Compares 8-bit texts without regard to ASCII case and converts them to and from UTF-16 bytes.
 * Both conversions walk the input once, a code point at a time, and carry a byte that is not valid
 * UTF-8 as a unit from 0xDC80 to 0xDCFF. Neither reports an error: malformed input has its own
 * branch in each direction.
 */
#include "core/Text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

unsigned char FoldAscii(char c) {
    // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

int CompareTextAscii(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldAscii(a[i]);
        const unsigned char cb = FoldAscii(b[i]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

namespace {

uint32_t UnitAt(std::string_view bytes, size_t pos, bool bigEndian) {
    const auto first = static_cast<unsigned char>(bytes[pos]);
    const auto second = static_cast<unsigned char>(bytes[pos + 1]);
    return bigEndian ? (uint32_t{first} << 8 | second) : (uint32_t{second} << 8 | first);
}

void AppendUnit(std::string& out, uint32_t unit, bool bigEndian) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

// Appends `code` (up to U+10FFFF, surrogates included) in its UTF-8 form.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // For example U+20AC splits into 0x2, 0x02 and 0x2C, giving the bytes E2 82 AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Reads one UTF-8 sequence at `pos` (no overlong form, no surrogate, nothing past U+10FFFF);
// returns its length and sets `code`, or returns 0 when the bytes there are not such a sequence.
size_t ReadUtf8(std::string_view text, size_t pos, uint32_t& code) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // 0xC0 and 0xC1 are left out as leads: they could begin only overlong forms of ASCII.
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // Refuses a sequence cut off by the end of the text before its missing bytes are read. `pos`
    // must be below the size, or the subtraction wraps.
    if (text.size() - pos < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (next & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and ED A0
    // 80 to the surrogate 0xD800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    code = value;
    return length;
}

}  // namespace

std::string Utf16ToText(std::string_view bytes, bool bigEndian) {
    std::string text;
    text.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = UnitAt(bytes, 2 * i, bigEndian);
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(UnitAt(bytes, 2 * i + 2, bigEndian))) {
            const uint32_t low = UnitAt(bytes, 2 * i + 2, bigEndian);
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of `i` then passes over the low half.
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            // A unit standing for a raw byte: 0xDCE9 gives E9. The general case below would write
            // three bytes for it.
            text += static_cast<char>(unit - 0xDC00);
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}

std::string TextToUtf16(std::string_view text, bool bigEndian) {
    std::string bytes;
    // Enough for any input: a sequence of one to three bytes becomes one unit, four bytes become
    // two units, and a stray byte becomes one.
    bytes.reserve(text.size() * 2);
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t code = 0;
        const size_t length = ReadUtf8(text, pos, code);
        if (length == 0) {
            // Only bytes from 0x80 up can fail to read, so the unit lies in 0xDC80 to 0xDCFF.
            // Moving on by a single byte lets the next one be tried as a lead.
            AppendUnit(bytes, 0xDC00 + static_cast<unsigned char>(text[pos]), bigEndian);
            ++pos;
            continue;
        }
        if (code >= 0x10000) {
            // 0x1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten,
            // 0x200, give DE00.
            AppendUnit(bytes, 0xD800 + ((code - 0x10000) >> 10), bigEndian);
            AppendUnit(bytes, 0xDC00 + ((code - 0x10000) & 0x3FF), bigEndian);
        } else {
            AppendUnit(bytes, code, bigEndian);
        }
        pos += length;
    }
    return bytes;
}
