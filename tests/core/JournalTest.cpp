// The journal's text: what is read back, what is refused as none of ours, and the bounds.

#include "core/Journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

using Entries = std::vector<JournalEntry>;

// The line that marks a text as a journal. Its line end belongs to it: without the end, or with CR
// LF, the text is refused.
const std::string kHeader = "vantrel-display-journal 1\n";

// The fixed values have to stay equal to those in Line below, since the reader test compares the
// parsed line with this entry.
JournalEntry Entry(int64_t pid, const std::string& output) {
    return JournalEntry{
        {pid, 123456789}, output, "HDMI-1", {1920, 1080, 143998, 32, "mode-144"}, {1920, 1080, 59940, 32, "mode-60"}};
}

// One entry's line with the given first fields and the rest as Entry's.
std::string Line(const std::string& owner, const std::string& output = "out") {
    // The owner argument holds two fields, process id and start time, already joined by a tab.
    // Together with the rest that makes fourteen fields, the last ten being the two modes.
    return owner + "\t" + output + "\tHDMI-1\t1920\t1080\t143998\t32\tmode-144\t1920\t1080\t59940\t32\tmode-60\n";
}

// Writes entries and reads them back, with text fields holding the bytes the format itself uses:
// tab, line end and backslash.
TEST(Journal, TheTextReadsBackAsTheSameEntries) {
    // The s suffix keeps the bytes after the NUL, where a plain literal would end. The text also
    // holds a backslash followed by 0 and by t, which must come back as those two characters and
    // not as a NUL or a tab.
    JournalEntry anyBytes = Entry(4242, "a\\b\tc\nd\re\0f\\0\\t"s);
    anyBytes.OutputName = "\\\\.\\DISPLAY1";
    anyBytes.Set.NativeId = std::string(MaxJournalField, '\t');  // at its longest, every byte escaped
    anyBytes.Return.NativeId.clear();
    JournalEntry highest = Entry(std::numeric_limits<int64_t>::max(), "x");
    highest.Owner.StartTime = std::numeric_limits<uint64_t>::max();
    // Numbers at their upper limits, and an id whose bytes are not valid UTF-8, so fields have to
    // be treated as plain bytes.
    highest.Set = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                   std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), "\xff\x80"};
    highest.Return = {0, 0, 0, 0, ""};
    Entries most;
    // Fills a journal to the limit with fields in which every byte needs escaping. This is the
    // largest text the writer can be asked for, and it still has to stay within MaxJournalText, or
    // the reader would refuse it.
    for (std::size_t i = 0; i < MaxJournalEntries; ++i) {
        JournalEntry entry = Entry(static_cast<int64_t>(i) + 1, std::string(MaxJournalField, '\\'));
        entry.OutputName = std::string(MaxJournalField, '\n');
        entry.Set.NativeId = std::string(MaxJournalField, '\r');
        entry.Return.NativeId = std::string(MaxJournalField, '\0');
        most.push_back(entry);
    }
    const struct {
        const char* what;
        Entries entries;
    } cases[] = {
        {"none", {}},
        {"one", {Entry(1, "DP-1")}},
        {"any bytes in the text fields", {anyBytes}},
        {"the highest numbers", {highest}},
        {"two of the same output from two owners", {Entry(10, "DP-1"), Entry(11, "DP-1")}},
        {"the most entries at their longest", most},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const JournalEntry& entry : c.entries) {
            // Reading back is only promised for entries that fit, so that is settled first.
            ASSERT_TRUE(JournalEntryFits(entry));
        }
        const std::string text = JournalText(c.entries);
        EXPECT_LE(text.size(), MaxJournalText);
        EXPECT_TRUE(text.starts_with(kHeader));
        // One line an entry: no byte of a field breaks one.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.entries.size() + 1);
        // NUL and carriage return are written as escapes too, so neither byte appears raw in the
        // text.
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(ParseJournal(text), std::optional<Entries>(c.entries));
    }
}

