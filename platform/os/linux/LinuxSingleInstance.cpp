#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/InstanceMessage.h"
#include "platform/os/SingleInstance.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kConnectMs = 1000;
constexpr int kAckMs = 3000;
constexpr int kLockMs = 10000;
// A connection that has not brought a whole message after this long is dropped.
constexpr milliseconds kIdle{3000};
// At most this many connections are open at once; a new one pushes out the oldest. Lowered when the channel
// starts listening, so that waiting connections leave descriptors to the rest of the program.
constexpr int kMaxConnections = 32;
// How long accepting rests when the process has no descriptor left to give.
constexpr milliseconds kAcceptRetry{100};
// Connections taken per wake-up, so that a flood cannot hold the event loop.
constexpr int kAcceptBatch = 64;
constexpr char kAck = '\x06';
// Descriptors left to the rest of the program (display connection, files, the version request) however many
// connections wait.
constexpr int kDescriptorsForTheRest = 16;
// The epoll data of the listening socket and of the timer; a connection's is its descriptor.
constexpr std::uint64_t kListenTag = std::uint64_t(1) << 32;
constexpr std::uint64_t kTimerTag = std::uint64_t(2) << 32;

void Warn(const std::string& text) {
    std::fprintf(stderr, "single instance: %s\n", text.c_str());
}

// Returns `path` made absolute and without "." and ".." steps or repeated slashes, as text only.
std::string CleanAbsolute(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        char here[PATH_MAX];
        absolute = std::string(getcwd(here, sizeof here) != nullptr ? here : "") + "/" + path;
    }
    std::vector<std::string> steps;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        end = end == std::string::npos ? absolute.size() : end;
        const std::string step = absolute.substr(start, end - start);
        if (step == "..") {
            if (!steps.empty()) {
                steps.pop_back();
            }
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string clean;
    for (const std::string& step : steps) {
        clean += "/" + step;
    }
    return clean.empty() ? "/" : clean;
}

// Returns the text that names the channel of an executable: its canonical absolute path, compared exactly.
std::string RegistryKey(const std::string& executablePath) {
    if (char* canonical = ::realpath(executablePath.c_str(), nullptr)) {
        std::string key = canonical;
        std::free(canonical);
        return key;
    }
    return CleanAbsolute(executablePath);
}

std::string RunningExecutable() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

