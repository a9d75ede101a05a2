// The journal's system parts on Linux: flock on a lock file of the user's own, the file's removal, and the
// processes' start times from /proc.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/Journal.h"
#include "platform/os/JournalSystem.h"

namespace {

[[noreturn]] void ThrowErrno(int error) {
    throw std::system_error(error, std::generic_category());
}

class FlockLock : public JournalLock {
public:
    explicit FlockLock(int fd) : m_fd(fd) {}
    ~FlockLock() override { close(m_fd); }  // closing the only descriptor releases the lock
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;

private:
    const int m_fd;
};

// The whole of a small file under the directory `dirFd`, or nothing when it cannot be read.
std::optional<std::string> ReadSmall(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() > 65536) {
            close(fd);
            return n == 0 ? std::optional<std::string>(std::move(text)) : std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ParseUnsigned(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The real user id on the "Uid:" line of a /proc/PID/status text.
std::optional<uint64_t> RealUser(std::string_view status) {
    const std::size_t line = status.find("\nUid:\t");
    if (line == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = status.substr(line + 6);
    rest = rest.substr(0, rest.find_first_of("\t\n"));
    uint64_t uid = 0;
    return ParseUnsigned(rest, uid) ? std::optional<uint64_t>(uid) : std::nullopt;
}

// The start time (field 22) of a /proc/PID/stat text, or nothing when the process has ended (a zombie or a dead
// one: state Z or X) or the text is not as the kernel writes it.
std::optional<uint64_t> RunningStartTime(std::string_view stat) {
    // NOTE: the command name in field 2 may hold spaces and parentheses; the fields that follow start after its
    // last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = stat.substr(close + 1);
    uint64_t start = 0;
    for (int field = 3; field <= 22; ++field) {
        if (rest.empty() || rest.front() != ' ') {
            return std::nullopt;
        }
        rest.remove_prefix(1);
        const std::string_view value = rest.substr(0, rest.find_first_of(" \n"));
        rest.remove_prefix(value.size());
        if (field == 3 && (value == "Z" || value == "X" || value == "x")) {
            return std::nullopt;
        }
        if (field == 22 && !ParseUnsigned(value, start)) {
            return std::nullopt;
        }
    }
    return start;
}

// The start time of the running process `pid` of this user; nothing for one that has ended or is another's.
std::optional<uint64_t> StartTimeOf(int64_t pid) {
    if (pid <= 0 || pid > 0x7fffffff) {
        return std::nullopt;
    }
    // Both files are read through the one directory: once its process has ended, a new process under the same
    // id is not reached through it.
    const std::string directory = "/proc/" + std::to_string(pid);
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return std::nullopt;
    }
    const std::optional<std::string> status = ReadSmall(dirFd, "status");
    const std::optional<std::string> stat = ReadSmall(dirFd, "stat");
    close(dirFd);
    if (!status || !stat) {
        return std::nullopt;
    }
    const std::optional<uint64_t> user = RealUser(*status);
    if (!user || *user != getuid()) {
        return std::nullopt;
    }
    return RunningStartTime(*stat);
}

}  // namespace

std::unique_ptr<JournalLock> LockJournal(const std::string& lockPath) {
    // NOTE: O_NOFOLLOW refuses a link planted at the path, and O_NONBLOCK keeps the open from waiting on a FIFO
    // put there; what was opened is then looked at before it is locked.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        ThrowErrno(errno);
    }
    struct stat st {};
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        error = S_ISREG(st.st_mode) ? EACCES : ENOTSUP;
    }
    while (error == 0 && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = errno;
        }
    }
    if (error != 0) {
        close(fd);
        ThrowErrno(error);
    }
    return std::make_unique<FlockLock>(fd);
}

bool IsJournalLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void RemoveJournalFile(const std::string& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno(errno);
    }
}

JournalOwner CurrentJournalOwner() {
    const pid_t pid = getpid();
    return JournalOwner{pid, StartTimeOf(pid).value_or(0)};
}

bool JournalOwnerRuns(const JournalOwner& owner) {
    const std::optional<uint64_t> start = StartTimeOf(owner.Pid);
    return start.has_value() && *start == owner.StartTime;
}
