/*
 * Follows a profile list from file bytes to lines and back. The first tests work on strings in
 * memory: splitting a line, cutting text into lines, and reading and writing each encoding. The
 * later ones call LoadProfiles and SaveProfiles on files in a temporary directory of their own. A
 * ProfileFileForm filled by the load and handed to the save carries the encoding, and whether the
 * original bytes must first be copied aside. Failed loads must leave the caller's list as it was.
 */
#include "core/Profiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

#include "core/Error.h"
#include "core/Text.h"
#include "platform/os/Files.h"
#include "tests/support/TempDir.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include "tests/support/InChild.h"
#endif

namespace {

using Lines = std::vector<std::string>;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

// A line without @ is all HzText with an empty ExeFile, so notepad.exe lands in the second field.
// Later @ signs stay in HzText, and spaces are kept on both sides.
TEST(Profiles, SplitAtTheFirstAt) {
    const struct {
        std::string line;
        std::string exeFile;
        std::string hzText;
    } cases[] = {
        {"game.exe@120", "game.exe", "120"},
        {"a@b@75", "a", "b@75"},
        {"game.exe@", "game.exe", ""},
        {"notepad.exe", "", "notepad.exe"},
        {"", "", ""},
        {"@60", "", "60"},
        {" game.exe @ 120 ", " game.exe ", " 120 "},
        {"C:\\Games\\game.exe@144", "C:\\Games\\game.exe", "144"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line: " + c.line);
        const Profile profile = SplitProfile(c.line);
        EXPECT_EQ(profile.ExeFile, c.exeFile);
        EXPECT_EQ(profile.HzText, c.hzText);
    }
}

// CR LF counts as one end, but LF CR as two, so a\n\rb has an empty line in the middle. A final
// line end opens no further line. Text stops at the first NUL, and a NUL right after a line end
// adds no empty line.
TEST(Profiles, ParseCutsLinesAtEveryLineEnd) {
    using namespace std::string_literals;
    const struct {
        std::string what;
        std::string bytes;
        Lines expected;
    } cases[] = {
        {"empty file", "", {}},
        {"last line without end", "x@60", {"x@60"}},
        {"CR LF", "a@1\r\nb@2\r\n", {"a@1", "b@2"}},
        {"lone LF", "a@1\nb@2\n", {"a@1", "b@2"}},
        {"lone CR", "a@1\rb@2\r", {"a@1", "b@2"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"empty line inside", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"only a line end", "\r\n", {""}},
        {"two line ends", "\n\n", {"", ""}},
        {"LF then CR is two ends", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF is two ends", "a\r\r\nb", {"a", "", "b"}},
        {"stops at NUL", "a@1\r\nb@2\0c@3\r\n"s, {"a@1", "b@2"}},
        {"NUL first", "\0a@1\r\n"s, {}},
        {"NUL after a line end", "a@1\r\n\0\r\nb\r\n"s, {"a@1"}},
        {"8-bit bytes kept", "caf\xE9.exe@60\r\n", {"caf\xE9.exe@60"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseProfileText(c.bytes), c.expected);
    }
}

// The last line gets its end too. That keeps an empty list, which gives no bytes, apart from a
// list of one empty line, which gives CR LF.
TEST(Profiles, FormatEndsEveryLineWithCrLf) {
    const struct {
        Lines lines;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{"x@60"}, "x@60\r\n"},
        {{""}, "\r\n"},
        {{"a@1", "", "b@2"}, "a@1\r\n\r\nb@2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("expected: " + c.expected);
        EXPECT_EQ(FormatProfileText(c.lines), c.expected);
    }
}

TEST(Profiles, FilePathIsBesideTheExecutable) {
    const std::string path = ProfileFilePath();
    // The two parts are joined without a separator in between, so the directory text has to bring
    // its own.
    EXPECT_EQ(path, ExecutableDirectory() + "profiles.prof");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path())) << path;
}

// UTF-16 code units, little-endian unless `bigEndian`, behind no mark.
std::string Units(std::initializer_list<uint16_t> units, bool bigEndian = false) {
    std::string bytes;
    for (const uint16_t unit : units) {
        // For 0x20AC high is 0x20 and low is 0xAC, which gives the bytes AC 20 in little-endian
        // order and 20 AC in big-endian order.
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // The braces matter: they build a string of these two characters, whereas parentheses
        // would take the first one as a repeat count.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Lines come out as 8-bit text whatever the encoding, with UTF-16 letters turned into UTF-8. The
// units 0xDC80 to 0xDCFF stand for single bytes, so 0xDCE4 becomes the byte E4. KeepOriginal is
// set where the lines cannot reproduce the file: text behind a NUL, an odd last byte, or a lone
// surrogate such as 0xD800.
TEST(Profiles, ReadsTheTextOfEachEncoding) {
    const struct {
        const char* what;
        std::string bytes;
        Lines lines;
        ProfileEncoding encoding;
        bool keepOriginal;
    } cases[] = {
        {"8-bit bytes",
         "a.exe@60\r\nspiel\xE4.exe@144\r\n",
         {"a.exe@60", "spiel\xE4.exe@144"},
         ProfileEncoding::Bytes,
         false},
        {"bytes that only look like a mark further in",
         "a\xFF\xFE@60",
         {"a\xFF\xFE@60"},
         ProfileEncoding::Bytes,
         false},
        {"a NUL in 8-bit bytes",
         std::string("first.exe@60\r\n\0second.exe@75\r\n", 30),
         {"first.exe@60"},
         ProfileEncoding::Bytes,
         true},
        {"UTF-8 behind its mark",
         "\xEF\xBB\xBFspiel\xC3\xA4.exe@144\nb@1",
         {"spiel\xC3\xA4.exe@144", "b@1"},
         ProfileEncoding::Utf8Bom,
         false},
        {"the UTF-8 mark alone", "\xEF\xBB\xBF", {}, ProfileEncoding::Utf8Bom, false},
        {"a NUL behind the UTF-8 mark",
         std::string("\xEF\xBB\xBF"
                     "a@1\0b@2",
                     10),
         {"a@1"},
         ProfileEncoding::Utf8Bom,
         true},
        {"UTF-16 LE",
         "\xFF\xFE" + Units({'a', '@', '6', '0', '\r', '\n', 0xE4, '@', '1'}),
         {"a@60", "\xC3\xA4@1"},
         ProfileEncoding::Utf16Le,
         false},
        {"UTF-16 BE",
         "\xFE\xFF" + Units({'a', '@', '6', '0', '\r', 0x20AC, '@', '1'}, true),
         {"a@60", "\xE2\x82\xAC@1"},
         ProfileEncoding::Utf16Be,
         false},
        {"UTF-16 with a pair for a letter past U+FFFF",
         "\xFF\xFE" + Units({0xD83D, 0xDE00, '@', '1'}),
         {"\xF0\x9F\x98\x80@1"},
         ProfileEncoding::Utf16Le,
         false},
        {"UTF-16 with the units that stand for single bytes",
         "\xFF\xFE" + Units({'x', 0xDCE4, 0xDCFF, '@', '1'}),
         {"x\xE4\xFF@1"},
         ProfileEncoding::Utf16Le,
         false},
        {"UTF-16 with a NUL character",
         "\xFF\xFE" + Units({'a', '@', '1', 0, 'b', '@', '2'}),
         {"a@1"},
         ProfileEncoding::Utf16Le,
         true},
        {"UTF-16 with an odd last byte",
         "\xFF\xFE" + Units({'a', '@', '1'}) + "b",
         {"a@1"},
         ProfileEncoding::Utf16Le,
         true},
        {"UTF-16 with a lone high surrogate",
         "\xFF\xFE" + Units({'a', 0xD800, '@', '1'}),
         {"a\xED\xA0\x80@1"},
         ProfileEncoding::Utf16Le,
         true},
        {"the UTF-16 mark alone", "\xFE\xFF", {}, ProfileEncoding::Utf16Be, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProfileText text = ReadProfileText(c.bytes);
        EXPECT_EQ(text.Lines, c.lines);
        EXPECT_EQ(text.Form.Encoding, c.encoding);
        EXPECT_EQ(text.Form.KeepOriginal, c.keepOriginal);
    }
}

TEST(Profiles, WritesEachEncodingBack) {
    // One line for each kind of content: plain ASCII, a two-byte UTF-8 letter, bytes that are not
    // UTF-8, and a letter that needs a surrogate pair in UTF-16.
    const Lines lines = {"a@60", "\xC3\xA4@1", "x\xE4\xFF@2", "\xF0\x9F\x98\x80@3"};
    // The UTF-8 mark is a literal of its own, because an a directly after \xBF would be read as
    // another hex digit.
    const struct {
        ProfileEncoding encoding;
        std::string bytes;
    } cases[] = {
        {ProfileEncoding::Bytes, "a@60\r\n\xC3\xA4@1\r\nx\xE4\xFF@2\r\n\xF0\x9F\x98\x80@3\r\n"},
        {ProfileEncoding::Utf8Bom,
         "\xEF\xBB\xBF"
         "a@60\r\n\xC3\xA4@1\r\nx\xE4\xFF@2\r\n\xF0\x9F\x98\x80@3\r\n"},
        {ProfileEncoding::Utf16Le,
         "\xFF\xFE" + Units({'a',    '@',    '6', '0', '\r', '\n', 0xE4,   '@',    '1', '\r', '\n', 'x',
                             0xDCE4, 0xDCFF, '@', '2', '\r', '\n', 0xD83D, 0xDE00, '@', '3',  '\r', '\n'})},
        {ProfileEncoding::Utf16Be,
         "\xFE\xFF" + Units({'a',    '@',    '6', '0', '\r', '\n', 0xE4,   '@',    '1', '\r', '\n', 'x',
                             0xDCE4, 0xDCFF, '@', '2', '\r', '\n', 0xD83D, 0xDE00, '@', '3',  '\r', '\n'},
                            true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        const std::string bytes = WriteProfileText(lines, c.encoding);
        EXPECT_EQ(bytes, c.bytes);
        // What the writer produces has to read back in full, so a file saved once never asks for a
        // copy of its original.
        const ProfileText back = ReadProfileText(bytes);
        EXPECT_EQ(back.Lines, lines);
        EXPECT_EQ(back.Form.Encoding, c.encoding);
        EXPECT_FALSE(back.Form.KeepOriginal);
    }
    // An empty list keeps its mark, so that the file stays in its encoding.
    EXPECT_EQ(WriteProfileText({}, ProfileEncoding::Utf16Le), "\xFF\xFE");
    // Bytes has no mark, so here the empty list gives an empty file.
    EXPECT_EQ(WriteProfileText({}, ProfileEncoding::Bytes), "");
}

// Bytes that do not form UTF-8 (an overlong form, a surrogate's form, a cut sequence) each stand for themselves.
TEST(Profiles, EightBitTextSurvivesUtf16Unchanged) {
    // The last text, ED B3 A4, is the UTF-8 style form of 0xDCE4. Decoded as that unit it would
    // come back as the single byte E4, so its three bytes have to be carried one by one. The text
    // of length 6 shows that a NUL passes through these two functions, although ReadProfileText
    // stops at one.
    for (const std::string& text :
         {std::string("\xC0\x80"), std::string("\xED\xA0\x80\xED\xB0\x80"), std::string("\xE2\x82"),
          std::string("\xF4\x90\x80\x80"), std::string("a\xC3\xA4\xE4\0z", 6), std::string("\xED\xB3\xA4")}) {
        for (const bool bigEndian : {false, true}) {
            EXPECT_EQ(Utf16ToText(TextToUtf16(text, bigEndian), bigEndian), text);
        }
    }
}

// The NUL hides b@2 from the loaded lines, so saving them would lose it. The save therefore copies
// the old bytes to the .bak file, returns that path and clears KeepOriginal in the form.
TEST(Profiles, FirstSaveOverAFileHoldingMoreThanItsLinesKeepsTheOriginal) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    const std::string original = "\xFF\xFE" + Units({'a', '@', '1', 0, 'b', '@', '2', '\r', '\n'});
    WriteFileBytes(path, original);
    Lines lines;
    ProfileFileForm form;
    ASSERT_TRUE(LoadProfiles(path, lines, &form));
    ASSERT_TRUE(form.KeepOriginal);

    lines.push_back("c@3");
    EXPECT_EQ(SaveProfiles(path, lines, &form), path + ".bak");
    EXPECT_EQ(ReadFileBytes(path + ".bak"), original);
    // The form also carries the encoding, so the new file is UTF-16 LE again, now without the
    // hidden part.
    EXPECT_EQ(ReadFileBytes(path), "\xFF\xFE" + Units({'a', '@', '1', '\r', '\n', 'c', '@', '3', '\r', '\n'}));
    EXPECT_FALSE(form.KeepOriginal);

    // With the flag cleared, the second save returns an empty path and leaves the first copy
    // untouched. Copying again would replace the original with the already shortened file.
    EXPECT_EQ(SaveProfiles(path, {"d@4"}, &form), "");
    EXPECT_EQ(ReadFileBytes(path + ".bak"), original);
}

TEST(Profiles, ACopyThatCannotBeWrittenStopsTheSave) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    const std::string original = std::string("a@1\r\n\0b@2\r\n", 11);
    WriteFileBytes(path, original);
    // A directory that is not empty takes the name of the copy, so no file can be put in its
    // place.
    std::filesystem::create_directories(dir.File("profiles.prof.bak") + "/blocked");
    Lines lines;
    ProfileFileForm form;
    ASSERT_TRUE(LoadProfiles(path, lines, &form));

    std::string error = "(no error)";
    try {
        SaveProfiles(path, {"a@1", "c@3"}, &form);
    } catch (const AppError& e) {
        error = e.what();
    }
    // Only the start of the message is compared, since the system's reason behind it differs
    // between platforms.
    EXPECT_EQ(error.rfind("Cannot create file \"" + path + ".bak\". ", 0), 0u) << error;
    EXPECT_EQ(ReadFileBytes(path), original);
    // The flag has to outlast the failure, or the next save would overwrite the original without a
    // copy.
    EXPECT_TRUE(form.KeepOriginal);
}

TEST(Profiles, RoundTripThroughAFile) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    const Lines lines = {"game.exe@120", "", "caf\xE9.exe@75", "a@b@75", "C:\\Games\\x.exe@144"};
    // Without a form the lines are written as plain bytes with no mark, so the lone byte E9 stays
    // as it is.
    SaveProfiles(path, lines);
    EXPECT_EQ(ReadFileBytes(path), "game.exe@120\r\n\r\ncaf\xE9.exe@75\r\na@b@75\r\nC:\\Games\\x.exe@144\r\n");

    // The load has to replace what the list held, not append to it.
    Lines loaded = {"stale@1"};
    ASSERT_TRUE(LoadProfiles(path, loaded));
    EXPECT_EQ(loaded, lines);
}

// The last line has no end in the source file but gains one when it is saved.
TEST(Profiles, LfFileLoadsTheSameAndIsWrittenBackWithCrLf) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    WriteFileBytes(path, "a.exe@100\nb.exe@120");
    Lines lines;
    ASSERT_TRUE(LoadProfiles(path, lines));
    EXPECT_EQ(lines, (Lines{"a.exe@100", "b.exe@120"}));
    SaveProfiles(path, lines);
    EXPECT_EQ(ReadFileBytes(path), "a.exe@100\r\nb.exe@120\r\n");
}

TEST(Profiles, SaveReplacesTheWholeFile) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    // The old file is far longer than the new text, so bytes left over from it would show in the
    // comparison.
    WriteFileBytes(path, std::string(5000, 'x') + "\r\n");
    SaveProfiles(path, {"x@60"});
    EXPECT_EQ(ReadFileBytes(path), "x@60\r\n");

    // An empty list still leaves a file, of zero length. Loading it succeeds and empties the list,
    // unlike an absent file, for which LoadProfiles returns false and keeps the list.
    SaveProfiles(path, {});
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    Lines lines = {"old@1"};
    ASSERT_TRUE(LoadProfiles(path, lines));
    EXPECT_TRUE(lines.empty());

    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST(Profiles, MissingFileLeavesTheListAlone) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    Lines lines = {"keep@60"};
    EXPECT_FALSE(LoadProfiles(path, lines));
    EXPECT_EQ(lines, Lines{"keep@60"});
    // Looking for the file must not create it.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Profiles, UnreadableFileRaisesTheOpenError) {
    TempDir dir;
    const std::string path = dir.File("profiles.prof");
    std::filesystem::create_directory(path);  // exists, but holds no text to read
    // The reason is the system's own text for its error code: Windows refuses to open a directory as a file
    // (ERROR_ACCESS_DENIED, "Access is denied"), Linux refuses to read one.
#ifdef _WIN32
    const std::string reason = std::system_category().message(5);
#else
    const std::string reason = std::generic_category().message(EISDIR);
#endif
    // The entry shows whether the list was cleared before the read had succeeded.
    Lines lines = {"keep@60"};
    try {
        LoadProfiles(path, lines);
        ADD_FAILURE() << "no error raised";
    } catch (const AppError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". " + reason);
    }
    EXPECT_EQ(lines, Lines{"keep@60"});
}

#if !defined(_WIN32)
// A profile file that is a FIFO (or a link to one, or to a device) would hold the start in open() for ever
// or read without end; it is refused with the system's reason, within a time bound.
TEST(Profiles, AFileThatIsNoRegularFileRaisesTheOpenErrorAtOnce) {
    const std::string reason = std::generic_category().message(ENOTSUP);
    const char* const kinds[] = {"fifo", "link to fifo", "link to /dev/zero"};
    // Each element is converted to std::string, so the comparisons with == below look at the text
    // and not at pointers.
    for (const std::string kind : kinds) {
        SCOPED_TRACE(kind);
        // Each kind gets a new directory, since mkfifo and create_symlink both fail if the name
        // already exists.
        TempDir dir;
        const std::string path = dir.File("profiles.prof");
        if (kind == "link to /dev/zero") {
            std::filesystem::create_symlink("/dev/zero", path);
        } else {
            // For the plain kind the FIFO is the profile path itself; for the link it lies beside
            // it as pipe and the path points there. No process opens it for writing, so an
            // ordinary blocking open for reading would wait.
            const std::string fifo = kind == "fifo" ? path : dir.File("pipe");
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            if (fifo != path) {
                std::filesystem::create_symlink(fifo, path);
            }
        }
        // The load runs in a child process so that a hang ends this check and not the whole test
        // run. The outcome comes back as a string, and no value means that the time ran out.
        const std::optional<std::string> error = vantrel_test::RunInChildWithin(std::chrono::seconds(5), [&] {
            Lines lines = {"keep@60"};
            try {
                LoadProfiles(path, lines);
                return std::string("no error raised");
            } catch (const AppError& e) {
                // The child reports a changed list in place of the message, so the one comparison
                // below covers both the error text and the untouched list.
                return lines == Lines{"keep@60"} ? std::string(e.what()) : "the list changed";
            }
        });
        ASSERT_TRUE(error.has_value()) << "the load did not end within 5 s";
        EXPECT_EQ(*error, "Cannot open file \"" + path + "\". " + reason);
    }
}
#endif

}  // namespace
