/*
 * Starts real processes for tests and ends them again. CopyOf, WithArgv0 and WithPid build an
 * argument list and pass it to Spawn, which returns a pid only after the exec has gone through and
 * throws otherwise. The RealProcess made from that pid owns it: Stop, also run by the destructor
 * and by move assignment, kills and reaps the process and removes the copy's directory. RunToExit
 * and RunCommand stand apart: they wait for their command to end and leave nothing to own.
 */
#include "tests/support/RealProcess.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantrel_test {

pid_t RealProcess::Spawn(const std::string& binary, const std::vector<std::string>& args, pid_t wanted) {
    // Everything the child needs is prepared before the fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it without a word.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    const pid_t parent = getpid();
    pid_t pid;
    if (wanted == 0) {
        pid = fork();
    } else {
        // The kernel gives the child exactly this pid or fails, for example when the pid is in use
        // or the caller lacks the privilege. SIGCHLD as exit signal lets the plain waitpid calls
        // reap it as they do a forked child.
        pid_t tid[1] = {wanted};
        clone_args clone{};
        clone.exit_signal = SIGCHLD;
        clone.set_tid = reinterpret_cast<std::uintptr_t>(tid);
        clone.set_tid_size = 1;
        pid = static_cast<pid_t>(syscall(SYS_clone3, &clone, sizeof clone));
    }
    if (pid < 0) {
        const int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error(std::string(wanted == 0 ? "fork: " : "clone3 with set_tid: ") + std::strerror(error));
    }
    if (pid == 0) {
        close(pipeFds[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);  // its own group, so that Stop ends what it starts as well
        // The death signal covers only a parent that dies after prctl. If it died before, the
        // child has a new parent by now and ends here.
        if (getppid() != parent) {
            _exit(127);
        }
        execv(binary.c_str(), argv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t written = write(pipeFds[1], &error, sizeof error);
        _exit(127);
    }
    // With the parent's write end closed, the exec closes the last one and read returns 0. A
    // failed exec sends its errno instead.
    close(pipeFds[1]);
    int childError = 0;
    ssize_t n;
    do {
        n = read(pipeFds[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (n > 0) {
        // No object owns the failed child yet, so it is reaped here before the throw.
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(childError));
    }
    return pid;
}

RealProcess RealProcess::CopyOf(const std::string& binary, const std::string& newName,
                                const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the X's in place, so afterwards this string is the real directory name.
    std::string pattern = (fs::temp_directory_path() / "vantrel-process-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    const fs::path copy = fs::path(pattern) / newName;
    std::error_code error;
    fs::copy_file(binary, copy, error);
    if (!error) {
        // Replaces the copied mode with 0711, so the copy can be executed whatever the source's
        // mode was.
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, error);
    }
    if (error) {
        fs::remove_all(pattern, error);
        throw std::runtime_error("cannot copy " + binary + " to " + copy.string());
    }
    std::vector<std::string> argv{copy.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        // From here the object owns the directory. If Spawn throws there is no object, and the
        // handler must remove it.
        return RealProcess(Spawn(copy.string(), argv), pattern);
    } catch (...) {
        fs::remove_all(pattern, error);
        throw;
    }
}

RealProcess RealProcess::WithArgv0(const std::string& binary, const std::string& argv0,
                                   const std::vector<std::string>& args) {
    // What is executed and what the process sees as argv[0] are independent here. With no copy
    // directory, Stop has only the process to end.
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return RealProcess(Spawn(binary, argv), {});
}

RealProcess RealProcess::WithPid(pid_t pid, const std::string& binary, const std::string& argv0,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return RealProcess(Spawn(binary, argv, pid), {});
}

RealProcess::RealProcess(RealProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)), m_copyDir(std::move(other.m_copyDir)) {
    // A moved-from string may keep its text, and then the other object's Stop would delete the
    // directory now owned here.
    other.m_copyDir.clear();
}

RealProcess& RealProcess::operator=(RealProcess&& other) noexcept {
    if (this != &other) {
        Stop();
        m_pid = std::exchange(other.m_pid, 0);
        m_copyDir = std::move(other.m_copyDir);
        other.m_copyDir.clear();
    }
    return *this;
}

RealProcess::~RealProcess() {
    Stop();
}

void RealProcess::Stop() {
    if (m_pid > 0) {
        // A negative pid addresses the whole group the child made before its exec, so its own
        // children die too, unless they changed group.
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may be given to another process, so a second Stop must not signal
        // it.
        m_pid = 0;
    }
    if (!m_copyDir.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_copyDir, error);
        m_copyDir.clear();
    }
}

std::string UniqueExeName(const std::string& stem) {
    // In process 4242 the stem "game" gives "game-4242.exe", so test processes running side by
    // side do not match each other's.
    return stem + "-" + std::to_string(getpid()) + ".exe";
}

int RunToExit(const std::vector<std::string>& argv, char* const* environment, bool quiet) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. The caller sees -1 for this as well as for a
    // command ended by a signal.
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

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t n;
    // Reading to the end before pclose keeps the command from blocking on a full pipe. Only
    // standard output is captured.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vantrel_test
