// Writes the system refuses: each must raise the user's error text and leave the old file byte for byte.
// Root is not bound by permission bits, so as root the permission cases run again in a fresh process of this
// binary as the user nobody (through setpriv); the full disk is a small tmpfs mounted in a private mount
// namespace (through unshare).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "settings/IniFile.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

// Set in the environment of a run inside its own mount namespace, where it may mount the small tmpfs.
constexpr char MountNamespaceMarker[] = "VANTREL_TEST_MOUNT_NAMESPACE=1";

const std::string Before = "[settings]\r\n; kept as it is\r\ntray=1\r\n";

// Runs a program and returns its exit status, or -1 when it cannot be started or does not exit normally.
int RunProgram(const std::vector<std::string>& argv, bool quiet, const char* extraEnvironment) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    if (extraEnvironment != nullptr) {
        environment.push_back(const_cast<char*>(extraEnvironment));
    }
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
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

// Runs the current test again in a fresh process of this binary, started through `launcher` (a program that
// prepares the process and then runs the rest of its command line). Skips, or fails under CI, when the
// launcher cannot run the binary at all.
void RunCurrentTestThrough(const std::vector<std::string>& launcher, const char* extraEnvironment) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    std::vector<std::string> probe = launcher;
    probe.insert(probe.end(), {self, "--gtest_list_tests", filter});
    if (RunProgram(probe, true, extraEnvironment) != 0) {
        std::string command = launcher[0];
        for (size_t i = 1; i < launcher.size(); ++i) {
            command += " " + launcher[i];
        }
        VANTREL_SKIP_OR_FAIL("cannot run this test binary through \"" + command + "\"");
    }

    std::vector<std::string> run = launcher;
    run.insert(run.end(), {self, filter});
    EXPECT_EQ(RunProgram(run, false, extraEnvironment), 0)
        << "the run through " << launcher[0] << " failed; its output is above";
}

std::vector<std::string> DirectoryListing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Tries one write that must be refused, and checks the error text, the file and its directory afterwards.
void ExpectRefusedWrite(const std::string& path, const fs::path& dir, const std::string& before) {
    const std::vector<std::string> listing = DirectoryListing(dir);
    TIniFile ini(path);
    try {
        ini.WriteBool("settings", "tray", false);
        ADD_FAILURE() << "the write was not refused";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    try {
        ini.WriteInteger("settings", "defaultHZ", 60);
        ADD_FAILURE() << "the write of a new key was not refused";
    } catch (const AppError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(DirectoryListing(dir), listing) << "a temporary file was left behind or the file went away";
    if (fs::is_regular_file(path)) {
        fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(ReadFileBytes(path), before);
    }
}

TEST(IniFileRefusedWrite, PermissionsAndPathsThatForbidTheWrite) {
    if (geteuid() == 0) {
        RunCurrentTestThrough({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, nullptr);
        return;
    }
    struct Case {
        const char* what;
        // Prepares the case in an empty directory and returns the settings file's path.
        std::function<std::string(const fs::path&)> prepare;
    };
    const Case cases[] = {
        {"read-only file",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "setup.cfg", Before);
             fs::permissions(dir / "setup.cfg", fs::perms::owner_read | fs::perms::group_read);
             return (dir / "setup.cfg").string();
         }},
        {"read-only directory",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "setup.cfg", Before);
             fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
             return (dir / "setup.cfg").string();
         }},
        {"unreadable file",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "setup.cfg", Before);
             fs::permissions(dir / "setup.cfg", fs::perms::owner_write);
             return (dir / "setup.cfg").string();
         }},
        {"missing directory", [](const fs::path& dir) { return (dir / "gone" / "setup.cfg").string(); }},
        {"directory in place of the file",
         [](const fs::path& dir) {
             fs::create_directory(dir / "setup.cfg");
             return (dir / "setup.cfg").string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path dir = temp.Path() / "cfg";
        fs::create_directory(dir);
        const std::string path = c.prepare(dir);
        const std::string before = fs::is_regular_file(path) ? Before : "";
        ExpectRefusedWrite(path, dir, before);
    }
}

TEST(IniFileRefusedWrite, AValueAlreadyStoredNeedsNoWrite) {
    if (geteuid() == 0) {
        RunCurrentTestThrough({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}, nullptr);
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
    if (std::getenv("VANTREL_TEST_MOUNT_NAMESPACE") == nullptr) {
        // Outside root, a user namespace gives the right to mount.
        if (geteuid() == 0) {
            RunCurrentTestThrough({"unshare", "--mount", "--"}, MountNamespaceMarker);
        } else {
            RunCurrentTestThrough({"unshare", "--user", "--map-root-user", "--mount", "--"}, MountNamespaceMarker);
        }
        return;
    }

    TempDir temp;
    const fs::path disk = temp.Path() / "disk";
    fs::create_directory(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    const std::string path = (disk / "setup.cfg").string();
    WriteFileBytes(path, Before);

    const fs::path filler = disk / "filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    int lastError = 0;
    for (int i = 0; i < 1000 && lastError == 0; ++i) {
        if (write(fd, block.data(), block.size()) < 0) {
            lastError = errno;
        }
    }
    close(fd);
    ASSERT_EQ(lastError, ENOSPC) << "the small disk did not fill up";

    ExpectRefusedWrite(path, disk, Before);

    // With room again the same write goes through, so the refusal came from the full disk.
    fs::remove(filler);
    TIniFile(path).WriteBool("settings", "tray", false);
    EXPECT_EQ(ReadFileBytes(path), "[settings]\r\n; kept as it is\r\ntray=0\r\n");

    umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
