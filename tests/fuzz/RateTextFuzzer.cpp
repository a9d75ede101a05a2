// The rate text reader on any text against a model written another way: what it accepts and the millihertz it
// gives agree, a refused text leaves the value alone, and the text shown for an accepted rate reads back to a
// rate within a hundredth of a hertz of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/DisplayModes.h"
#include "core/IntConvert.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// A whole rate as TryStrToInt takes it, or leading spaces, digits, a dot and one to three digits, no more than
// the largest int32_t in millihertz.
std::optional<int64_t> Model(std::string_view text) {
    int32_t hz = 0;
    if (TryStrToInt(text, hz)) {
        return std::clamp<int64_t>(int64_t{hz} * 1000, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max());
    }
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || text.size() - dot - 1 < 1 || text.size() - dot - 1 > 3) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == dot) {
            continue;
        }
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{1} << 40) {
            return std::nullopt;
        }
    }
    for (size_t decimals = text.size() - dot - 1; decimals < 3; ++decimals) {
        value *= 10;
    }
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int64_t> expected = Model(text);

    constexpr int32_t kUntouched = 0x5A5A5A5A;
    int32_t milliHz = kUntouched;
    const bool read = TryParseRate(text, milliHz);
    FUZZ_CHECK(read == expected.has_value());
    FUZZ_CHECK(milliHz == (read ? *expected : kUntouched));

    if (read) {
        const std::string shown = RateText(milliHz);
        int32_t again = 0;
        if (milliHz >= 0 && milliHz <= std::numeric_limits<int32_t>::max() - 10) {
            FUZZ_CHECK(TryParseRate(shown, again));
            FUZZ_CHECK(std::llabs(int64_t{again} - milliHz) <= 10);
        }
        FUZZ_CHECK(shown.size() <= 12);
    }
    return 0;
}