// Returns the socket's file name of a channel key: a fixed-length digest, since the path itself may hold
// anything. The name is no secret (anyone who knows the path can work it out): the directory and the peer
// checks keep strangers out.
std::string SocketName(const std::string& key) {
    std::uint64_t first = 14695981039346656037ull;
    std::uint64_t second = 0x6c62272e07bb0142ull;
    for (const char c : key) {
        first = (first ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        second = (second ^ static_cast<unsigned char>(c)) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    return std::string("vantrel-") + digits;
}

// True when `path` is a directory of this user's that nobody else may write to, so that nobody else can
// place or replace a socket in it. A link is followed only when `followLink` is set.
bool PrivateDirectory(const std::string& path, bool followLink) {
    struct stat info {};
    const int result = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

// Makes `path` a directory of this user's alone, 0700, creating it when missing. Returns false when the name
// is taken by anything else: another user's directory, a link, a file.
bool MakePrivateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return false;
    }
    return (info.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// Makes every missing directory of `path` (0700), as `mkdir -p` does.
bool MakePath(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Returns the directory that holds this user's channels, or an empty text when no private one can be had:
// the runtime directory when it is really the user's own; else a directory named after the user id in the
// temporary directory; else, when another user holds that name, one in the user's cache directory.
std::string ChannelDirectory() {
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (!runtime.empty() && PrivateDirectory(runtime, true)) {
        return runtime;
    }
    std::string temporary = Environment("TMPDIR");
    if (temporary.empty()) {
        temporary = "/tmp";
    }
    temporary = CleanAbsolute(temporary) + "/vantrel-" + std::to_string(geteuid());
    if (MakePrivateDirectory(temporary)) {
        return temporary;
    }
    Warn(temporary + " belongs to someone else");
    std::string cache = Environment("XDG_CACHE_HOME");
    if (cache.empty() && !Environment("HOME").empty()) {
        cache = Environment("HOME") + "/.cache";
    }
    if (!cache.empty() && cache.front() == '/' && MakePath(cache) && PrivateDirectory(cache, true)) {
        const std::string own = cache + "/vantrel";
        if (MakePrivateDirectory(own)) {
            return own;
        }
    }
    return {};
}

// Returns how many descriptors this process may still open, or -1 when that cannot be told.
int DescriptorsLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return -1;
    }
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    long long open = -1;  // the directory's own descriptor is counted too
    while (const dirent* entry = ::readdir(fds)) {
        open += entry->d_name[0] != '.';
    }
    ::closedir(fds);
    return int(std::clamp<long long>(static_cast<long long>(limit.rlim_cur) - open, 0, 1 << 20));
}

// True when the process at the other end of the connected local socket `descriptor` runs as this user.
bool OwnUser(int descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials &&
           credentials.uid == geteuid();
}

// Returns the device and inode of `path` itself (not of a link's target).
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::make_pair(info.st_dev, info.st_ino);
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return int(std::max<long long>(0, left));
}

// Waits until `descriptor` is ready for `events` or `deadline` has passed; true when ready.
bool WaitFor(int descriptor, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{descriptor, events, 0};
        const int result = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (result > 0) {
            return true;
        }
        if (result == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A lock file held for the life of the object, so that two starts at the same moment take turns: an flock,
// given up by the system when its process ends however it ends; the file goes with the lock.
class LockFile {
public:
    explicit LockFile(std::string path) : m_path(std::move(path)) {}
    ~LockFile() {
        if (m_descriptor >= 0) {
            ::unlink(m_path.c_str());
            ::close(m_descriptor);
        }
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock within `ms`; false when another process holds it all that time.
    bool Take(int ms) {
        const Clock::time_point deadline = Clock::now() + milliseconds(ms);
        do {
            const int descriptor = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (descriptor < 0) {
                return false;
            }
            if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
                // The file may have gone (with its lock) between the open and the lock: only the file that is
                // still there counts.
                struct stat held {};
                const auto named = FileIdentity(m_path);
                if (::fstat(descriptor, &held) == 0 && named && named->first == held.st_dev &&
                    named->second == held.st_ino) {
                    m_descriptor = descriptor;
                    return true;
                }
            }
            ::close(descriptor);
            std::this_thread::sleep_for(milliseconds(10));
        } while (Clock::now() < deadline);
        return false;
    }

private:
    std::string m_path;
    int m_descriptor = -1;
};

// Connects to the channel socket at `address` within kConnectMs; the descriptor, or -1.
int ConnectTo(const sockaddr_un& address) {
    const Clock::time_point deadline = Clock::now() + milliseconds(kConnectMs);
    do {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            return -1;
        }
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return descriptor;
        }
        const int error = errno;
        ::close(descriptor);
        // A full backlog means a live instance that has not taken its connections yet: try again.
        if (error != EAGAIN && error != EINTR) {
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(10));
    } while (Clock::now() < deadline);
    return -1;
}

// Hands `message` to the instance at the other end of `descriptor` and waits briefly for its receipt.
void SendArguments(int descriptor, const std::string& message) {
    const Clock::time_point deadline = Clock::now() + milliseconds(kAckMs);
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(descriptor, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(descriptor, POLLOUT, deadline)) {
                return;
            }
        } else {
            return;
        }
    }
    if (WaitFor(descriptor, POLLIN, Clock::now() + milliseconds(kAckMs))) {
        char receipt = 0;
        [[maybe_unused]] const ssize_t n = ::recv(descriptor, &receipt, 1, MSG_DONTWAIT);
    }
}

class LinuxSingleInstance final : public SingleInstance {
public:
    explicit LinuxSingleInstance(std::string key) : m_key(std::move(key)) {}

