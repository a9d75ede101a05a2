// The launcher's child: real commands started without a shell in between, their statuses, their arguments,
// and the end signals this process receives passed on to them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;

TEST(LauncherChild, GivesTheCommandsStatus) {
    const std::string missing = "vantrel-no-such-command-" + std::to_string(getpid());
    const TempDir dir;
    const std::string plain = dir.File("plain.sh");
    vantrel_test::WriteFileBytes(plain, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const struct {
        const char* name;
        std::vector<std::string> command;
        int status;
        std::string error;
    } cases[] = {
        {"exits 0", {"true"}, 0, ""},
        {"exits 7", {"sh", "-c", "exit 7"}, 7, ""},
        {"exits 255", {"sh", "-c", "exit 255"}, 255, ""},
        {"dies of SIGKILL", {"sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, ""},
        {"dies of SIGSEGV", {"sh", "-c", "kill -SEGV $$"}, 128 + SIGSEGV, ""},
        {"not on the PATH", {missing}, 127, "No such file or directory"},
        {"no such file", {"/nonexistent/" + missing}, 127, "No such file or directory"},
        {"not executable", {plain}, 127, "Permission denied"},
        {"no command", {}, 127, "no command to run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildExit exit = RunChildProcess(c.command);
        EXPECT_EQ(exit.Status, c.status);
        EXPECT_EQ(exit.Error, c.error);
    }
}

TEST(LauncherChild, ArgumentsArriveAsGivenWithoutAShell) {
    const TempDir dir;
    const std::string out = dir.File("args");
    const std::vector<std::string> arguments = {
        "two words", "a \"quoted\" one", "it's", "",       "*",  "$HOME",  "; rm -rf x",
        "`id`",      "back\\slash\\",    "\t\n", "--rate", "-x", "ünïcödé"};
    std::vector<std::string> command = {"sh", "-c", "printf '%s\\0' \"$@\" > \"$0\"", out};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(RunChildProcess(command).Status, 0);

    std::string expected;
    for (const std::string& argument : arguments) {
        expected += argument + '\0';
    }
    EXPECT_EQ(ReadFileBytes(out), expected);
}

TEST(LauncherChild, KeepsTheWorkingFolderAndEnvironment) {
    const TempDir dir;
    const std::string previous = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    setenv("VANTREL_LAUNCHER_TEST", "value with spaces", 1);
    const ChildExit exit = RunChildProcess({"sh", "-c", "printf '%s|%s' \"$PWD\" \"$VANTREL_LAUNCHER_TEST\" > seen"});
    unsetenv("VANTREL_LAUNCHER_TEST");
    ASSERT_EQ(chdir(previous.c_str()), 0);
    ASSERT_EQ(exit.Status, 0);
    EXPECT_EQ(ReadFileBytes(dir.Path() / "seen"),
              std::filesystem::canonical(dir.Path()).string() + "|value with spaces");
}

// The command sends the signal to its launcher (this test process); the launcher passes it on, and the
// command's trap tells which one arrived by its status.
TEST(LauncherChild, PassesEndSignalsOnAndWaitsOn) {
    const struct {
        const char* name;
        int number;
        int status;
    } cases[] = {
        {"SIGINT", SIGINT, 50},
        {"SIGTERM", SIGTERM, 51},
        {"SIGHUP", SIGHUP, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            "sleep 60 & "
            "trap 'kill $!; exit 50' INT; trap 'kill $!; exit 51' TERM; trap 'kill $!; exit 52' HUP; "
            "kill -" +
            std::to_string(c.number) + " $PPID; wait; kill $!; exit 1";
        EXPECT_EQ(RunChildProcess({"sh", "-c", script}).Status, c.status);
    }
    // An untrapped SIGTERM ends the command, and the launcher lives on to tell it.
    EXPECT_EQ(RunChildProcess({"sh", "-c", "kill -TERM $PPID; exec sleep 60"}).Status, 128 + SIGTERM);
}

// Ctrl-C in the terminal reaches the terminal's whole foreground group, the command included, by itself: the
// launcher, which gets it too, does not send it again. To see that, the launcher runs in a session of its own
// on a pseudo-terminal and the command leaves that session (setsid, under the same process id), so that only a
// copy from the launcher could reach it. A sentinel in the launcher's group tells when the terminal's SIGINT
// has been sent; the SIGTERM sent next is passed on after any copy of it. The command's status counts the
// SIGINTs it got.
TEST(LauncherChild, DoesNotRepeatWhatTheTerminalSent) {
    const TempDir dir;
    const std::string at = dir.Path().string();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const pid_t launcher = fork();
    if (launcher == 0) {
        setsid();
        const int terminal = open(slave.c_str(), O_RDWR);  // the session's controlling terminal from now on
        dup2(terminal, STDIN_FILENO);
        if (fork() == 0) {
            execlp("sh", "sh", "-c",
                   "trap 'touch \"$0/sentinel\"; exit 0' INT; touch \"$0/watching\"; "
                   "while :; do sleep 0.05; done",
                   at.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string script =
            "n=0; trap 'n=$((n+1))' INT; trap 'touch \"$0/done\"' TERM; touch \"$0/ready\"; "
            "while [ ! -e \"$0/done\" ]; do sleep 0.05; done; exit $n";
        _exit(RunChildProcess({"setsid", "sh", "-c", script, at}).Status);
    }
    ASSERT_GT(launcher, 0);
    const auto waitFile = [&dir](const char* name) {
        for (int i = 0; i < 2000 && !std::filesystem::exists(dir.Path() / name); ++i) {
            usleep(10000);
        }
        return std::filesystem::exists(dir.Path() / name);
    };
    EXPECT_TRUE(waitFile("ready"));
    EXPECT_TRUE(waitFile("watching"));
    EXPECT_EQ(write(master, "\x03", 1), 1);
    EXPECT_TRUE(waitFile("sentinel"));
    kill(launcher, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "SIGINTs the command got from the launcher";
}

// After the wait the signals act as before: a SIGTERM this process sends itself is pending no more and
// reaches a handler of its own.
TEST(LauncherChild, LeavesTheSignalsAsTheyWere) {
    static volatile sig_atomic_t arrived = 0;
    struct sigaction action = {};
    action.sa_handler = [](int) { arrived = 1; };
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
    ASSERT_EQ(RunChildProcess({"true"}).Status, 0);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGTERM));
    EXPECT_FALSE(sigismember(&mask, SIGCHLD));
    raise(SIGTERM);
    EXPECT_EQ(arrived, 1);
    sigaction(SIGTERM, &previous, nullptr);
}

}  // namespace
