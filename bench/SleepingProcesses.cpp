#include "bench/SleepingProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Starts one sleeper and waits until it has replaced itself with /bin/sleep: the close-on-exec pipe
// reaches end-of-file at the exec, or carries the errno of a failed exec.
pid_t StartSleeper() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(error));
    }
    if (pid == 0) {
        // The sleeper dies with this process, even when it is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        char sleep[] = "sleep";
        char seconds[] = "3600";
        char* argv[] = {sleep, seconds, nullptr};
        execv("/bin/sleep", argv);
        const int error = errno;
        ssize_t ignored = write(pipeFds[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(pipeFds[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(pipeFds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(std::string("exec /bin/sleep: ") + std::strerror(error));
    }
    return pid;
}

}  // namespace

SleepingProcesses::~SleepingProcesses() {
    Resize(0);
}

void SleepingProcesses::Resize(std::size_t count) {
    while (m_pids.size() < count) {
        m_pids.push_back(StartSleeper());
    }
    if (m_pids.size() > count) {
        for (std::size_t i = count; i < m_pids.size(); ++i) {
            kill(m_pids[i], SIGKILL);
        }
        for (std::size_t i = count; i < m_pids.size(); ++i) {
            while (waitpid(m_pids[i], nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pids.resize(count);
    }
}

std::size_t CountProcesses() {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}
