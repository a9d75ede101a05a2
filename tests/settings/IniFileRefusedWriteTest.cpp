// Writes the system refuses: each must raise the user's error text, naming the system's reason (a file that
// cannot be read as such, not as a refused write), and leave the old file byte for byte.
// Root is not bound by permission bits, so as root the permission cases run again as the user nobody; the full
// disk is a small tmpfs mounted in a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "settings/IniFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using vantrel_test::FillFileSystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::RunCurrentTestAsNobody;
using vantrel_test::RunCurrentTestWhereItMayMount;
using vantrel_test::ScopedTmpfs;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

const std::string Before = "[settings]\r\n; kept as it is\r\ntray=1\r\n";

std::vector<std::string> DirectoryListing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The error text of a refused write: "Unable to write to <path>. <reason>", or for a file that cannot be read
// "Cannot open file "<path>". <reason>".
std::string Refusal(const std::string& path, bool unreadable, int error) {
    const std::string reason = std::generic_category().message(error);
    return unreadable ? "Cannot open file \"" + path + "\". " + reason : "Unable to write to " + path + ". " + reason;
}

// Tries one write that must be refused, and checks the error text, the file and its directory afterwards.
void ExpectRefusedWrite(const std::string& path, const fs::path& dir, const std::string& before,
                        const std::string& expected) {
    const std::vector<std::string> listing = DirectoryListing(dir);
    TIniFile ini(path);
    try {
        ini.WriteBool("settings", "tray", false);
        ADD_FAILURE() << "the write was not refused";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    try {
        ini.WriteInteger("settings", "defaultHZ", 60);
        ADD_FAILURE() << "the write of a new key was not refused";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()), expected);
    }
    EXPECT_EQ(DirectoryListing(dir), listing) << "a temporary file was left behind or the file went away";
    if (fs::is_regular_file(path)) {
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(ReadFileBytes(path), before);
    }
}

TEST(IniFileRefusedWrite, PermissionsAndPathsThatForbidTheWrite) {
    if (RunCurrentTestAsNobody()) {
        return;
    }
    struct Case {
        const char* what;
        // Prepares the case in an empty directory and returns the settings file's path.
        std::function<std::string(const fs::path&)> prepare;
        bool unreadable;  // the file cannot be read, rather than not written
        int error;        // the system's reason
    };
    const Case cases[] = {
        {"read-only file",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "setup.cfg", Before);
             fs::permissions(dir / "setup.cfg", fs::perms::owner_read | fs::perms::group_read);
             return (dir / "setup.cfg").string();
         },
         false, EACCES},
        {"read-only directory",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "setup.cfg", Before);
             fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
             return (dir / "setup.cfg").string();
         },
         false, EACCES},
        {"unreadable file",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "setup.cfg", Before);
             fs::permissions(dir / "setup.cfg", fs::perms::owner_write);
             return (dir / "setup.cfg").string();
         },
         true, EACCES},
        {"missing directory", [](const fs::path& dir) { return (dir / "gone" / "setup.cfg").string(); }, false, ENOENT},
        {"directory in place of the file",
         [](const fs::path& dir) {
             fs::create_directory(dir / "setup.cfg");
             return (dir / "setup.cfg").string();
         },
         true, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path dir = temp.Path() / "cfg";
        fs::create_directory(dir);
        const std::string path = c.prepare(dir);
        const std::string before = fs::is_regular_file(path) ? Before : "";
        ExpectRefusedWrite(path, dir, before, Refusal(path, c.unreadable, c.error));
    }
}

TEST(IniFileRefusedWrite, AValueAlreadyStoredNeedsNoWrite) {
    if (RunCurrentTestAsNobody()) {
        return;
    }
    TempDir temp;
    const std::string path = temp.File("setup.cfg");
    WriteFileBytes(path, Before);
    fs::permissions(path, fs::perms::owner_read);
    TIniFile ini(path);

    EXPECT_NO_THROW(ini.WriteBool("settings", "tray", true));
    EXPECT_NO_THROW(ini.WriteString("settings", " TRAY ", "1"));
    EXPECT_THROW(ini.WriteString("settings", "tray", "01"), AppError);
    EXPECT_EQ(ReadFileBytes(path), Before);
}

TEST(IniFileRefusedWrite, FullDisk) {
    if (RunCurrentTestWhereItMayMount()) {
        return;
    }

    const ScopedTmpfs mounted("size=64k");
    ASSERT_TRUE(mounted.Mounted()) << mounted.Error();
    const fs::path& disk = mounted.Path();
    const std::string path = (disk / "setup.cfg").string();
    WriteFileBytes(path, Before);

    const fs::path filler = disk / "filler";
    ASSERT_EQ(FillFileSystem(filler), ENOSPC) << "the small disk did not fill up";

    ExpectRefusedWrite(path, disk, Before, Refusal(path, false, ENOSPC));

    // With room again the same write goes through, so the refusal came from the full disk.
    fs::remove(filler);
    TIniFile(path).WriteBool("settings", "tray", false);
    EXPECT_EQ(ReadFileBytes(path), "[settings]\r\n; kept as it is\r\ntray=0\r\n");
}

}  // namespace
