// The integer conversion on any text against a model written another way: the accepted texts and their
// values agree, a refused text leaves the value alone, StrToInt raises exactly when TryStrToInt refuses, and
// a converted value's decimal text converts back to it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Error.h"
#include "core/IntConvert.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool IsDigitIn(char c, int base) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Leading spaces, a sign, "$" or "0x"/"0X" for hexadecimal, then digits only; the value must fit 32 bits.
// The magnitude is bounded by its count of significant digits before std::from_chars reads it.
std::optional<int32_t> Model(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!IsDigitIn(c, base)) {
            return std::nullopt;
        }
    }
    const size_t significant = text.find_first_not_of('0');
    const std::string_view digits = significant == std::string_view::npos ? "0" : text.substr(significant);
    if (digits.size() > (base == 10 ? 10u : 8u)) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    FUZZ_CHECK(error == std::errc() && end == digits.data() + digits.size());
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (magnitude > limit) {
        return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> expected = Model(text);

    constexpr int32_t kUntouched = 0x5A5A5A5A;
    int32_t value = kUntouched;
    const bool converted = TryStrToInt(text, value);
    FUZZ_CHECK(converted == expected.has_value());
    FUZZ_CHECK(value == (converted ? *expected : kUntouched));

    bool raised = false;
    try {
        FUZZ_CHECK(StrToInt(text) == value);
    } catch (const AppError& e) {
        raised = true;
        // what() is a C string, so a NUL in the text ends the message there.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        FUZZ_CHECK(std::string(e.what()) == message.c_str());
    }
    FUZZ_CHECK(raised == !converted);

    if (converted) {
        int32_t again = 0;
        FUZZ_CHECK(TryStrToInt(std::to_string(value), again) && again == value);
    }
    return 0;
}
