// Our INI layer beside the system's own profile functions (GetPrivateProfileStringA and
// WritePrivateProfileStringA): one table of files, the same reads and writes through both, the values read
// and the bytes written compared.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/Error.h"
#include "settings/IniFile.h"
#include "tests/settings/Utf16File.h"
#include "tests/support/TempDir.h"

namespace {

using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::Utf16File;
using namespace std::string_literals;
using vantrel_test::WriteFileBytes;

// Asks the system's reader and returns its answer as a string, for comparison with
// TIniFile::ReadString. The default comes back when the section, the key or the file is missing,
// so a caller that must tell a missing key from a present one passes a default that no file holds.
std::string PeerRead(const std::string& path, const char* section, const char* key, const char* defaultValue) {
    // Room for 1,023 characters and the closing NUL; the system cuts a longer value to fit instead
    // of failing, so a row with such a value would compare a shortened answer.
    char buffer[1024] = {};
    const DWORD length = GetPrivateProfileStringA(section, key, defaultValue, buffer, sizeof buffer, path.c_str());
    // The returned length leaves out the closing NUL: for "tray=0" it is 1 and the string is "0",
    // and for an empty value it is 0 and the string is empty.
    return std::string(buffer, length);
}

// Writes through the system and then flushes, so that the caller can read the file's bytes as soon
// as this returns. The result is that of the write alone.
bool PeerWrite(const std::string& path, const char* section, const char* key, const char* value) {
    // Kept before the flush, whose own result says nothing about whether the value was written.
    const bool written = WritePrivateProfileStringA(section, key, value, path.c_str()) != 0;
    // Writes any cached copy of the file out at once.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    return written;
}

// A file the system's functions treat differently from ours, and why the difference is kept.
struct Difference {
    // The exact result expected of our layer: a value in the read table, the whole file in the
    // write table. As a plain C string it ends at its first NUL, so a result that contains NULs,
    // such as UTF-16 text, cannot be stated here.
    const char* ours;
    // The exact result expected of the system's functions. It is checked as strictly as ours, so a
    // row also fails when the system's side begins to behave differently.
    const char* peer;
    const char* why;
};

// One row of the read table: the bytes of a file and the section and key that both readers are
// asked for.
struct ReadCase {
    const char* what;
    // A std::string and not a C string, since some rows hold NUL bytes; those literals need the s
    // suffix, without which the text would end at its first NUL.
    std::optional<std::string> file;  // nullopt: no file
    const char* section;
    const char* key;
    // Empty, written {} in the table, when both readers must agree; the system's answer is then
    // the expected one.
    std::optional<Difference> difference;
};

// NOTE: Wine trims all that its iswspace calls a space, vertical tab and form feed among them; our layer trims
// space, tab and Ctrl-Z only, as it always has for the first two, so a value holding the others reads as before.
constexpr const char* kWineTrimsMore = "Wine also trims vertical tab and form feed";

// Puts the same file and the same question to both readers. A row that lists no difference states
// no value of its own, only that the two answers are equal.
TEST(IniFileAgainstTheSystem, ReadsTheSameValues) {
    // Some literals are split in two because an escape takes in the digits after it: "\xA00" would
    // be read as one hex escape, "\x1Ab" likewise, and "\05" as the single character 5 instead of
    // a NUL and the digit 5.
    const ReadCase cases[] = {
        {"no file", std::nullopt, "settings", "tray", {}},
        {"the key", "[settings]\r\ntray=0\r\n", "settings", "tray", {}},
        {"names ignore case", "[Settings]\r\nTRAY=1\r\n", "settings", "tray", {}},
        {"blanks around name and value", "[ settings ]\r\n  tray  =  1 5  \r\n", "settings", "tray", {}},
        {"tabs around name and value", "[settings]\r\n\ttray\t=\t2\t\r\n", "settings", "tray", {}},
        {"double quotes are removed", "[settings]\r\ndefaultHZ=\"75\"\r\n", "settings", "defaultHZ", {}},
        {"single quotes are removed", "[settings]\r\ndefaultHZ='75'\r\n", "settings", "defaultHZ", {}},
        {"unmatched quote stays", "[settings]\r\ndefaultHZ=\"75\r\n", "settings", "defaultHZ", {}},
        {"an empty value is no default", "[settings]\r\ntray=\r\n", "settings", "tray", {}},
        {"a missing key", "[settings]\r\ntray=0\r\n", "settings", "online_check", {}},
        {"a missing section", "[other]\r\ntray=0\r\n", "settings", "tray", {}},
        {"the first of two equal keys", "[settings]\r\ntray=0\r\ntray=1\r\n", "settings", "tray", {}},
        {"the first of two equal sections",
         "[settings]\r\ntray=0\r\n[settings]\r\ntray=1\r\nonline_check=0\r\n",
         "settings",
         "online_check",
         {}},
        {"LF line endings", "[settings]\ntray=0\nonline_check=1\n", "settings", "online_check", {}},
        {"lone CR line endings", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings", "tray", {}},
        {"lone CR line endings, the last key",
         "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r",
         "settings",
         "defaultHZ",
         {}},
        {"lone CR ends a section", "[other]\rtray=1\r[settings]\rtray=0\r", "settings", "tray", {}},
        {"mixed line endings", "[a]\r\nx=1\n[settings]\rtray=0\r\n", "settings", "tray", {}},
        {"no line ending at the end", "[settings]\r\ntray=0", "settings", "tray", {}},
        {"a comment is no key", "[settings]\r\n;tray=0\r\n", "settings", "tray", {}},
        {"a line without =", "[settings]\r\njunk\r\ntray=0\r\n", "settings", "tray", {}},
        {"text after ]", "[settings] trailing\r\ntray=0\r\n", "settings", "tray", {}},
        {"a key before any section", "tray=0\r\n[settings]\r\n", "settings", "tray", {}},
        {"an unclosed header", "[settings\r\ntray=0\r\n", "settings", "tray", {}},
        {"a second = belongs to the value", "[settings]\r\ntray=a=b\r\n", "settings", "tray", {}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[settings]\r\ntray=0\r\n", "settings", "tray", {}},
        {"a value in the system's code page", "[settings]\r\nname=caf\xE9\r\n", "settings", "name", {}},
        {"Ctrl-Z after the value", "[settings]\r\ntray=0\x1A\r\n", "settings", "tray", {}},
        {"Ctrl-Z at the end of the file", "[settings]\r\ntray=0\x1A", "settings", "tray", {}},
        {"Ctrl-Z around names and value",
         "\x1A[settings]\x1A\r\n\x1Atray\x1A=\x1A"
         "0\x1A\r\n",
         "settings",
         "tray",
         {}},
        {"vertical tab around the value", "[settings]\r\ntray=\v0\v\r\n", "settings", "tray",
         Difference{"\v0\v", "0", kWineTrimsMore}},
        {"form feed around the value", "[settings]\r\ntray=\f0\f\r\n", "settings", "tray",
         Difference{"\f0\f", "0", kWineTrimsMore}},
        {"0xA0 around the value",
         "[settings]\r\ntray=\xA0"
         "0\xA0\r\n",
         "settings",
         "tray",
         {}},
        {"Ctrl-Z inside the value",
         "[settings]\r\ntray=a\x1A"
         "b\r\n",
         "settings",
         "tray",
         {}},
        {"NUL ends the value", "[settings]\r\ndefaultHZ=75\0junk\r\n"s, "settings", "defaultHZ", {}},
        {"NUL ends a quoted value", "[settings]\r\ntray=\"x\"\0\"\r\n"s, "settings", "tray", {}},
        {"NUL at the value's start",
         "[settings]\r\ntray=\0"
         "5\r\n"s,
         "settings",
         "tray",
         {}},
        {"NUL in another line", "[settings]\r\nx=\0\r\ntray=4\r\n"s, "settings", "tray", {}},
        {"UTF-16 LE with its mark", Utf16File(u"[settings]\r\ntray=0\r\n"), "settings", "tray", {}},
        {"UTF-16 BE with its mark", Utf16File(u"[settings]\r\ntray=0\r\n", true), "settings", "tray", {}},
        {"UTF-16 with LF line ends", Utf16File(u"[settings]\nonline_check=0\ntray=0\n"), "settings", "tray", {}},
        {"UTF-16 without a last line end", Utf16File(u"[settings]\r\ndefaultHZ=75"), "settings", "defaultHZ", {}},
    };
    // The checks in the loop are EXPECTs, so a failing row is reported and the rows after it still
    // run.
    for (const ReadCase& c : cases) {
        // All rows share the same check lines, so a failure can be told apart only by this text.
        SCOPED_TRACE(c.what);
        // Lives for one row only, so that a row does not depend on what an earlier one left
        // behind.
        TempDir dir;
        // The system's functions look for a bare file name in the Windows directory, so the path
        // has to name the directory as well.
        const std::string path = dir.File("setup.cfg");
        // Tests whether there are contents at all, not whether they are empty; with nullopt both
        // readers meet a path without a file.
        if (c.file) {
            WriteFileBytes(path, *c.file);
        }
        // No row holds the value "default", so that answer means the key was not found. Both
        // readers get the same default, and a key that only one of them finds shows up as a
        // mismatch.
        const std::string ours = TIniFile(path).ReadString(c.section, c.key, "default");
        const std::string peer = PeerRead(path, c.section, c.key, "default");
        // For the vertical tab row ours must be "\v0\v" and the peer's "0"; if the two came to
        // agree, one of these checks would fail and the row would need changing.
        if (c.difference) {
            EXPECT_EQ(ours, c.difference->ours) << c.difference->why;
            EXPECT_EQ(peer, c.difference->peer) << c.difference->why;
        } else {
            EXPECT_EQ(ours, peer);
        }
    }
}

// NOTE: Wine writes the whole file anew from what it parsed, so blank lines go and every line takes the form
// "key=value" with CR LF; Windows leaves the lines it does not change as they are. Wine reads a lone CR as a
// line end, as Windows does, but writes such a file back with CR LF throughout; our layer keeps the file's
// own line ending for the lines it adds.
constexpr const char* kWineRewrites = "Wine rewrites lines it was not asked to change";

// One row of the write table: the file before the write, and the one value written to it through
// both layers.
struct WriteCase {
    const char* what;
    // Here nullopt and "" are separate cases: in the first the writers must create the file, in
    // the second they find one of zero bytes.
    std::optional<std::string> file;
    const char* section;
    const char* key;
    // Must be a value that reading gives back unchanged, since the test ends by reading it: outer
    // blanks are trimmed and paired quotes removed, so " 0" would come back as "0" and fail.
    const char* value;
    // Holds whole files, not values, as the write table compares every byte.
    std::optional<Difference> difference;
};

// Gives each layer its own copy of the same file, makes the same write through both, compares the
// resulting bytes and then reads the value back through each.
TEST(IniFileAgainstTheSystem, WritesTheSameBytes) {
    // In the row with blank lines, the new key goes right after tray=1 and before the blank line
    // that closes the section, not directly before [other].
    const WriteCase cases[] = {
        {"no file", std::nullopt, "settings", "defaultHZ", "60", {}},
        {"an empty file", "", "settings", "defaultHZ", "60", {}},
        {"the key is replaced", "[settings]\r\ndefaultHZ=abc\r\ntray=1\r\n", "settings", "defaultHZ", "60", {}},
        {"a new key goes to the end of its section",
         "[settings]\r\ntray=1\r\n[other]\r\nx=1\r\n",
         "settings",
         "defaultHZ",
         "60",
         {}},
        {"a new section goes to the end", "[other]\r\nx=1\r\n", "settings", "tray", "0", {}},
        {"after a last line without line ending", "[other]\r\nx=1", "settings", "tray", "0", {}},
        {"a key in a section without line ending", "[settings]\r\ntray=1", "settings", "online_check", "0", {}},
        {"the header keeps its case", "[Settings]\r\nTray=1\r\n", "settings", "tray", "0", {}},
        {"blank lines and comments stay", "; Vantrel\r\n\r\n[settings]\r\ntray=1\r\n\r\n[other]\r\nx=1\r\n", "settings",
         "online_check", "0",
         Difference{"; Vantrel\r\n\r\n[settings]\r\ntray=1\r\nonline_check=0\r\n\r\n[other]\r\nx=1\r\n",
                    "; Vantrel\r\n[settings]\r\ntray=1\r\nonline_check=0\r\n[other]\r\nx=1\r\n", kWineRewrites}},
        {"blanks around other keys stay", "[other]\r\n  x = 1 \r\n[settings]\r\ntray=1\r\n", "settings", "tray", "0",
         Difference{"[other]\r\n  x = 1 \r\n[settings]\r\ntray=0\r\n", "[other]\r\nx=1\r\n[settings]\r\ntray=0\r\n",
                    kWineRewrites}},
        {"blanks around the key written", "[settings]\r\n  tray = 1 \r\n", "settings", "tray", "0",
         Difference{"[settings]\r\n  tray = 0 \r\n", "[settings]\r\ntray=0\r\n",
                    "our layer replaces only the value and keeps the line's layout; Wine writes the line anew"}},
        {"LF line endings", "[settings]\ntray=1\n", "settings", "online_check", "0",
         Difference{"[settings]\ntray=1\nonline_check=0\n", "[settings]\r\ntray=1\r\nonline_check=0\r\n",
                    kWineRewrites}},
        {"lone CR line endings, another key", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings", "extra",
         "1",
         Difference{"[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\rextra=1\r",
                    "[settings]\r\nonline_check=0\r\ntray=0\r\ndefaultHZ=75\r\nextra=1\r\n", kWineRewrites}},
        {"lone CR line endings, a value changed", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=75\r", "settings",
         "tray", "1",
         Difference{"[settings]\ronline_check=0\rtray=1\rdefaultHZ=75\r",
                    "[settings]\r\nonline_check=0\r\ntray=1\r\ndefaultHZ=75\r\n", kWineRewrites}},
        {"lone CR line endings, a new section", "[other]\rx=1\r", "settings", "tray", "1",
         Difference{"[other]\rx=1\r[settings]\rtray=1\r", "[other]\r\nx=1\r\n[settings]\r\ntray=1\r\n", kWineRewrites}},
        {"an empty value", "[settings]\r\ntray=1\r\n", "settings", "tray", "", {}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[settings]\r\ntray=1\r\n", "settings", "tray", "0", {}},
        {"UTF-16 LE is written back in UTF-16 LE", Utf16File(u"[settings]\r\ntray=1\r\n"), "settings", "tray", "0", {}},
        {"UTF-16 LE, a new key", Utf16File(u"[settings]\r\ntray=1\r\n"), "settings", "defaultHZ", "60", {}},
        {"UTF-16 BE is written back in UTF-16 BE",
         Utf16File(u"[settings]\r\ntray=1\r\n", true),
         "settings",
         "defaultHZ",
         "60",
         {}},
        {"Ctrl-Z after the old value", "[settings]\r\ntray=1\x1A\r\n", "settings", "tray", "0",
         Difference{"[settings]\r\ntray=0\x1A\r\n", "[settings]\r\ntray=0\r\n",
                    "our layer replaces only the value and keeps the line's layout; Wine writes the line anew"}},
        {"NUL in the old value", "[settings]\r\ndefaultHZ=75\0junk\r\n"s, "settings", "defaultHZ", "60", {}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Two files, because a write changes its file: with one, the second writer would start
        // from the first one's result.
        const std::string oursPath = dir.File("ours.cfg");
        const std::string peerPath = dir.File("peer.cfg");
        if (c.file) {
            WriteFileBytes(oursPath, *c.file);
            WriteFileBytes(peerPath, *c.file);
        }
        // Made once the starting bytes are on disk, and kept for the row, since the read-back
        // below goes through the same object.
        TIniFile ini(oursPath);
        // An ASSERT ends the whole test, the remaining rows included; without a completed write
        // the comparisons below would mean nothing.
        ASSERT_NO_THROW(ini.WriteString(c.section, c.key, c.value));
        ASSERT_TRUE(PeerWrite(peerPath, c.section, c.key, c.value));
        // Both files are read as raw bytes before either layer reads its value back, so what is
        // compared is the state right after the writes.
        const std::string ours = ReadFileBytes(oursPath);
        const std::string peer = ReadFileBytes(peerPath);
        if (c.difference) {
            // With LF line endings, for example, ours must add "online_check=0\n" and leave the
            // other lines alone, while the peer's file has CR LF throughout.
            EXPECT_EQ(ours, c.difference->ours) << c.difference->why;
            EXPECT_EQ(peer, c.difference->peer) << c.difference->why;
        } else {
            EXPECT_EQ(ours, peer);
        }
        // Both read back what was written.
        EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.value);
        // Holds even where the bytes differ: "  tray = 0 " and "tray=0" both read as "0". In the
        // row with an empty value the answer must be "" and not "default", so a key without a
        // value still counts as present.
        EXPECT_EQ(PeerRead(peerPath, c.section, c.key, "default"), c.value);
    }
}

}  // namespace
