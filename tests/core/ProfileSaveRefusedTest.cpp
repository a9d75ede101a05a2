// Saves and loads that the system refuses: a directory the user may not write, a file the user may not
// read, and a full disk. The old file must stay whole and the error must name the path and the cause.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/Profiles.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

const char kOldBytes[] = "old.exe@60\r\nkeep.exe@75\r\n";
const char kDirVariable[] = "VANTREL_REFUSED_DIR";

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

// The checks made as a user whom permission bits bind, in a directory prepared by PrepareRefusedDir.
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

// Finds a program on the PATH or in the usual system directories.
std::string FindProgram(const std::string& name) {
    std::string dirs = "/usr/bin:/usr/sbin:/bin:/sbin";
    if (const char* path = std::getenv("PATH")) {
        dirs = std::string(path) + ":" + dirs;
    }
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The command prefix that runs a program as the unprivileged user "nobody", or empty when none is found.
std::vector<std::string> AsNobody() {
    if (const std::string setpriv = FindProgram("setpriv"); !setpriv.empty()) {
        return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    if (const std::string runuser = FindProgram("runuser"); !runuser.empty()) {
        return {runuser, "-u", "nobody", "--"};
    }
    return {};
}

// Runs `argv` and returns its exit status, or -1 when it did not exit normally.
int RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProfileSaveRefused, ReadOnlyDirectoryKeepsTheOldFile) {
    TempDir dir;
    PrepareRefusedDir(dir.Path());

    if (geteuid() != 0) {
        CheckRefusedAccess(dir.Path());
    } else {
        // Permission bits do not bind root: the checks run in a copy of this test program as "nobody".
        const std::vector<std::string> asNobody = AsNobody();
        if (asNobody.empty()) {
            VANTREL_SKIP_OR_FAIL("neither setpriv nor runuser is installed to run as an unprivileged user");
        }
        std::vector<std::string> probe = asNobody;
        probe.push_back(FindProgram("true"));
        if (probe.back().empty() || RunProgram(probe) != 0) {
            VANTREL_SKIP_OR_FAIL("cannot switch to the unprivileged user nobody");
        }

        TempDir binDir;
        const fs::path child = binDir.Path() / "refused-child";
        fs::copy_file("/proc/self/exe", child);
        fs::permissions(child, fs::perms(0755));
        fs::permissions(binDir.Path(), fs::perms(0755));

        std::vector<std::string> command = asNobody;
        command.insert(command.end(), {child.string(), "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=ProfileSaveRefusedAsUser.DISABLED_Checks"});
        ASSERT_EQ(setenv(kDirVariable, dir.Path().c_str(), 1), 0);
        const int status = RunProgram(command);
        unsetenv(kDirVariable);
        EXPECT_EQ(status, 0) << "the checks run as nobody failed (their output is above)";
    }

    EXPECT_EQ(ReadFileBytes(dir.Path() / "profiles.prof"), kOldBytes);
    EXPECT_EQ(FileNames(dir.Path()), (std::set<std::string>{"locked.prof", "profiles.prof"}));
}

// Run only by ReadOnlyDirectoryKeepsTheOldFile, as an unprivileged user.
TEST(ProfileSaveRefusedAsUser, DISABLED_Checks) {
    const char* dir = std::getenv(kDirVariable);
    ASSERT_NE(dir, nullptr) << kDirVariable << " is not set";
    ASSERT_NE(geteuid(), 0u) << "running as root, whom permission bits do not bind";
    CheckRefusedAccess(dir);
}

// Unmounts a file system when it leaves scope.
class Mount {
public:
    explicit Mount(std::string target) : m_target(std::move(target)) {}
    ~Mount() { umount2(m_target.c_str(), MNT_DETACH); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    std::string m_target;
};

TEST(ProfileSaveRefused, FullDiskKeepsTheOldFile) {
    if (geteuid() != 0) {
        VANTREL_SKIP_OR_FAIL("mounting a small tmpfs needs root");
    }
    TempDir mountPoint;
    if (mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
        VANTREL_SKIP_OR_FAIL(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
    const Mount mounted(mountPoint.Path().string());

    const fs::path path = mountPoint.Path() / "profiles.prof";
    WriteFileBytes(path, kOldBytes);

    // Fill the rest of the file system.
    const std::string filler = (mountPoint.Path() / "filler").string();
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    int writeError = 0;
    for (int i = 0; i < 1000 && writeError == 0; ++i) {
        if (write(fd, block.data(), block.size()) < 0) {
            writeError = errno;
        }
    }
    close(fd);
    ASSERT_EQ(writeError, ENOSPC) << "the tmpfs did not fill up";

    // More than the old file's pages hold, so that writing in place could not succeed either.
    Lines lines;
    for (int i = 0; i < 1000; ++i) {
        lines.push_back("program-" + std::to_string(i) + ".exe@144");
    }
    EXPECT_EQ(ErrorOf([&] { SaveProfiles(path.string(), lines); }),
              "Cannot create file \"" + path.string() + "\". " + std::generic_category().message(ENOSPC));

    EXPECT_EQ(ReadFileBytes(path), kOldBytes);
    EXPECT_EQ(FileNames(mountPoint.Path()), (std::set<std::string>{"filler", "profiles.prof"}));
}

}  // namespace
