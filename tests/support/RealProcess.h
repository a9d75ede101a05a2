#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel_test {

// A real child process started under a chosen name, for tests that look at the running processes.
//
//   auto game = RealProcess::CopyOf("/bin/sleep", "Game.EXE");             // /proc/PID/exe ends in Game.EXE
//   auto wine = RealProcess::WithArgv0("/bin/sleep", "Z:\\Games\\game.exe"); // argv[0] is the Windows path
//
// The start returns once the child runs the new program (so a snapshot taken next sees its names) and throws
// std::runtime_error when it cannot start. The child runs in a process group of its own; the group is killed
// (SIGKILL) and the child reaped by Stop() or the destructor, and the child is also killed when the test
// process dies. Starting is a plain fork and exec, cheap enough for
// starting a thousand processes.
class RealProcess {
public:
    // Copies `binary` into a fresh temporary directory as `newName` and starts the copy with `args`; its
    // argv[0] is the copy's full path. The directory is removed once the process is stopped.
    static RealProcess CopyOf(const std::string& binary, const std::string& newName,
                              const std::vector<std::string>& args = {"600"});

    // Starts `binary` with `argv0` as its argv[0] and then `args`.
    static RealProcess WithArgv0(const std::string& binary, const std::string& argv0,
                                 const std::vector<std::string>& args = {"600"});

    // Starts `binary` as WithArgv0 does, under the process id `pid`, which must be free (clone3 with set_tid;
    // needs root). Throws std::runtime_error when the id cannot be had.
    static RealProcess WithPid(pid_t pid, const std::string& binary, const std::string& argv0,
                               const std::vector<std::string>& args = {"600"});

    RealProcess(RealProcess&& other) noexcept;
    RealProcess& operator=(RealProcess&& other) noexcept;
    RealProcess(const RealProcess&) = delete;
    RealProcess& operator=(const RealProcess&) = delete;
    ~RealProcess();

    // The child's process id; 0 once it has been stopped.
    pid_t pid() const { return m_pid; }

    // Kills the child and waits until it is gone from the process table; does nothing when already stopped.
    void Stop();

private:
    RealProcess(pid_t pid, std::string copyDir) : m_pid(pid), m_copyDir(std::move(copyDir)) {}

    // Starts `binary` with the complete argument vector `argv`, under the process id `wanted` unless it is 0.
    static pid_t Spawn(const std::string& binary, const std::vector<std::string>& argv, pid_t wanted = 0);

    pid_t m_pid = 0;
    std::string m_copyDir;  // the temporary directory of a copied binary, empty otherwise
};

// A program name that no process outside this test runs under, such as "game-4711.exe" for "game": the stem, the
// test process's id and ".exe". Tests that watch for a name use it, so that a game.exe of another test run on the
// same machine (a Wine test's, another build's) cannot answer for theirs.
std::string UniqueExeName(const std::string& stem);

// Runs `argv` with `environment` and waits for its end; argv[0] is looked up on the PATH unless it holds a
// slash. With `quiet`, its standard output and error go to /dev/null. Returns its exit status, or -1 when it
// cannot be started or does not exit normally.
int RunToExit(const std::vector<std::string>& argv, char* const* environment, bool quiet);

// What a shell command printed on its standard output, and how it ended.
struct CommandResult {
    std::string output;
    int status = -1;  // the exit status; -1 when the command could not be started or did not exit normally
};

// Runs `command` through the shell, reads its standard output to the end and waits for it.
CommandResult RunCommand(const std::string& command);

}  // namespace vantrel_test
