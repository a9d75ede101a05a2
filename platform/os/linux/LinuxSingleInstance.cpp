#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <utility>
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
// How long a request waits for the front end's answer, and how long the asking side waits for it: a launch is
// answered once the display has switched, which a display that does not answer holds for its whole deadline.
constexpr milliseconds kAnswering{30000};
constexpr milliseconds kAnswerTime{35000};
// Launches open at once; one more ends as soon as it is answered.
constexpr long kMaxLaunches = 64;
// At most this many connections are open at once; a new one pushes out the oldest. Lowered when the channel
// starts listening, so that waiting connections leave descriptors to the rest of the program.
constexpr int kMaxConnections = 32;
// How long accepting rests when the process has no descriptor left to give.
constexpr milliseconds kAcceptRetry{100};
// Connections taken per wake-up, so that a flood cannot hold the event loop.
constexpr int kAcceptBatch = 64;
// Descriptors left to the rest of the program (display connection, files, the version request) however many
// connections wait.
constexpr int kDescriptorsForTheRest = 16;
// The epoll data of the listening socket and of the timer; a connection's is its descriptor.
constexpr std::uint64_t kListenTag = std::uint64_t(1) << 32;
constexpr std::uint64_t kTimerTag = std::uint64_t(2) << 32;
// A launch's pidfd of its sender carries this bit beside its descriptor.
constexpr std::uint64_t kProcessTag = std::uint64_t(4) << 32;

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

// Returns the process id at the other end of the connected local socket `descriptor` when it runs as this
// user (0 when the system does not tell it), nothing for another user's.
std::optional<pid_t> OwnUserPeer(int descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials ||
        credentials.uid != geteuid()) {
        return std::nullopt;
    }
    return credentials.pid;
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

