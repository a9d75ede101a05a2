// The /proc process table against real processes started under chosen names.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/ProcessMatch.h"
#include "platform/os/ProcessTable.h"
#include "tests/support/RealProcess.h"

namespace {

using vantrel_test::RealProcess;

constexpr const char* kSleep = "/bin/sleep";

// Names of this test's own (game-4711.exe), so that a game.exe of another run on the machine cannot answer.
const std::string kPid = std::to_string(getpid());
const std::string kGameExe = "game-" + kPid + ".exe";
// Differs from kGameExe in case alone, so a process started under this name and found as kGameExe
// shows that the match ignores case.
const std::string kGameUpper = "Game-" + kPid + ".EXE";
const std::string kWinePath = "Z:\\Games\\" + kGameExe;

// Gives the raw strings of one snapshot, with case and directories kept, for tests that compare
// whole entries. Running() asks the matching layer above instead.
std::vector<std::string> Names() {
    std::vector<std::string> names;
    OpenProcessTable()->Snapshot(names);
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Builds a new table and snapshot on each call, so an answer reflects the processes at that moment
// and nothing from an earlier call.
bool Running(const std::string& name) {
    ProcessSnapshot snapshot;
    auto table = OpenProcessTable();
    snapshot.Refresh(*table);
    return snapshot.IsProcessRunning(name);
}

TEST(ProcessTable, FindsProcessesByTheirExeTargetAndTheirArgv0UntilTheyEnd) {
    struct Case {
        const char* what;
        // A function rather than a process, so that building the table starts nothing and the loop
        // can first check that the name is free.
        std::function<RealProcess()> start;
        std::string name;  // as a profile names the program
    };
    // With pid 4711, Z:\Games\game-4711.exe must answer to game-4711.exe, so the directories
    // before the last backslash don't count, and Setup-4711.Exe must answer to setup-4711.exe.
    const Case cases[] = {
        {"a copy of a binary named Game-N.EXE, through its exe link",
         [] { return RealProcess::CopyOf(kSleep, kGameUpper); }, kGameExe},
        {"a process whose argv[0] is a Windows path, as under Wine",
         [] { return RealProcess::WithArgv0(kSleep, kWinePath); }, kGameExe},
        {"a process whose argv[0] is a bare name",
         [] { return RealProcess::WithArgv0(kSleep, "Setup-" + kPid + ".Exe"); }, "setup-" + kPid + ".exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(Running(c.name)) << "another process already runs as " << c.name;
        RealProcess process = c.start();
        EXPECT_TRUE(Running(c.name));
        process.Stop();
        EXPECT_FALSE(Running(c.name));
    }
}

TEST(ProcessTable, EachProcessGivesItsExeTargetAndItsArgv0) {
    RealProcess copy = RealProcess::CopyOf(kSleep, kGameUpper);
    const std::string copyPath = std::filesystem::read_symlink("/proc/" + std::to_string(copy.pid()) + "/exe");
    RealProcess wine = RealProcess::WithArgv0(kSleep, kWinePath);
    // The kernel's exe link holds the resolved path, so where /bin is a link to /usr/bin the entry
    // to look for is /usr/bin/sleep.
    const std::string sleepPath = std::filesystem::canonical(kSleep);

    const std::vector<std::string> names = Names();
    EXPECT_TRUE(Contains(names, copyPath)) << copyPath;
    EXPECT_TRUE(Contains(names, kWinePath));
    EXPECT_TRUE(Contains(names, sleepPath)) << "the exe target of the process started as " << kWinePath;
    EXPECT_TRUE(Contains(names, std::filesystem::canonical("/proc/self/exe").string())) << "this test itself";
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string()), 0) << "kernel threads and zombies give nothing";
}

TEST(ProcessTable, ABinaryDeletedWhileItRunsIsStillFoundUnderItsName) {
    RealProcess copy = RealProcess::CopyOf(kSleep, kGameUpper);
    // Read before the removal: afterwards the kernel adds " (deleted)" to the link's target, and
    // the plain path could no longer be taken from it.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(copy.pid()) + "/exe");
    std::filesystem::remove(exe);

    const std::vector<std::string> names = Names();
    EXPECT_TRUE(Contains(names, exe.string())) << exe;
    EXPECT_FALSE(Contains(names, exe.string() + " (deleted)"));
    EXPECT_TRUE(Running(kGameExe));
}

TEST(ProcessTable, ProcessesOfOtherUsersStillGiveTheirArgv0) {
    if (geteuid() != 0) {
        // An ordinary user cannot start another user's process, but one that already runs does as well.
        const std::vector<std::string> names = Names();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            // Only the all-digit entries of /proc are processes; others, such as self or meminfo,
            // are passed over.
            if (pid.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            // The error_code overload keeps a process that ends during the walk from throwing out
            // of the test.
            std::error_code error;
            [[maybe_unused]] const auto target = std::filesystem::read_symlink(entry.path() / "exe", error);
            if (error != std::errc::permission_denied) {
                continue;
            }
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string argv0;
            // The arguments in cmdline are separated by NUL bytes, so reading up to the first one
            // gives argv[0]. Kernel threads have an empty cmdline and are passed over here.
            if (!std::getline(cmdline, argv0, '\0') || argv0.empty()) {
                continue;
            }
            EXPECT_TRUE(Contains(names, argv0)) << "argv[0] of process " << pid << ": " << argv0;
            return;
        }
        GTEST_SKIP() << "no process of another user is visible";
    }
    RealProcess hidden = RealProcess::WithArgv0(kSleep, "Z:\\Other\\hidden.exe");

    // The snapshot runs in a child that has become an ordinary user, for whom the exe link of a root
    // process is unreadable.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because once the user id is no longer root the process may not
        // change its group.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(3);
        }
        std::vector<std::string> names;
        OpenProcessTable()->Snapshot(names);
        const bool argv0 = Contains(names, "Z:\\Other\\hidden.exe");
        const bool exe = Contains(names, std::filesystem::canonical(kSleep).string());
        // 0 means argv[0] was seen and the exe target was not, 1 that both were seen, 2 that
        // argv[0] was missing. _exit keeps the child from returning into the test runner and from
        // running the parent's exit handlers.
        _exit(argv0 && !exe ? 0 : (argv0 ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "cannot become an unprivileged user";
    EXPECT_NE(WEXITSTATUS(status), 2) << "argv[0] of another user's process is missing";
    EXPECT_NE(WEXITSTATUS(status), 1) << "the exe link of another user's process was readable; the case is not shown";
}

TEST(ProcessTable, ASnapshotReplacesTheNamesOfTheLastOne) {
    std::vector<std::string> names{"stale.exe"};
    // The same table and vector serve all three snapshots, so a name kept by either would show up
    // in the later checks.
    auto table = OpenProcessTable();
    table->Snapshot(names);
    EXPECT_FALSE(Contains(names, "stale.exe"));
    const std::string second = "second-" + kPid + ".exe";
    RealProcess process = RealProcess::WithArgv0(kSleep, second);
    table->Snapshot(names);
    EXPECT_TRUE(Contains(names, second));
    process.Stop();
    table->Snapshot(names);
    EXPECT_FALSE(Contains(names, second));
}

}  // namespace
