/*
 * Checks that Bounded keeps text up to a limit counted in bytes, and cuts longer text at the
 * limit, or earlier where a UTF-8 sequence would be split, before adding three dots.
 */
#include "core/EventLog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Bounded, CutsLongTextWithAnEllipsisAndNeverInsideAUtf8Sequence) {
    const struct {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short text stays", "DP-1", 8, "DP-1"},
        {"exactly the limit stays", "12345678", 8, "12345678"},
        {"one byte over is cut", "123456789", 8, "12345678..."},
        {"a two-byte letter across the limit goes whole", "1234567\xc3\xa9", 8, "1234567..."},
        {"a four-byte sign across the limit goes whole", "123456\xf0\x9f\x98\x80xyz", 8, "123456..."},
        {"an empty text", "", 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Bounded(c.text, c.limit), c.expected);
    }
    // With no limit given, MaxLogPieceLength applies; the 3 is the length of the dots.
    EXPECT_EQ(Bounded(std::string(1 << 20, 'x')).size(), MaxLogPieceLength + 3);
}

}  // namespace