// A text is taken whole or not at all: one bad line refuses the entries before it as well. Numbers
// must be plain decimal, with no plus sign, leading zero or space, and within their type:
// 9223372036854775808 is one past the signed 64-bit maximum.
TEST(Journal, TheReaderTakesOnlyAWholeJournalOfOurs) {
    // No value means the text was refused. That differs from an empty list, which an empty text
    // and the first line alone both give.
    const std::optional<Entries> none;
    const std::optional<Entries> empty = Entries();
    const std::optional<Entries> one = Entries{Entry(7, "out")};
    std::string tooMany = kHeader;
    // Runs up to and including the limit, which makes one entry too many.
    for (std::size_t i = 0; i <= MaxJournalEntries; ++i) {
        tooMany += Line("7\t123456789");
    }
    const struct {
        const char* what;
        std::string text;
        std::optional<Entries> expected;
    } cases[] = {
        {"an empty text", "", empty},
        {"the first line alone", kHeader, empty},
        {"one entry", kHeader + Line("7\t123456789"), one},
        {"an escape in a field", kHeader + Line("7\t123456789", "a\\tb\\\\c\\0"), Entries{Entry(7, "a\tb\\c\0"s)}},
        {"an empty field", kHeader + Line("7\t123456789", ""), Entries{Entry(7, "")}},

        {"no first line", Line("7\t123456789"), none},
        {"the first line without its end", "vantrel-display-journal 1", none},
        {"no version", "vantrel-display-journal\n" + Line("7\t123456789"), none},
        {"another version", "vantrel-display-journal 2\n" + Line("7\t123456789"), none},
        {"another format", "vantrel-profiles 1\n", none},
        {"a first line of Windows", "vantrel-display-journal 1\r\n", none},
        {"an entry's line cut short", kHeader + Line("7\t123456789").substr(0, 40), none},
        {"the last line without its end", kHeader + Line("7\t123456789").substr(0, Line("7\t123456789").size() - 1),
         none},
        {"a field missing", kHeader + "7\t123456789\tout\tHDMI-1\n", none},
        {"a field too many", kHeader + "7\t" + Line("7\t123456789"), none},
        {"an empty line", kHeader + "\n", none},
        {"garbage",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0",
         none},
        {"a line end of Windows", kHeader + Line("7\t123456789").insert(Line("7\t123456789").size() - 1, "\r"), none},
        {"a raw NUL in a field", kHeader + Line("7\t123456789", "a\0b"s), none},
        {"an escape we do not write", kHeader + Line("7\t123456789", "a\\x41"), none},
        {"a backslash at a field's end", kHeader + Line("7\t123456789", "a\\"), none},
        {"a field too long", kHeader + Line("7\t123456789", std::string(MaxJournalField + 1, 'o')), none},
        {"a field too long once unescaped", kHeader + Line("7\t123456789", std::string(MaxJournalField, 'o') + "\\t"),
         none},
        {"too many entries", tooMany, none},
        {"owner 0", kHeader + Line("0\t123456789"), none},
        {"a negative owner", kHeader + Line("-7\t123456789"), none},
        {"a negative start time", kHeader + Line("7\t-1"), none},
        {"a plus sign", kHeader + Line("+7\t123456789"), none},
        {"a leading zero", kHeader + Line("07\t123456789"), none},
        {"a space before a number", kHeader + Line(" 7\t123456789"), none},
        {"a number not decimal", kHeader + Line("0x7\t123456789"), none},
        {"an empty number", kHeader + Line("\t123456789"), none},
        {"an owner beyond 64 bits", kHeader + Line("9223372036854775808\t1"), none},
        {"a start time beyond 64 bits", kHeader + Line("7\t18446744073709551616"), none},
        {"a negative width", kHeader + "7\t1\tout\tHDMI-1\t-1920\t1080\t143998\t32\tm\t1920\t1080\t59940\t32\tm\n",
         none},
        {"a rate beyond 32 bits",
         kHeader + "7\t1\tout\tHDMI-1\t1920\t1080\t2147483648\t32\tm\t1920\t1080\t59940\t32\tm\n", none},
        {"a text beyond the bound", kHeader + std::string(MaxJournalText, '\n'), none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseJournal(c.text), c.expected);
    }
}

// The length limit holds for the output's id, its name and the modes' ids; the owner must be above
// zero, and negative numbers in a mode do not fit.
TEST(Journal, AnEntryFitsOnlyWhenItReadsBack) {
    JournalEntry longName = Entry(1, "out");
    // One byte over the limit; the round trip above covers exactly the limit.
    longName.OutputName.assign(MaxJournalField + 1, 'n');
    JournalEntry longReturnId = Entry(1, "out");
    longReturnId.Return.NativeId.assign(MaxJournalField + 1, 'i');
    JournalEntry negativeRate = Entry(1, "out");
    negativeRate.Return.RefreshMilliHz = -1;
    JournalEntry negativeDepth = Entry(1, "out");
    negativeDepth.Set.BitsPerPel = -32;
    const struct {
        const char* what;
        JournalEntry entry;
        bool fits;
    } cases[] = {
        {"an ordinary entry", Entry(1, "out"), true},
        {"no owner", Entry(0, "out"), false},
        {"a negative owner", Entry(-5, "out"), false},
        {"an output id too long", Entry(1, std::string(MaxJournalField + 1, 'o')), false},
        {"a name too long", longName, false},
        {"a mode's id too long", longReturnId, false},
        {"a negative rate", negativeRate, false},
        {"a negative depth", negativeDepth, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JournalEntryFits(c.entry), c.fits);
        // Ties the check to the reader: an entry that does not fit can still be written, but its
        // text is refused. If one side's limits change without the other's, this line fails.
        EXPECT_EQ(ParseJournal(JournalText({c.entry})).has_value(), c.fits);
    }
}

}  // namespace
