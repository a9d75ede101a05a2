/*
 * Runs tables of texts through TryStrToInt and StrToInt to pin which spellings count as a 32-bit
 * integer. For accepted text both must give the same number. For refused text the first returns
 * false and leaves its output alone, while the second raises AppError with the text quoted
 * unchanged. The tests share no state, so a new spelling needs just a new row.
 */
#include "core/IntConvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/Error.h"

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Leading spaces, one sign and leading zeros are allowed, and the sign stands before the $ or 0x
// prefix: -$10 gives -16.
TEST(IntConvert, AcceptsDecimalAndHexForms) {
    const struct {
        std::string text;
        int32_t expected;
    } cases[] = {
        {"0", 0},
        {"120", 120},
        {"  75", 75},
        {"+5", 5},
        {"-5", -5},
        {"   -60", -60},
        {"007", 7},
        {"-0", 0},
        {"000000000000000000000120", 120},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"$4B", 75},
        {"$ff", 255},
        {"0x4B", 75},
        {"0X4b", 75},
        {"0x0", 0},
        {"$000000000FF", 255},
        {"-$10", -16},
        {"+0x10", 16},
        {"  -0x1", -1},
        {"0x7FFFFFFF", kMax},
        {"-0x80000000", kMin},
        {"-$80000000", kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        // No row expects this start value, so a call that returns true without storing its result
        // still fails.
        int32_t value = 12345;
        EXPECT_TRUE(TryStrToInt(c.text, value));
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(StrToInt(c.text), c.expected);
    }
}

// The range applies to the signed result: $80000000 is 2147483648, one above kMax, and is refused,
// while -$80000000 fits as kMin. The last row passes its length, 4, so that the NUL and the 3
// behind it belong to the text.
TEST(IntConvert, RefusesEverythingElseAndLeavesTheValueAlone) {
    const std::string cases[] = {
        "",
        " ",
        "x75",
        "75x",
        "7 5",
        "75 ",
        "\t75",
        "\n75",
        "+",
        "-",
        "- 5",
        "+-5",
        "--5",
        "$",
        "0x",
        "-0x",
        "x10",
        "0x 10",
        "$-5",
        "$0x5",
        "0x$5",
        "$G",
        "0b101",
        "1.5",
        "1e3",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "$80000000",
        "0xFFFFFFFF",
        "0x100000000",
        "-0x80000001",
        std::string("12\0"
                    "3",
                    4),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("text: '" + text + "'");
        int32_t value = 12345;
        EXPECT_FALSE(TryStrToInt(text, value));
        EXPECT_EQ(value, 12345);
    }
}

TEST(IntConvert, ErrorQuotesTheTextAsGiven) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"x75", "'x75' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {" 1 ", "' 1 ' is not a valid integer value"},
        {"b@75", "'b@75' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        try {
            // Reaching the next statement means that nothing was raised, which would otherwise
            // pass unnoticed.
            StrToInt(c.text);
            ADD_FAILURE() << "no error raised";
        } catch (const AppError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
