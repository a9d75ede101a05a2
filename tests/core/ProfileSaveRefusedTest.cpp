// Saves and loads that the system refuses: a directory the user may not write, a file the user may not
// read, and a full disk. The old file must stay whole and the error must name the path and the cause.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/Error.h"
#include "core/Profiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using vantrel_test::FillFileSystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::RunCurrentTestAsNobody;
using vantrel_test::RunCurrentTestWhereItMayMount;
using vantrel_test::ScopedTmpfs;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

const char kOldBytes[] = "old.exe@60\r\nkeep.exe@75\r\n";

std::set<std::string> FileNames(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Returns the message of the AppError `action` raises, or a note that none was raised.
template <typename Action>
std::string ErrorOf(Action action) {
    try {
        action();
    } catch (const AppError& e) {
        return e.what();
    }
    return "(no error)";
}

// The checks made in a directory prepared by PrepareRefusedDir.
void CheckRefusedAccess(const fs::path& dir) {
    const std::string path = (dir / "profiles.prof").string();
    EXPECT_EQ(ErrorOf([&] { SaveProfiles(path, {"new.exe@144"}); }),
              "Cannot create file \"" + path + "\". " + std::generic_category().message(EACCES));

    Lines lines;
    ASSERT_TRUE(LoadProfiles(path, lines));
    EXPECT_EQ(lines, (Lines{"old.exe@60", "keep.exe@75"}));

    const std::string locked = (dir / "locked.prof").string();
    lines = {"keep@1"};
    EXPECT_EQ(ErrorOf([&] { LoadProfiles(locked, lines); }),
              "Cannot open file \"" + locked + "\". " + std::generic_category().message(EACCES));
    EXPECT_EQ(lines, Lines{"keep@1"});
}

// Holds the old profile file and an unreadable file in a directory that only its owner could write to.
void PrepareRefusedDir(const fs::path& dir) {
    WriteFileBytes(dir / "profiles.prof", kOldBytes);
    WriteFileBytes(dir / "locked.prof", "secret@1\r\n");
    fs::permissions(dir / "profiles.prof", fs::perms(0644));
    fs::permissions(dir / "locked.prof", fs::perms::none);
    fs::permissions(dir, fs::perms(0555));
}

// Permission bits do not bind root, so as root the test runs again as the user nobody.
TEST(ProfileSaveRefused, ReadOnlyDirectoryKeepsTheOldFile) {
    if (RunCurrentTestAsNobody()) {
        return;
    }
    TempDir dir;
    PrepareRefusedDir(dir.Path());

    CheckRefusedAccess(dir.Path());

    EXPECT_EQ(ReadFileBytes(dir.Path() / "profiles.prof"), kOldBytes);
    EXPECT_EQ(FileNames(dir.Path()), (std::set<std::string>{"locked.prof", "profiles.prof"}));
}

TEST(ProfileSaveRefused, FullDiskKeepsTheOldFile) {
    if (RunCurrentTestWhereItMayMount()) {
        return;
    }
    const ScopedTmpfs disk("size=64k,mode=0755");
    ASSERT_TRUE(disk.Mounted()) << "cannot mount a tmpfs: " << disk.Error();

    const fs::path path = disk.Path() / "profiles.prof";
    WriteFileBytes(path, kOldBytes);

    // Fill the rest of the file system.
    ASSERT_EQ(FillFileSystem(disk.Path() / "filler"), ENOSPC) << "the tmpfs did not fill up";

    // More than the old file's pages hold, so that writing in place could not succeed either.
    Lines lines;
    for (int i = 0; i < 1000; ++i) {
        lines.push_back("program-" + std::to_string(i) + ".exe@144");
    }
    EXPECT_EQ(ErrorOf([&] { SaveProfiles(path.string(), lines); }),
              "Cannot create file \"" + path.string() + "\". " + std::generic_category().message(ENOSPC));

    EXPECT_EQ(ReadFileBytes(path), kOldBytes);
    EXPECT_EQ(FileNames(disk.Path()), (std::set<std::string>{"filler", "profiles.prof"}));
}

}  // namespace
