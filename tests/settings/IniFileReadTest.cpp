/*
 * Pins down, row by row, what TIniFile gives back when it reads a settings file as text, integer
 * or truth value. The larger tests walk a table: each row puts its bytes into a fresh temporary
 * directory, builds a TIniFile on that path and compares one read with the expected result. The
 * file's content is the only input, and the default handed to the read shows whether a value was
 * found or not. The remaining tests cover lone CR line ends, one TIniFile over a file that changes
 * between reads, and a directory standing where the file should be.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settings/IniFile.h"
#include "tests/settings/Utf16File.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::string_literals;

using vantrel_test::TempDir;
using vantrel_test::Utf16File;
using vantrel_test::WriteFileBytes;

// A file's content, or no file at all.
using FileContent = std::optional<std::string>;

// At 70000 characters this is longer than a 16-bit length can count (65535), so a reader with such
// a limit would cut it. It serves twice: as the value that must come back whole, and as a line in
// another section that must be passed over without losing the key behind it.
const std::string LongValue(70000, 'v');

// The default "dflt" is in none of the files, so a result of "dflt" means that nothing was found,
// while an empty result means that the key is there with an empty value.
TEST(IniFileRead, ReadStringFindsTheValueAsTheProfileFunctionsDo) {
    struct Case {
        const char* what;
        FileContent file;
        const char* section;
        const char* key;
        // Holds its own text, since the long row's expectation is built at run time and the NUL
        // and Ctrl-Z rows are compared byte by byte.
        std::string expected;  // with the default "dflt"
    };
    // Rows with a NUL need the s suffix: as plain literals they would end at the NUL and the file
    // would lose its rest. Literals are split after \x1A and \0 where the next character would
    // otherwise join the escape, as "\x1A" "b" would become \x1AB. The order of steps matters too:
    // for "x" followed by NUL and a quote, cutting at the NUL first leaves "x" and then x;
    // removing the outer quotes first would leave x" after the cut. Among duplicate sections the
    // first one decides, even when it lacks the key.
    const Case cases[] = {
        {"missing file", std::nullopt, "settings", "tray", "dflt"},
        {"empty file", "", "settings", "tray", "dflt"},
        {"missing key", "[settings]\r\nonline_check=1\r\n", "settings", "tray", "dflt"},
        {"missing section", "[other]\r\ntray=1\r\n", "settings", "tray", "dflt"},
        {"key of the next section", "[settings]\r\n[other]\r\ntray=1\r\n", "settings", "tray", "dflt"},
        {"key before any section", "tray=1\r\n[settings]\r\n", "settings", "tray", "dflt"},
        {"key after another section", "[other]\r\ntray=0\r\n[settings]\r\ntray=1\r\n", "settings", "tray", "1"},
        {"plain", "[settings]\r\ntray=1\r\n", "settings", "tray", "1"},
        {"no final line end", "[settings]\r\ntray=5", "settings", "tray", "5"},
        {"LF line ends", "[settings]\ntray=7\n", "settings", "tray", "7"},
        {"lone CR line ends", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings", "tray", "0"},
        {"lone CR line ends, last key", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings", "defaultHZ",
         "75"},
        {"lone CR ends a key of another section", "[other]\rtray=1\r[settings]\rx=2\r", "settings", "tray", "dflt"},
        {"mixed line ends", "[a]\r\nx=1\n[settings]\rtray=6\r\n", "settings", "tray", "6"},
        {"CR CR LF is an empty line between", "[settings]\r\r\ntray=8\r\n", "settings", "tray", "8"},
        {"LF CR is an empty line between", "[settings]\n\rtray=9\n\r", "settings", "tray", "9"},
        {"blanks around key and value", "[settings]\r\n  tray = 1  \r\n", "settings", "tray", "1"},
        {"tabs around key and value", "[settings]\r\n\ttray\t=\t1\t\r\n", "settings", "tray", "1"},
        {"blanks inside the value kept", "[settings]\r\ntray=a  b\r\n", "settings", "tray", "a  b"},
        {"double quotes removed", "[settings]\r\ntray=\"  a b  \"\r\n", "settings", "tray", "  a b  "},
        {"single quotes removed", "[settings]\r\ntray='x'\r\n", "settings", "tray", "x"},
        {"quotes removed after trimming", "[settings]\r\ntray = \"x\"  \r\n", "settings", "tray", "x"},
        {"only one pair removed", "[settings]\r\ntray=\"\"x\"\"\r\n", "settings", "tray", "\"x\""},
        {"empty quotes", "[settings]\r\ntray=\"\"\r\n", "settings", "tray", ""},
        {"unmatched quotes kept", "[settings]\r\ntray=\"x'\r\n", "settings", "tray", "\"x'"},
        {"lone quote kept", "[settings]\r\ntray=\"\r\n", "settings", "tray", "\""},
        {"inner quotes kept", "[settings]\r\ntray=a \"b\" c\r\n", "settings", "tray", "a \"b\" c"},
        {"no inline comments", "[settings]\r\ntray=75 ; c\r\n", "settings", "tray", "75 ; c"},
        {"empty value is found", "[settings]\r\ntray=\r\n", "settings", "tray", ""},
        {"value holding =", "[settings]\r\nurl=a=b\r\n", "settings", "url", "a=b"},
        {"line without = is no key", "[settings]\r\ntray\r\n", "settings", "tray", "dflt"},
        {"section case", "[SETTINGS]\r\ntray=1\r\n", "settings", "tray", "1"},
        {"section blanks", "[ SETTINGS ]\r\ntray=1\r\n", "settings", "tray", "1"},
        {"indented header", "  [settings]\r\ntray=1\r\n", "settings", "tray", "1"},
        {"text after the header", "[settings] ; main\r\ntray=1\r\n", "settings", "tray", "1"},
        {"unclosed header is no header", "[other]\r\n[settings\r\ntray=1\r\n", "settings", "tray", "dflt"},
        {"key case", "[settings]\r\nTRAY=1\r\n", "settings", "tray", "1"},
        {"asked names are trimmed", "[settings]\r\ntray=1\r\n", " settings ", " tray ", "1"},
        {"first of duplicate keys", "[settings]\r\ntray=1\r\ntray=2\r\n", "settings", "tray", "1"},
        {"first of duplicate sections", "[settings]\r\ntray=1\r\n[settings]\r\ntray=2\r\n", "settings", "tray", "1"},
        {"only the first duplicate section", "[settings]\r\n[Settings]\r\ntray=2\r\n", "settings", "tray", "dflt"},
        {"byte-order mark", "\xEF\xBB\xBF[settings]\r\ntray=1\r\n", "settings", "tray", "1"},
        {"comment and odd lines", "; c=9\r\n[settings]\r\n\r\n# x\r\njunk\r\ntray=3\r\n", "settings", "tray", "3"},
        {"Ctrl-Z after the value", "[settings]\r\ntray=0\x1A\r\n", "settings", "tray", "0"},
        {"Ctrl-Z at the end of the file", "[settings]\r\ntray=0\x1A", "settings", "tray", "0"},
        {"Ctrl-Z around the name and value",
         "[settings]\r\n\x1Atray \x1A= \x1A"
         "1\x1A \r\n",
         "settings", "tray", "1"},
        {"Ctrl-Z around the header", "\x1A[settings]\x1A\r\ntray=2\r\n", "settings", "tray", "2"},
        {"Ctrl-Z inside the value kept",
         "[settings]\r\ntray=a\x1A"
         "b\r\n",
         "settings", "tray",
         "a\x1A"
         "b"},
        {"vertical tab, form feed and 0xA0 are no blanks", "[settings]\r\ntray=\v1\f\xA0\r\n", "settings", "tray",
         "\v1\f\xA0"},
        {"NUL ends the value", "[settings]\r\ndefaultHZ=75\0junk\r\n"s, "settings", "defaultHZ", "75"},
        {"NUL ends the value before its quotes go", "[settings]\r\ntray=\"x\"\0\"\r\n"s, "settings", "tray", "x"},
        {"NUL at the value's start",
         "[settings]\r\ntray=\0"
         "5\r\n"s,
         "settings", "tray", ""},
        {"NUL in another line", "[settings]\r\nx=\0\r\ntray=4\r\n"s, "settings", "tray", "4"},
        {"UTF-16 LE with its mark", Utf16File(u"[settings]\r\ntray=0\r\n"), "settings", "tray", "0"},
        {"UTF-16 BE with its mark", Utf16File(u"[settings]\r\ntray=0\r\n", true), "settings", "tray", "0"},
        {"UTF-16 text outside ASCII reads as UTF-8", Utf16File(u"[settings]\r\ndisplay=\u0414\u0438\u0441\r\n"),
         "settings", "display", "\xD0\x94\xD0\xB8\xD1\x81"},
        {"UTF-16 without a last line end", Utf16File(u"[settings]\r\ndefaultHZ=75"), "settings", "defaultHZ", "75"},
        {"long value", "[settings]\r\nbig=" + LongValue + "\r\n", "settings", "big", LongValue},
        {"after a long line", "[other]\r\nbig=" + LongValue + "\r\n[settings]\r\ntray=4\r\n", "settings", "tray", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so that the row without a file cannot find the one an
        // earlier row wrote.
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        // No content means that no file is written; an empty string still goes through the write,
        // which keeps "missing file" and "empty file" apart.
        if (c.file) {
            WriteFileBytes(path, *c.file);
        }
        EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key, "dflt"), c.expected);
    }
}

TEST(IniFileRead, ReadIntegerConvertsOrGivesTheDefault) {
    struct Case {
        FileContent file;
        // No row has -7 in its file, so -7 can only come from the default.
        int32_t expected;  // with the default -7
    };
    // Both 0x and $ mark hexadecimal: 4B is 4 * 16 + 11 = 75. The whole value must convert, so
    // 75abc gives the default and not 75. The range ends at 2147483647; one more must not wrap to
    // a negative number, nor 4294967296 to 0. The blank in " 75" survives the trimming because the
    // quotes shield it, so the conversion itself has to accept it.
    const Case cases[] = {
        {std::nullopt, -7},
        {"[settings]\r\n", -7},
        {"[settings]\r\ndefaultHZ=75\r\n", 75},
        {"[settings]\r\ndefaultHZ=0x4B\r\n", 75},
        {"[settings]\r\ndefaultHZ=0X4b\r\n", 75},
        {"[settings]\r\ndefaultHZ=$4B\r\n", 75},
        {"[settings]\r\ndefaultHZ= 75\r\n", 75},
        {"[settings]\r\ndefaultHZ=\" 75\"\r\n", 75},
        {"[settings]\r\ndefaultHZ=-60\r\n", -60},
        {"[settings]\r\ndefaultHZ=0\r\n", 0},
        {"[settings]\r\ndefaultHZ=2147483647\r\n", 2147483647},
        {"[settings]\r\ndefaultHZ=\r\n", -7},
        {"[settings]\r\ndefaultHZ=abc\r\n", -7},
        {"[settings]\r\ndefaultHZ=75abc\r\n", -7},
        {"[settings]\r\ndefaultHZ=75 ; c\r\n", -7},
        {"[settings]\r\ndefaultHZ=4294967296\r\n", -7},
        {"[settings]\r\ndefaultHZ=2147483648\r\n", -7},
    };
    for (const Case& c : cases) {
        // The rows have no label, so the content itself names the failing one.
        SCOPED_TRACE(c.file ? *c.file : "missing file");
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        if (c.file) {
            WriteFileBytes(path, *c.file);
        }
        EXPECT_EQ(TIniFile(path).ReadInteger("settings", "defaultHZ", -7), c.expected);
    }
}

// Lone CR line ends, as some editors write them: each line is its own, so the user's choices are seen.
TEST(IniFileRead, AFileWithLoneCrLineEndsReadsEveryKey) {
    TempDir dir;
    const std::string path = dir.File("setup.cfg");
    WriteFileBytes(path, "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r");
    const TIniFile ini(path);
    // The defaults here are the opposite of what the file says. Were the CRs not taken as line
    // ends, everything would be text after the header on a single line, and the reads would give
    // true, true and 0.
    EXPECT_FALSE(ini.ReadBool("settings", "online_check", true));
    EXPECT_FALSE(ini.ReadBool("settings", "tray", true));
    EXPECT_EQ(ini.ReadInteger("settings", "defaultHZ", 0), 75);
}

// Goes by the same conversion as ReadInteger: 2, -1 and 0x10 (16) are all true, 0 and $0 are
// false, and text such as yes is no truth value but leaves the default.
TEST(IniFileRead, ReadBoolIsAnIntegerNotZero) {
    struct Case {
        FileContent file;
        bool defaultValue;
        bool expected;
    };
    // Rows whose value converts use the default opposite to the expected result, so returning the
    // default by mistake fails them. The missing file and yes appear with both defaults, to show
    // that the default is passed through unchanged.
    const Case cases[] = {
        {std::nullopt, true, true},
        {std::nullopt, false, false},
        {"[settings]\r\ntray=yes\r\n", true, true},  // does not convert, so the default
        {"[settings]\r\ntray=yes\r\n", false, false},
        {"[settings]\r\ntray=\r\n", true, true},
        {"[settings]\r\ntray=2\r\n", false, true},
        {"[settings]\r\ntray=-1\r\n", false, true},
        {"[settings]\r\ntray=0x10\r\n", false, true},
        {"[settings]\r\ntray=1\r\n", false, true},
        {"[settings]\r\ntray=0\r\n", true, false},
        {"[settings]\r\ntray=$0\r\n", true, false},
    };
    for (const Case& c : cases) {
        // The default belongs in the trace because some contents appear twice and differ only in
        // it.
        SCOPED_TRACE((c.file ? *c.file : "missing file") + " default " + (c.defaultValue ? "true" : "false"));
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        if (c.file) {
            WriteFileBytes(path, *c.file);
        }
        EXPECT_EQ(TIniFile(path).ReadBool("settings", "tray", c.defaultValue), c.expected);
    }
}

TEST(IniFileRead, EveryReadSeesTheFileAsItIsNowAndNeverCreatesIt) {
    TempDir dir;
    const std::string path = dir.File("setup.cfg");
    // Built before the file exists and kept for all the reads below; a TIniFile that remembered
    // its first look would go on answering 0.
    const TIniFile ini(path);

    // This read must come before the first write, since only then does the check below show that
    // reading leaves no file behind.
    EXPECT_EQ(ini.ReadInteger("settings", "defaultHZ", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path));

    WriteFileBytes(path, "[settings]\r\ndefaultHZ=60\r\n");
    EXPECT_EQ(ini.ReadInteger("settings", "defaultHZ", 0), 60);
    // Replaces the content under the same object, so a copy kept from the read before would show
    // up as 60 instead of 144.
    WriteFileBytes(path, "[settings]\r\ndefaultHZ=144\r\n");
    EXPECT_EQ(ini.ReadInteger("settings", "defaultHZ", 0), 144);
}

TEST(IniFileRead, ADirectoryInPlaceOfTheFileReadsAsDefaults) {
    TempDir dir;
    // On Linux a directory can be opened for reading and only the read itself fails, so a
    // successful open does not yet mean that there is a file to read.
    std::filesystem::create_directory(dir.Path() / "setup.cfg");
    EXPECT_EQ(TIniFile(dir.File("setup.cfg")).ReadString("settings", "tray", "dflt"), "dflt");
}

}  // namespace