// Sends all of `bytes` on `descriptor` by `deadline`; false when the connection failed or time ran out.
bool SendAll(int descriptor, const std::string& bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(descriptor, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Sends `request` to the instance at the other end of `descriptor` and reads its answer by `deadline`; nothing
// when the connection failed, the time ran out, or what came is no answer of ours.
std::optional<InstanceAnswer> Exchange(int descriptor, const std::vector<std::string>& arguments,
                                       Clock::time_point deadline) {
    InstanceMessage request;
    request.Arguments = arguments;
    if (!SendAll(descriptor, EncodeMessage(request), deadline)) {
        return std::nullopt;
    }
    std::string bytes;
    for (;;) {
        InstanceMessage answer;
        std::size_t used = 0;
        const MessageState state = DecodeMessage(bytes, answer, used);
        if (state == MessageState::Complete && answer.Kind == InstanceMessageKind::Answer) {
            return InstanceAnswer{answer.Status, std::move(answer.Out), std::move(answer.Err)};
        }
        if (state != MessageState::Incomplete || !WaitFor(descriptor, POLLIN, deadline)) {
            return std::nullopt;
        }
        char block[16384];
        const std::size_t room = 4 + std::size_t(kMaxInstanceMessage) - bytes.size();
        const ssize_t n = ::recv(descriptor, block, std::min(room, sizeof block), MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(block, std::size_t(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return std::nullopt;
        }
    }
}

// Where a channel lives: its socket's path and address; nothing when no private place can be had.
struct ChannelPlace {
    std::string path;
    sockaddr_un address{};
};

std::optional<ChannelPlace> PlaceOf(const std::string& key) {
    const std::string directory = ChannelDirectory();
    if (directory.empty()) {
        Warn("no directory of this user's own for the channel; running without it");
        return std::nullopt;
    }
    ChannelPlace place;
    place.path = directory + "/" + SocketName(key);
    place.address.sun_family = AF_UNIX;
    if (place.path.size() >= sizeof place.address.sun_path) {
        Warn("the path " + place.path + " is too long for a socket; running without the channel");
        return std::nullopt;
    }
    std::memcpy(place.address.sun_path, place.path.data(), place.path.size());
    return place;
}

// The asking side of one request; the descriptor stays open for a launch until End or the call's end.
class LinuxInstanceCall final : public InstanceCall {
public:
    LinuxInstanceCall(int descriptor, InstanceAnswer answer) : m_descriptor(descriptor) {
        m_answer = std::move(answer);
    }
    ~LinuxInstanceCall() override {
        if (m_descriptor >= 0) {
            ::close(m_descriptor);
        }
    }
    LinuxInstanceCall(const LinuxInstanceCall&) = delete;
    LinuxInstanceCall& operator=(const LinuxInstanceCall&) = delete;

    void End(int32_t status) override {
        if (m_descriptor < 0) {
            return;
        }
        InstanceMessage end;
        end.Kind = InstanceMessageKind::LaunchEnd;
        end.Status = status;
        SendAll(m_descriptor, EncodeMessage(end), Clock::now() + milliseconds(kAckMs));
        ::close(m_descriptor);
        m_descriptor = -1;
    }

private:
    int m_descriptor;
};

// Returns a descriptor that turns readable when the process `pid` ends, or -1 when it cannot be had.
int ProcessEndDescriptor(pid_t pid) {
    if (pid <= 0) {
        return -1;
    }
    const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
    if (descriptor < 0) {
        return -1;
    }
    ::fcntl(int(descriptor), F_SETFD, FD_CLOEXEC);
    return int(descriptor);
}

class LinuxSingleInstance final : public SingleInstance {
public:
    explicit LinuxSingleInstance(std::string key) : m_key(std::move(key)) {}

    ~LinuxSingleInstance() override {
        for (const Connection& connection : m_connections) {
            Close(connection);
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
        const std::optional<ChannelPlace> place = PlaceOf(m_key);
        if (!place) {
            return true;
        }
        const std::string& path = place->path;

        // Two starts at the same moment take turns here, so exactly one of them ends up listening.
        LockFile lock(path + ".lock");
        if (!lock.Take(kLockMs)) {
            Warn("cannot take the lock " + path + ".lock; going on without it");
        }

        if (const int descriptor = ConnectTo(place->address); descriptor >= 0) {
            // NOTE: a connection accepted means a live instance, even one too busy to answer in time.
            if (OwnUser(descriptor)) {
                Exchange(descriptor, arguments, Clock::now() + milliseconds(kAckMs));
                ::close(descriptor);
                return false;
            }
            // Another user's process got hold of the name: it hears nothing from us, and we take the name.
            Warn(path + " is held by another user; ignoring it");
            ::close(descriptor);
        }
        if (!Listen(path, place->address)) {
            Warn("cannot listen on " + path + ": " + std::strerror(errno));
        }
        return true;
    }

    std::unique_ptr<InstanceCall> Ask(const std::vector<std::string>& arguments) override {
        const std::optional<ChannelPlace> place = PlaceOf(m_key);
        if (!place) {
            return nullptr;
        }
        {
            // An instance that is starting now is listening once its lock is free.
            LockFile lock(place->path + ".lock");
            lock.Take(kLockMs);
        }
        const int descriptor = ConnectTo(place->address);
        if (descriptor < 0) {
            return nullptr;
        }
        if (!OwnUser(descriptor)) {
            ::close(descriptor);
            return nullptr;  // a stranger's socket hears nothing from us
        }
        std::optional<InstanceAnswer> answer = Exchange(descriptor, arguments, Clock::now() + kAnswerTime);
        if (!answer) {
            ::close(descriptor);
            return std::make_unique<LinuxInstanceCall>(
                -1, InstanceAnswer{1, "", "vantrel: the running instance did not answer\n"});
        }
        return std::make_unique<LinuxInstanceCall>(descriptor, std::move(*answer));
    }

    int EventDescriptor() const override { return m_listen >= 0 ? m_epoll : -1; }

    std::vector<InstanceRequest> TakeArrived() override {
        std::vector<InstanceRequest> arrived;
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
            } else if ((tag & kProcessTag) != 0) {
                Ended(Find(int(tag & 0xffffffffu), true));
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

    void Answer(uint64_t id, const InstanceAnswer& answer, bool keepOpen) override {
        const auto found = std::find_if(m_connections.begin(), m_connections.end(), [id](const Connection& c) {
            return c.id == id && c.stage == Stage::Answering;
        });
        if (found == m_connections.end()) {
            if (keepOpen && id != 0 && id <= m_lastId) {
                m_ended.push_back(id);  // its asker went before the answer: the launch is over already
            }
            return;
        }
        InstanceMessage message;
        message.Kind = InstanceMessageKind::Answer;
        message.Status = answer.Status;
        message.Out = answer.Out;
        message.Err = answer.Err;
        const bool sent = SendAll(found->descriptor, EncodeMessage(message), Clock::now() + milliseconds(kAckMs));
        if (!keepOpen) {
            Drop(found->descriptor);
            return;
        }
        found->stage = Stage::Held;
        found->processEnd = ProcessEndDescriptor(found->sender);
        if (found->processEnd >= 0) {
            Interest(found->processEnd, kProcessTag | std::uint64_t(found->processEnd), EPOLLIN, EPOLL_CTL_ADD);
        }
        // A launch whose asker has gone already, or one too many, has ended as soon as it began.
        if (!sent || std::count_if(m_connections.begin(), m_connections.end(),
                                   [](const Connection& c) { return c.stage == Stage::Held; }) > kMaxLaunches) {
            Ended(found);
        }
        ArmTimer();
    }

    std::vector<uint64_t> TakeEnded() override { return std::exchange(m_ended, {}); }

private:
    enum class Stage {
        Reading,    // the request is still coming
        Answering,  // the request has been taken and waits for its answer
        Held,       // a launch's connection, open while its command runs
    };
    struct Connection {
        int descriptor;
        Clock::time_point deadline;
        std::string bytes;
        std::uint64_t id = 0;
        pid_t sender = 0;
        Stage stage = Stage::Reading;
        int processEnd = -1;  // Held: a pidfd of the sender, readable once it has ended
    };
    using Connections = std::deque<Connection>;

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
                if (const std::optional<pid_t> sender = OwnUserPeer(descriptor)) {
                    Adopt(descriptor, *sender);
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
                    // Out of descriptors: the oldest waiting connection makes room for the newest; with none
                    // of those open, the spare one takes the waiting connection and drops it, so that it does
                    // not wake us again and again. A launch's connection is never pushed out.
                    if (const auto oldest = OldestWaiting(); oldest != m_connections.end()) {
                        Drop(oldest->descriptor);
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

    Connections::iterator OldestWaiting() {
        return std::find_if(m_connections.begin(), m_connections.end(),
                            [](const Connection& c) { return c.stage != Stage::Held; });
    }

    void Adopt(int descriptor, pid_t sender) {
        const auto waiting = std::count_if(m_connections.begin(), m_connections.end(),
                                           [](const Connection& c) { return c.stage != Stage::Held; });
        if (waiting >= m_maxConnections) {
            Drop(OldestWaiting()->descriptor);
        }
        Connection connection{descriptor, Clock::now() + kIdle, {}};
        connection.id = ++m_lastId;
        connection.sender = sender;
        m_connections.push_back(std::move(connection));
        Interest(descriptor, std::uint64_t(descriptor), EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    }

    // Returns the connection of `descriptor` (with `processEnd`: the one whose pidfd it is), or the end.
    Connections::iterator Find(int descriptor, bool processEnd = false) {
        return std::find_if(m_connections.begin(), m_connections.end(), [&](const Connection& c) {
            return (processEnd ? c.processEnd : c.descriptor) == descriptor;
        });
    }

    void Close(const Connection& connection) {
        for (const int descriptor : {connection.descriptor, connection.processEnd}) {
            if (descriptor >= 0) {
                ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
                ::close(descriptor);
            }
        }
    }

    void Drop(int descriptor) {
        const auto found = Find(descriptor);
        if (found == m_connections.end()) {
            return;
        }
        Close(*found);
        m_connections.erase(found);
    }

    // A launch's connection has ended (its end told, closed, or its sender gone): it is told once and closed.
    void Ended(Connections::iterator connection) {
        if (connection == m_connections.end()) {
            return;
        }
        m_ended.push_back(connection->id);
        Drop(connection->descriptor);
    }

    void DropIdle() {
        const Clock::time_point now = Clock::now();
        for (auto connection = m_connections.begin(); connection != m_connections.end();) {
            if (connection->stage != Stage::Held && connection->deadline <= now) {
                Close(*connection);
                connection = m_connections.erase(connection);
            } else {
                ++connection;
            }
        }
    }

    // Arms the timer for the first idle deadline or the end of a pause in accepting.
    void ArmTimer() {
        std::optional<Clock::time_point> next;
        for (const Connection& connection : m_connections) {
            if (connection.stage != Stage::Held && (!next || connection.deadline < *next)) {
                next = connection.deadline;
            }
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

    // Takes what has arrived on one connection: the request once the whole message is there (it then waits for
    // its answer); on a launch's connection its end. Drops a connection whose bytes are no message of ours, or
    // that has ended.
    void Read(int descriptor, std::vector<InstanceRequest>& arrived) {
        const auto found = Find(descriptor);
        if (found == m_connections.end()) {
            return;
        }
        std::string& bytes = found->bytes;
        for (;;) {
            // Never more than one message can reach.
            const std::size_t room = 4 + std::size_t(kMaxInstanceMessage) - bytes.size();
            char block[16384];
            const ssize_t n = room == 0 ? 0 : ::recv(descriptor, block, std::min(room, sizeof block), MSG_DONTWAIT);
            if (n > 0 && found->stage == Stage::Answering) {
                Drop(descriptor);  // nothing may come before the answer
                return;
            }
            if (n > 0) {
                bytes.append(block, std::size_t(n));
                InstanceMessage message;
                std::size_t used = 0;
                const MessageState state = DecodeMessage(bytes, message, used);
                if (state == MessageState::Incomplete) {
                    continue;
                }
                if (found->stage == Stage::Held) {
                    Ended(found);  // its end, or bytes that are no end: either way the launch is over
                    return;
                }
                if (state == MessageState::Complete && message.Kind == InstanceMessageKind::Request &&
                    used == bytes.size()) {
                    found->stage = Stage::Answering;
                    found->deadline = Clock::now() + kAnswering;
                    bytes.clear();
                    arrived.push_back(
                        InstanceRequest{found->id, std::move(message.Arguments), ProcessId(found->sender)});
                    return;
                }
                Drop(descriptor);
                return;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            // The other end has gone, or the connection failed.
            if (found->stage == Stage::Held) {
                Ended(found);
            } else {
                Drop(descriptor);
            }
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
    Connections m_connections;  // oldest first
    std::uint64_t m_lastId = 0;
    std::vector<std::uint64_t> m_ended;  // launches ended since the last TakeEnded
    bool m_paused = false;               // accepting rests until `m_resume`
    Clock::time_point m_resume;
};

}  // namespace

std::unique_ptr<SingleInstance> OpenSingleInstance(const std::string& executablePath) {
    return std::make_unique<LinuxSingleInstance>(
        RegistryKey(executablePath.empty() ? RunningExecutable() : executablePath));
}
