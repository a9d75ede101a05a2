#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/ChildProcess.h"

extern char** environ;

namespace {

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};

// How a status of waitpid reads as one exit status.
int ExitStatusOf(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// The signals the wait takes, blocked on the calling thread and read from a signalfd: no handler runs, and the
// earlier mask and SIGCHLD's action are back when it goes.
class SignalWatch {
public:
    SignalWatch() {
        sigemptyset(&m_watched);
        for (const int number : kPassedOn) {
            sigaddset(&m_watched, number);
        }
        sigaddset(&m_watched, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &m_watched, &m_previousMask);
        // NOTE: with SIGCHLD ignored the system reaps the child by itself and its status is lost.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        m_chldChanged = sigaction(SIGCHLD, &action, &m_previousChld) == 0;
        m_fd = signalfd(-1, &m_watched, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~SignalWatch() {
        if (m_fd >= 0) {
            // A signal that comes after the command's end is not passed on: the caller finishes its work and ends.
            signalfd_siginfo info;
            while (read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            close(m_fd);
        }
        if (m_chldChanged) {
            sigaction(SIGCHLD, &m_previousChld, nullptr);
        }
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    int Descriptor() const { return m_fd; }
    const sigset_t& PreviousMask() const { return m_previousMask; }

private:
    sigset_t m_watched;
    sigset_t m_previousMask;
    struct sigaction m_previousChld = {};
    bool m_chldChanged = false;
    int m_fd = -1;
};

// Waits for `pid`'s end, passing on what SignalWatch reads. Returns waitpid's status, or -1 when the child
// cannot be waited for.
int WaitPassingSignals(pid_t pid, const SignalWatch& watch) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, watch.Descriptor() >= 0 ? WNOHANG : 0);
        if (done == pid) {
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (watch.Descriptor() < 0) {
            continue;  // no signalfd: a plain wait, the signals stay blocked until the end
        }
        pollfd readable = {watch.Descriptor(), POLLIN, 0};
        if (poll(&readable, 1, -1) < 0 && errno != EINTR) {
            return -1;
        }
        signalfd_siginfo info;
        while (read(watch.Descriptor(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            // NOTE: the terminal sends Ctrl-C and a hang-up to its whole foreground group, the command included
            // (SI_KERNEL): only what another process sent to us alone is passed on.
            const int number = static_cast<int>(info.ssi_signo);
            if (number != SIGCHLD && info.ssi_code != SI_KERNEL) {
                kill(pid, number);
            }
        }
    }
}

}  // namespace

ChildExit RunChildProcess(const std::vector<std::string>& command) {
    if (command.empty()) {
        return {127, "no command to run"};
    }
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const SignalWatch watch;
    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes); error != 0) {
        return {127, std::strerror(error)};
    }
    // The command gets the signal mask this process had before the wait, not the wait's own.
    posix_spawnattr_setsigmask(&attributes, &watch.PreviousMask());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return {127, std::strerror(error)};
    }
    const int status = WaitPassingSignals(pid, watch);
    if (status < 0) {
        return {127, std::strerror(errno)};
    }
    return {ExitStatusOf(status), {}};
}