    ~LinuxSingleInstance() override {
        for (const Connection& connection : m_connections) {
            ::close(connection.descriptor);
        }
        if (m_listen >= 0) {
            ::close(m_listen);
            // Only our own socket file goes; a later instance may have replaced it already.
            if (m_identity && FileIdentity(m_path) == m_identity) {
                ::unlink(m_path.c_str());
            }
        }
        for (const int descriptor : {m_spare, m_timer, m_epoll}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    bool Check(const std::vector<std::string>& arguments) override {
        if (m_checked) {
            return true;
        }
        m_checked = true;
        const std::string directory = ChannelDirectory();
        if (directory.empty()) {
            Warn("no directory of this user's own for the channel; running without it");
            return true;
        }
        const std::string path = directory + "/" + SocketName(m_key);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            Warn("the path " + path + " is too long for a socket; running without the channel");
            return true;
        }
        std::memcpy(address.sun_path, path.data(), path.size());

        // Two starts at the same moment take turns here, so exactly one of them ends up listening.
        LockFile lock(path + ".lock");
        if (!lock.Take(kLockMs)) {
            Warn("cannot take the lock " + path + ".lock; going on without it");
        }

        if (const int descriptor = ConnectTo(address); descriptor >= 0) {
            // NOTE: a connection accepted means a live instance, even one too busy to answer in time.
            if (OwnUser(descriptor)) {
                SendArguments(descriptor, EncodeArguments(arguments));
                ::close(descriptor);
                return false;
            }
            // Another user's process got hold of the name: it hears nothing from us, and we take the name.
            Warn(path + " is held by another user; ignoring it");
            ::close(descriptor);
        }
        if (!Listen(path, address)) {
            Warn("cannot listen on " + path + ": " + std::strerror(errno));
        }
        return true;
    }

    int EventDescriptor() const override { return m_listen >= 0 ? m_epoll : -1; }

    std::vector<std::vector<std::string>> TakeArrived() override {
        std::vector<std::vector<std::string>> arrived;
        if (m_listen < 0) {
            return arrived;
        }
        epoll_event events[64];
        const int count = ::epoll_wait(m_epoll, events, int(std::size(events)), 0);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kListenTag) {
                AcceptPending();
            } else if (tag == kTimerTag) {
                std::uint64_t expirations = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_timer, &expirations, sizeof expirations);
            } else {
                Read(int(tag), arrived);
            }
        }
        DropIdle();
        if (m_paused && Clock::now() >= m_resume) {
            m_paused = false;
            Interest(m_listen, kListenTag, EPOLLIN, EPOLL_CTL_MOD);
        }
        ArmTimer();
        return arrived;
    }

