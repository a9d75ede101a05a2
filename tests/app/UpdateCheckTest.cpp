// The pure rules of the update check: the version decision and what the question shows of the server's text.
#include "app/UpdateCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "app/Version.h"

namespace {

// Nothing is asked only on an exact match with the running version, byte for byte: there is no
// trimming, no case folding and no prefix match, and an empty body counts as different too.
TEST(UpdateCheckTest, AnyOtherBodyIsANewVersion) {
    // The cases are built from the version constant so that they follow it when it changes. The
    // case test puts "V" in place of the first character, which makes a difference only while the
    // version does not begin with that capital.
    const std::string version = AppVersionText;
    const struct {
        const char* name;
        // The NUL is added as a counted string, because appending the literal "\0" would add
        // nothing.
        std::string body;
        bool asks;
    } cases[] = {
        {"our own version", version, false},
        {"another version", "v9.99", true},
        {"a line break counts", version + "\r\n", true},
        {"case counts", "V" + version.substr(1), true},
        {"a leading blank counts", " " + version, true},
        {"a longer text that starts with ours", version + "1", true},
        {"a NUL after our version counts", version + std::string(1, '\0'), true},
        {"the empty text", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsNewVersion(c.body, version), c.asks);
    }
}

// The line is cut out first, then cleaned and shortened: "v1.03\x1b[2J" has no line break, its
// escape byte becomes "?", and the printable rest stays. The ellipsis comes on top of the 100 kept
// characters, so 101 characters are shown as 103.
TEST(UpdateCheckTest, QuestionShowsTheFirstLineCleanedAndCut) {
    const std::string hundred(100, 'a');
    const struct {
        const char* name;
        std::string body;
        std::string shown;
    } cases[] = {
        {"a plain version shows as it is", "v1.03", "v1.03"},
        {"only the first line after LF", "v1.03\nsecond line", "v1.03"},
        {"only the first line after CR LF", "v1.03\r\n<html>", "v1.03"},
        {"only the first line after a lone CR", "v1.03\rsecond", "v1.03"},
        {"an empty first line shows nothing", "\nv1.03", ""},
        {"a tab is replaced", "v1\t03", "v1?03"},
        {"an escape sequence cannot act", "v1.03\x1b[2J", "v1.03?[2J"},
        {"a NUL is replaced", std::string("v1\0x", 4), "v1?x"},
        {"DEL is replaced", "v1\x7f", "v1?"},
        {"bytes of the code page stay", "v1.03 \xe9\xfc", "v1.03 \xe9\xfc"},
        {"markup stays as text", "<b>v1.03</b>", "<b>v1.03</b>"},
        {"exactly 100 characters are not cut", hundred, hundred},
        {"101 characters are cut to 100 and an ellipsis", hundred + "b", hundred + "..."},
        {"a long first line is cut, the rest dropped", hundred + "bcd\nmore", hundred + "..."},
        {"a 2 MB line is cut", std::string(2 << 20, 'x'), std::string(100, 'x') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownVersion(c.body), c.shown);
    }
}

TEST(UpdateCheckTest, QuestionText) {
    // The second line of the body must be missing from the question, which shows that the
    // first-line rule applies here too.
    EXPECT_EQ(NewVersionQuestion("v9.99\nchangelog", AppVersionText),
              std::string("New version of Vantrel was found.\r\nAvailable version: v9.99\r\nCurrent version: ") +
                  AppVersionText + "\r\n\r\nDo you want to download now?");
}

}  // namespace
