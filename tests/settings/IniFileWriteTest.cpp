/*
 * Checks what TIniFile's writes leave on disk, byte for byte, and that the same object reads back
 * what it wrote. The first test drives WriteString through a table of files that differ in line
 * ends, blanks, duplicates, encoding and length. The second takes one file through several typed
 * writes, so its steps build on one another, and the last looks at the permission bits. Contents
 * are checked through ReadFileBytes and not through TIniFile alone, so a mistake that its reading
 * and writing share still shows.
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

using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::Utf16File;
using vantrel_test::WriteFileBytes;

// Longer than 65,535 bytes, so a length kept in 16 bits would lose part of it. It serves once as a
// line the write must carry over and once as the value to write.
const std::string LongText(70000, 'w');

TEST(IniFileWrite, WriteStringChangesOnlyWhatItMust) {
    struct Case {
        const char* what;
        // Only nullopt means no file: an empty string still counts as a value in `if (c.before)`
        // below and creates a file of zero bytes.
        std::optional<std::string> before;  // no file when empty
        const char* section;
        const char* key;
        std::string value;
        // Like `before`, a std::string because the bytes may include zeros, as in the UTF-16
        // cases. The case with a NUL needs its `s` suffix, or the text would end at defaultHZ=75.
        std::string after;  // the whole file
    };
    // A missing key goes after the last key of the first section of that name: with x=1 in one
    // [settings] and tray=2 in a second, writing tray=0 adds it below x=1 and leaves tray=2 alone.
    // An added line takes the ending of the file's first line, not of its neighbour: after lines
    // ending in CR, CRLF and LF, online_check=0 gets CR. A changed line keeps its own ending, and
    // a file with no line end to copy gets CRLF.
    const Case cases[] = {
        {"new file", std::nullopt, "settings", "tray", "1",  //
         "[settings]\r\ntray=1\r\n"},
        {"empty file", "", "settings", "tray", "1",  //
         "[settings]\r\ntray=1\r\n"},
        {"new key in an existing section", "[settings]\r\ntray=1\r\n", "settings", "online_check", "0",
         "[settings]\r\ntray=1\r\nonline_check=0\r\n"},
        {"new key after the last key, before blank lines, comments and the next section",
         "[settings]\r\ntray=1\r\n; about tray\r\n\r\n[other]\r\nx=1\r\n", "settings", "defaultHZ", "60",
         "[settings]\r\ntray=1\r\ndefaultHZ=60\r\n; about tray\r\n\r\n[other]\r\nx=1\r\n"},
        {"new key in a section without keys", "[settings]\r\n\r\n[other]\r\nx=1\r\n", "settings", "tray", "0",
         "[settings]\r\ntray=0\r\n\r\n[other]\r\nx=1\r\n"},
        {"new key after a last line without line end", "[settings]\r\ntray=1", "settings", "online_check", "0",
         "[settings]\r\ntray=1\r\nonline_check=0\r\n"},
        {"new key after a header without line end", "[settings]", "settings", "tray", "0", "[settings]\r\ntray=0\r\n"},
        {"changed value keeps the key's spelling", "[Settings]\r\nOnline_Check = 0\r\n", "settings", "online_check",
         "1",  //
         "[Settings]\r\nOnline_Check = 1\r\n"},
        {"changed value keeps the blanks around it", "[settings]\r\n  tray = 1  \r\n", "settings", "tray", "0",
         "[settings]\r\n  tray = 0  \r\n"},
        {"changed value drops its quotes", "[settings]\r\ntray=\"1\"\r\n", "settings", "tray", "0",
         "[settings]\r\ntray=0\r\n"},
        {"empty value filled", "[settings]\r\ntray=\r\nx=1\r\n", "settings", "tray", "1",
         "[settings]\r\ntray=1\r\nx=1\r\n"},
        {"value holding = replaced whole", "[settings]\r\nurl=a=b\r\n", "settings", "url", "c",
         "[settings]\r\nurl=c\r\n"},
        {"value emptied", "[settings]\r\ntray=1\r\n", "settings", "tray", "",  //
         "[settings]\r\ntray=\r\n"},
        {"only the first duplicate key", "[settings]\r\ntray=1\r\ntray=2\r\n", "settings", "tray", "0",
         "[settings]\r\ntray=0\r\ntray=2\r\n"},
        {"only the first duplicate section", "[settings]\r\nx=1\r\n[settings]\r\ntray=2\r\n", "settings", "tray",
         "0",  //
         "[settings]\r\nx=1\r\ntray=0\r\n[settings]\r\ntray=2\r\n"},
        {"header with blanks and trailing text", "[ SETTINGS ] ; main\r\n", "settings", "tray", "0",
         "[ SETTINGS ] ; main\r\ntray=0\r\n"},
        {"new section after unrelated ones", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "settings", "tray", "1",
         "[a]\r\nx=1\r\n[b]\r\ny=2\r\n[settings]\r\ntray=1\r\n"},
        {"new section after a last line without line end", "[a]\r\nx=1", "settings", "tray", "1",
         "[a]\r\nx=1\r\n[settings]\r\ntray=1\r\n"},
        {"new section after trailing blank lines", "[a]\r\nx=1\r\n\r\n", "settings", "tray", "1",
         "[a]\r\nx=1\r\n\r\n[settings]\r\ntray=1\r\n"},
        {"keys before any section are not the section's", "tray=1\r\n[settings]\r\n", "settings", "tray", "0",
         "tray=1\r\n[settings]\r\ntray=0\r\n"},
        {"LF file: a new line gets LF too", "[settings]\ntray=1\n; c\n", "settings", "online_check", "0",
         "[settings]\ntray=1\nonline_check=0\n; c\n"},
        {"LF line keeps LF when its value changes", "[settings]\ntray=1\n", "settings", "tray", "0",
         "[settings]\ntray=0\n"},
        {"new section after an LF file", "[a]\nx=1\n", "settings", "tray", "1",  //
         "[a]\nx=1\n[settings]\ntray=1\n"},
        {"lone CR file: another key goes after the last one with CR",
         "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings", "extra", "1",
         "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\rextra=1\r"},
        {"lone CR file: a value changes in place", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings",
         "tray", "1", "[settings]\ronline_check=0\rtray=1\rdefaultHZ=75\r"},
        {"lone CR file: the stored value changes nothing", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r",
         "settings", "defaultHZ", "75", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r"},
        {"lone CR file: a new section with CR", "[a]\rx=1\r", "settings", "tray", "1",  //
         "[a]\rx=1\r[settings]\rtray=1\r"},
        {"lone CR file without a final line end", "[settings]\rtray=1", "settings", "online_check", "0",
         "[settings]\rtray=1\ronline_check=0\r"},
        {"mixed file: new lines take the first line's ending", "[settings]\rtray=1\r\nx=2\n", "settings",
         "online_check", "0", "[settings]\rtray=1\r\nx=2\nonline_check=0\r"},
        {"byte-order mark kept, first section found", "\xEF\xBB\xBF[settings]\r\ntray=1\r\n", "settings", "tray",
         "0",  //
         "\xEF\xBB\xBF[settings]\r\ntray=0\r\n"},
        {"byte-order mark alone", "\xEF\xBB\xBF", "settings", "tray", "1",  //
         "\xEF\xBB\xBF[settings]\r\ntray=1\r\n"},
        {"comments and odd lines untouched",
         "; Vantrel settings\r\n"
         "orphan = 5\r\n"
         "\r\n"
         "[settings]\r\n"
         "# hash comment\r\n"
         "not a key\r\n"
         "  \t\r\n"
         "tray=1   ; trailing words\r\n"
         "online_check=1\n"
         "[other]\r\n"
         "[unclosed\r\n"
         "weird line \x01\xff\r\n",
         "settings", "online_check", "0",
         "; Vantrel settings\r\n"
         "orphan = 5\r\n"
         "\r\n"
         "[settings]\r\n"
         "# hash comment\r\n"
         "not a key\r\n"
         "  \t\r\n"
         "tray=1   ; trailing words\r\n"
         "online_check=0\n"
         "[other]\r\n"
         "[unclosed\r\n"
         "weird line \x01\xff\r\n"},
        {"UTF-16 LE is written back in UTF-16 LE", Utf16File(u"; mine\r\n[settings]\r\ntray=1\r\n"), "settings", "tray",
         "0", Utf16File(u"; mine\r\n[settings]\r\ntray=0\r\n")},
        {"UTF-16 BE is written back in UTF-16 BE", Utf16File(u"[settings]\r\ntray=1\r\n", true), "settings",
         "defaultHZ", "60", Utf16File(u"[settings]\r\ntray=1\r\ndefaultHZ=60\r\n", true)},
        {"UTF-16 keeps text outside ASCII", Utf16File(u"[other]\r\nname=\u0448\r\n"), "settings", "display", "\xD1\x88",
         Utf16File(u"[other]\r\nname=\u0448\r\n[settings]\r\ndisplay=\u0448\r\n")},
        {"a UTF-16 mark alone", Utf16File(u""), "settings", "tray", "1", Utf16File(u"[settings]\r\ntray=1\r\n")},
        {"Ctrl-Z after the old value goes with it", "[settings]\r\ntray=1\x1A\r\n", "settings", "tray", "0",
         "[settings]\r\ntray=0\x1A\r\n"},
        {"the text after a NUL goes with the value", "[settings]\r\ndefaultHZ=75\0junk\r\n"s, "settings", "defaultHZ",
         "60", "[settings]\r\ndefaultHZ=60\r\n"},
        {"long unrelated line survives", "[other]\r\nbig=" + LongText + "\r\n", "settings", "tray", "1",
         "[other]\r\nbig=" + LongText + "\r\n[settings]\r\ntray=1\r\n"},
        {"long value written whole", "[settings]\r\nbig=1\r\ntray=1\r\n", "settings", "big", LongText,
         "[settings]\r\nbig=" + LongText + "\r\ntray=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory for each case, so that "new file" really starts without a setup.cfg and no
        // case sees another's result.
        TempDir dir;
        const std::string path = dir.File("setup.cfg");
        if (c.before) {
            WriteFileBytes(path, *c.before);
        }
        TIniFile ini(path);
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadFileBytes(path), c.after);
        // No case writes "dflt", so a key the read does not find cannot pass. The emptied value
        // must come back as "" and not as the default, and the letter stored as the UTF-16 unit
        // 0448 must come back as the UTF-8 bytes D1 88.
        EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.value);
    }
}

// The first write makes the file and its section, and each new key lands below the one before, so
// the expected text follows the order of the calls.
TEST(IniFileWrite, WriteIntegerAndWriteBoolWriteDecimalAndOneOrZero) {
    TempDir dir;
    const std::string path = dir.File("setup.cfg");
    TIniFile ini(path);

    ini.WriteInteger("settings", "defaultHZ", 144);
    ini.WriteBool("settings", "tray", false);
    ini.WriteBool("settings", "online_check", true);
    // The smallest 32-bit int, spelled as a subtraction because the literal 2147483648 does not
    // fit an int before the minus applies. It checks that the sign and all ten digits are written.
    ini.WriteInteger("settings", "low", -2147483647 - 1);
    EXPECT_EQ(ReadFileBytes(path),
              "[settings]\r\n"
              "defaultHZ=144\r\n"
              "tray=0\r\n"
              "online_check=1\r\n"
              "low=-2147483648\r\n");

    // The defaults passed here and below differ from the stored values, so a read that fell back
    // on its default would fail.
    EXPECT_EQ(ini.ReadInteger("settings", "low", 0), -2147483647 - 1);
    EXPECT_FALSE(ini.ReadBool("settings", "tray", true));
    // The key exists by now, so its line changes in place: tray stays between defaultHZ and
    // online_check instead of moving to the end.
    ini.WriteBool("settings", "tray", true);
    EXPECT_TRUE(ini.ReadBool("settings", "tray", false));
    EXPECT_EQ(ReadFileBytes(path),
              "[settings]\r\n"
              "defaultHZ=144\r\n"
              "tray=1\r\n"
              "online_check=1\r\n"
              "low=-2147483648\r\n");
}

#if !defined(_WIN32)
// Left out on Windows, where std::filesystem has little more than the read-only attribute to stand
// for these bits. A write that puts a new file in the old one's place must carry them over to
// pass.
TEST(IniFileWrite, KeepsTheFilesPermissionBits) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string path = dir.File("setup.cfg");
    WriteFileBytes(path, "[settings]\r\ntray=1\r\n");
    // This is mode 0640, unlike the 0644 a new file usually gets under umask 022, so bits that
    // were not carried over show up.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    TIniFile(path).WriteBool("settings", "tray", false);

    // Shows that the write took place; a write that did nothing would keep the permissions too.
    EXPECT_EQ(ReadFileBytes(path), "[settings]\r\ntray=0\r\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

}  // namespace