private:
    struct Connection {
        int descriptor;
        Clock::time_point deadline;
        std::string bytes;
    };

    void Interest(int descriptor, std::uint64_t tag, std::uint32_t events, int operation) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = tag;
        ::epoll_ctl(m_epoll, operation, descriptor, &event);
    }

    // Listens on a fresh socket file at `path`, replacing what a killed instance left there.
    bool Listen(const std::string& path, const sockaddr_un& address) {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_epoll < 0 || m_timer < 0 || descriptor < 0) {
            const int error = errno;
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            errno = error;
            return false;
        }
        ::unlink(path.c_str());
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return false;
        }
        m_listen = descriptor;
        m_path = path;
        m_identity = FileIdentity(path);
        m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        Interest(m_listen, kListenTag, EPOLLIN, EPOLL_CTL_ADD);
        Interest(m_timer, kTimerTag, EPOLLIN, EPOLL_CTL_ADD);
        // Waiting connections never take the descriptors the rest of the program needs.
        if (const int left = DescriptorsLeft(); left >= 0) {
            m_maxConnections = std::clamp(left - kDescriptorsForTheRest, 1, kMaxConnections);
        }
        return true;
    }

    // Accepts what waits on the listening socket, checking each peer.
    // NOTE: the channel keeps listening through every failed accept (out of descriptors, for one), so that the
    // next start never becomes a second instance.
    void AcceptPending() {
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
            const int descriptor = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (descriptor >= 0) {
                if (OwnUser(descriptor)) {
                    Adopt(descriptor);
                } else {
                    ::close(descriptor);
                }
                continue;
            }
            switch (errno) {
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                    continue;  // that one connection is gone
                case EMFILE:
                case ENFILE:
                case ENOBUFS:
                case ENOMEM:
                    // Out of descriptors: the oldest connection makes room for the newest; with none of our
                    // own open, the spare one takes the waiting connection and drops it, so that it does not
                    // wake us again and again.
                    if (!m_connections.empty()) {
                        Drop(m_connections.front().descriptor);
                        continue;
                    }
                    if (m_spare >= 0) {
                        ::close(m_spare);
                        const int dropped = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                        if (dropped >= 0) {
                            ::close(dropped);
                        }
                        m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                        continue;
                    }
                    m_paused = true;
                    m_resume = Clock::now() + kAcceptRetry;
                    Interest(m_listen, kListenTag, 0, EPOLL_CTL_MOD);
                    return;
                default:
                    return;  // EAGAIN: nothing more waits
            }
        }
    }

    void Adopt(int descriptor) {
        if (int(m_connections.size()) >= m_maxConnections) {
            Drop(m_connections.front().descriptor);
        }
        m_connections.push_back(Connection{descriptor, Clock::now() + kIdle, {}});
        Interest(descriptor, std::uint64_t(descriptor), EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }

    void Drop(int descriptor) {
        const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                        [descriptor](const Connection& c) { return c.descriptor == descriptor; });
        if (found == m_connections.end()) {
            return;
        }
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        ::close(descriptor);
        m_connections.erase(found);
    }

    void DropIdle() {
        const Clock::time_point now = Clock::now();
        while (!m_connections.empty() && m_connections.front().deadline <= now) {
            Drop(m_connections.front().descriptor);
        }
    }

    // Arms the timer for the first idle deadline or the end of a pause in accepting.
    void ArmTimer() {
        std::optional<Clock::time_point> next;
        if (!m_connections.empty()) {
            next = m_connections.front().deadline;  // every connection gets the same idle time: the oldest ends first
        }
        if (m_paused && (!next || m_resume < *next)) {
            next = m_resume;
        }
        itimerspec when{};
        if (next) {
            const auto left = std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now()).count());
            when.it_value.tv_sec = time_t(left / 1000000000);
            when.it_value.tv_nsec = long(left % 1000000000);
        }
        ::timerfd_settime(m_timer, 0, &when, nullptr);
    }

    // Takes what has arrived on one connection: the hand-over once the whole message is there, acknowledged and
    // the connection closed; drops a connection whose bytes are no message of ours, or that has ended.
    void Read(int descriptor, std::vector<std::vector<std::string>>& arrived) {
        const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                        [descriptor](const Connection& c) { return c.descriptor == descriptor; });
        if (found == m_connections.end()) {
            return;
        }
        std::string& bytes = found->bytes;
        for (;;) {
            // Never more than one message can reach.
            const std::size_t room = 4 + std::size_t(kMaxInstanceMessage) - bytes.size();
            char block[16384];
            const ssize_t n = ::recv(descriptor, block, std::min(room, sizeof block), MSG_DONTWAIT);
            if (n > 0) {
                bytes.append(block, std::size_t(n));
                std::vector<std::string> arguments;
                std::size_t used = 0;
                switch (DecodeArguments(bytes, arguments, used)) {
                    case MessageState::Complete:
                        [[maybe_unused]] ssize_t sent;
                        sent = ::send(descriptor, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        Drop(descriptor);
                        arrived.push_back(std::move(arguments));
                        return;
                    case MessageState::Malformed:
                        Drop(descriptor);
                        return;
                    case MessageState::Incomplete:
                        continue;
                }
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            Drop(descriptor);  // the other end has gone, or the connection failed
            return;
        }
    }

    std::string m_key;
    bool m_checked = false;
    std::string m_path;
    int m_epoll = -1;
    int m_timer = -1;
    int m_listen = -1;
    int m_spare = -1;  // a descriptor kept in reserve, given up to take and drop a connection when none is left
    std::optional<std::pair<dev_t, ino_t>> m_identity;  // our socket file, so that only our own file is removed
    int m_maxConnections = kMaxConnections;
    std::deque<Connection> m_connections;  // oldest first
    bool m_paused = false;                 // accepting rests until `m_resume`
    Clock::time_point m_resume;
};

}  // namespace

std::unique_ptr<SingleInstance> OpenSingleInstance(const std::string& executablePath) {
    return std::make_unique<LinuxSingleInstance>(
        RegistryKey(executablePath.empty() ? RunningExecutable() : executablePath));
}
