#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpAnswer.h"
#include "platform/net/HttpProxy.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpTransport.h"
#include "platform/net/linux/TlsClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

std::optional<std::string> Variable(const char* lower, const char* upper) {
    if (const char* value = std::getenv(lower)) {
        return std::string(value);
    }
    if (const char* value = std::getenv(upper)) {
        return std::string(value);
    }
    return std::nullopt;
}

// The proxy settings of the program's environment, as the desktop session gave them.
ProxySettings EnvironmentProxies() {
    return ProxySettings{Variable("http_proxy", "HTTP_PROXY"), Variable("https_proxy", "HTTPS_PROXY"),
                         Variable("no_proxy", "NO_PROXY")};
}

// What the worker thread shares with the UI thread: the request, what cancels it, and its outcome.
struct Transfer {
    std::string Url;
    HttpRequestHeaders Headers;
    HttpLimits Limits;
    ProxySettings Proxies;
    Clock::time_point Deadline;
    // Written when the request is given up: every wait of the worker ends at once.
    Descriptor Cancel{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    // Written by the worker at the request's end; the transport's event descriptor watches it.
    Descriptor Done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex Lock;
    bool Ended = false;  // under Lock, as is Body
    std::optional<std::string> Body;

    void End(std::optional<std::string> body) {
        {
            const std::lock_guard<std::mutex> hold(Lock);
            Ended = true;
            Body = std::move(body);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(Done.Get(), &one, sizeof one);
    }
};

// One TCP connection of the worker (and the TLS session over it): every wait ends at the given time or at the
// transfer's cancel, and each byte is sent once.
class Connection {
public:
    explicit Connection(const Transfer& transfer) : m_transfer(transfer) {}

    // Connects to `host` at `port`, trying each address the name has in turn until one answers.
    bool Open(const std::string& host, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        // NOTE: a name lookup cannot be given a deadline; the transport's own deadline ends the request
        // meanwhile, and nothing is sent or read afterwards.
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
            return false;
        }
        bool connected = false;
        for (const addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
            m_socket.Reset(
                ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol));
            if (m_socket.Get() < 0) {
                continue;
            }
            if (::connect(m_socket.Get(), entry->ai_addr, entry->ai_addrlen) == 0) {
                connected = true;
            } else if (errno == EINPROGRESS && Wait(POLLOUT, m_transfer.Deadline)) {
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            if (!connected) {
                m_socket.Reset();
                if (Over(m_transfer.Deadline)) {
                    break;
                }
            }
        }
        ::freeaddrinfo(found);
        return connected;
    }

    // Runs the TLS handshake for `host` over the open connection; from here on, bytes go through TLS.
    bool StartTls(const std::string& host) {
        m_tls = TlsClient::Open(m_socket.Get(), host);
        if (!m_tls) {
            return false;
        }
        for (;;) {
            switch (m_tls->Handshake()) {
                case TlsClient::Io::Done:
                    return true;
                case TlsClient::Io::WantRead:
                    if (!Wait(POLLIN, m_transfer.Deadline)) {
                        return false;
                    }
                    break;
                case TlsClient::Io::WantWrite:
                    if (!Wait(POLLOUT, m_transfer.Deadline)) {
                        return false;
                    }
                    break;
                default:
                    return false;
            }
        }
    }

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t done = 0;
            if (m_tls) {
                const TlsClient::Io io = m_tls->Write(bytes.data(), bytes.size(), done);
                if (io == TlsClient::Io::WantRead || io == TlsClient::Io::WantWrite) {
                    if (!Wait(io == TlsClient::Io::WantRead ? POLLIN : POLLOUT, m_transfer.Deadline)) {
                        return false;
                    }
                    continue;
                }
                if (io != TlsClient::Io::Done) {
                    return false;
                }
            } else {
                const ssize_t n = ::send(m_socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0) {
                    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, m_transfer.Deadline)) {
                        continue;
                    }
                    if (errno == EINTR) {
                        continue;
                    }
                    return false;
                }
                done = static_cast<std::size_t>(n);
            }
            bytes.remove_prefix(done);
        }
        return true;
    }

    // Receives up to `size` bytes, waiting until `until` at the most: the count, 0 at the connection's orderly
    // end, -1 on anything else (a reset, a TLS error, the time, a cancel).
    long Receive(char* buffer, std::size_t size, Clock::time_point until) {
        for (;;) {
            if (m_tls) {
                std::size_t done = 0;
                switch (m_tls->Read(buffer, size, done)) {
                    case TlsClient::Io::Done:
                        return static_cast<long>(done);
                    case TlsClient::Io::Closed:
                        return 0;
                    case TlsClient::Io::WantRead:
                        if (!Wait(POLLIN, until)) {
                            return -1;
                        }
                        continue;
                    case TlsClient::Io::WantWrite:
                        if (!Wait(POLLOUT, until)) {
                            return -1;
                        }
                        continue;
                    case TlsClient::Io::Failed:
                        return -1;
                }
                return -1;
            }
            const ssize_t n = ::recv(m_socket.Get(), buffer, size, 0);
            if (n >= 0) {
                return static_cast<long>(n);
            }
            if (errno == EINTR) {
                continue;
            }
            // ECONNRESET above all: a reset is a failure, never the end of a body.
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !Wait(POLLIN, until)) {
                return -1;
            }
        }
    }

private:
    static bool Over(Clock::time_point until) { return Clock::now() >= until; }

    // Waits until the socket is ready for `events`, the transfer is cancelled, or `until` has come.
    bool Wait(short events, Clock::time_point until) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd watched[2] = {{m_socket.Get(), events, 0}, {m_transfer.Cancel.Get(), POLLIN, 0}};
            const int n = ::poll(watched, 2, static_cast<int>(std::min<long long>(left, 60 * 1000)));
            if (n < 0 && errno != EINTR) {
                return false;
            }
            if (watched[1].revents != 0) {
                return false;
            }
            // An error or a hang-up is ready too: the next call tells which.
            if (watched[0].revents != 0) {
                return true;
            }
        }
    }

    const Transfer& m_transfer;
    Descriptor m_socket;
    std::unique_ptr<TlsClient> m_tls;
};

enum class Read { Complete, Failed };

// Reads one answer through `reader` until it is complete or fails; the head must be whole by `headBy`. With
// `tunnel` it is a proxy's answer to CONNECT, after which nothing may come before our own handshake.
Read ReadAnswer(Connection& connection, HttpAnswerReader& reader, bool tunnel, Clock::time_point headBy,
                Clock::time_point deadline) {
    char block[8192];
    while (reader.Current() == HttpAnswerReader::State::More) {
        const long n = connection.Receive(block, sizeof block, reader.HeadComplete() ? deadline : headBy);
        if (n < 0) {
            return Read::Failed;  // a reset, a time or a cancel: what came so far is no whole answer
        }
        if (n == 0) {
            reader.End();
        } else {
            const std::size_t before = reader.Received();
            reader.Take(std::string_view(block, static_cast<std::size_t>(n)));
            // A tunnel's answer is the head alone: a proxy that sends more before the handshake is no proxy.
            if (tunnel && reader.Current() == HttpAnswerReader::State::Complete &&
                reader.Received() - before != static_cast<std::size_t>(n)) {
                return Read::Failed;
            }
        }
    }
    return reader.Current() == HttpAnswerReader::State::Complete ? Read::Complete : Read::Failed;
}

// Asks the proxy on `connection` for a tunnel to `address`.
bool Tunnel(Connection& connection, const HttpAddress& address, const Transfer& transfer) {
    if (!connection.Send(HttpConnectText(address, transfer.Headers))) {
        return false;
    }
    HttpAnswerReader reader(transfer.Limits, HttpAnswerReader::Framing::HeadOnly);
    const Clock::time_point headBy =
        std::min(transfer.Deadline, Clock::now() + std::chrono::milliseconds(transfer.Limits.headMs));
    return ReadAnswer(connection, reader, true, headBy, transfer.Deadline) == Read::Complete &&
           reader.Status() >= 200 && reader.Status() <= 299;
}

// Runs the GET over sockets of our own, one request per hop, and reads each answer with the portable reader:
// the bounds hold for every byte, whatever the server sends. Redirects are followed within the bound, each
// Location checked, never from https down to http.
std::optional<std::string> Fetch(const Transfer& transfer) {
    std::optional<HttpAddress> address = ParseHttpAddress(transfer.Url);
    if (!address || !SafeHeaderValue(transfer.Headers.Agent) || !SafeHeaderValue(transfer.Headers.Accept)) {
        return std::nullopt;
    }
    for (int redirects = 0;; ++redirects) {
        const ProxyRoute route = ChooseProxyRoute(*address, transfer.Proxies);
        if (route.Route == ProxyRoute::Kind::Unusable) {
            return std::nullopt;
        }
        const bool proxied = route.Route == ProxyRoute::Kind::Proxy;
        Connection connection(transfer);
        if (!connection.Open(proxied ? route.Host : address->Host, proxied ? route.Port : address->Port)) {
            return std::nullopt;
        }
        if (address->Secure &&
            ((proxied && !Tunnel(connection, *address, transfer)) || !connection.StartTls(address->Host))) {
            return std::nullopt;
        }
        if (!connection.Send(HttpGetText(*address, proxied && !address->Secure, transfer.Headers))) {
            return std::nullopt;
        }
        HttpAnswerReader reader(transfer.Limits);
        const Clock::time_point headBy =
            std::min(transfer.Deadline, Clock::now() + std::chrono::milliseconds(transfer.Limits.headMs));
        if (ReadAnswer(connection, reader, false, headBy, transfer.Deadline) != Read::Complete) {
            return std::nullopt;
        }
        if (IsRedirect(reader.Status()) && !reader.Location().empty()) {
            const std::optional<HttpAddress> next = Redirected(*address, reader.Location());
            if (!next || redirects >= transfer.Limits.redirects || (address->Secure && !next->Secure)) {
                return std::nullopt;
            }
            address = next;
            continue;
        }
        if (reader.Body().empty()) {
            return std::nullopt;
        }
        return reader.Body();
    }
}

// The version request's transport on Linux: one GET on a worker thread. The front end watches one epoll
// descriptor that holds the request's end and a timer at its deadline; at the deadline the request is given
// up (the worker cancelled, its late answer dropped), whatever the worker is waiting for.
class LinuxHttpTransport final : public HttpTransport {
public:
    LinuxHttpTransport() {
        if (m_events.Get() >= 0 && m_deadline.Get() >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = m_deadline.Get();
            ::epoll_ctl(m_events.Get(), EPOLL_CTL_ADD, m_deadline.Get(), &event);
        }
    }
    ~LinuxHttpTransport() override { GiveUp(); }
    LinuxHttpTransport(const LinuxHttpTransport&) = delete;
    LinuxHttpTransport& operator=(const LinuxHttpTransport&) = delete;

    bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) override {
        if (m_transfer || m_events.Get() < 0 || m_deadline.Get() < 0) {
            return false;
        }
        auto transfer = std::make_shared<Transfer>();
        if (transfer->Cancel.Get() < 0 || transfer->Done.Get() < 0) {
            return false;
        }
        transfer->Url = url;
        transfer->Headers = headers;
        transfer->Limits = limits;
        transfer->Proxies = EnvironmentProxies();
        transfer->Deadline = Clock::now() + std::chrono::milliseconds(std::max(limits.totalMs, 0));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = transfer->Done.Get();
        if (::epoll_ctl(m_events.Get(), EPOLL_CTL_ADD, transfer->Done.Get(), &event) != 0) {
            return false;
        }
        try {
            std::thread([transfer] {
                // NOTE: OpenSSL writes to the socket with write(), which raises SIGPIPE once the peer has gone
                // and would end the program; blocked in this thread, the signal only makes the write fail.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                std::optional<std::string> body;
                try {
                    body = Fetch(*transfer);
                } catch (...) {
                    body.reset();
                }
                transfer->End(std::move(body));
            }).detach();
        } catch (const std::system_error&) {
            ::epoll_ctl(m_events.Get(), EPOLL_CTL_DEL, transfer->Done.Get(), nullptr);
            return false;  // no thread: no request
        }
        m_transfer = std::move(transfer);
        const long long ms = std::max(limits.totalMs, 1);
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        at.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000 * 1000);
        ::timerfd_settime(m_deadline.Get(), 0, &at, nullptr);
        return true;
    }

    std::optional<std::string> TakeAnswer() override {
        if (!m_transfer) {
            return std::nullopt;
        }
        std::optional<std::string> body;
        {
            const std::lock_guard<std::mutex> hold(m_transfer->Lock);
            if (m_transfer->Ended) {
                body = std::move(m_transfer->Body);
            } else if (!DeadlinePassed()) {
                return std::nullopt;  // still running
            }
        }
        GiveUp();
        return body;
    }

    bool Running() const override { return m_transfer != nullptr; }

    int EventDescriptor() const override { return m_events.Get(); }

private:
    bool DeadlinePassed() const {
        std::uint64_t expirations = 0;
        return ::read(m_deadline.Get(), &expirations, sizeof expirations) == sizeof expirations && expirations > 0;
    }

    // Lets the running request go: the worker's waits end at once, and its answer is dropped.
    void GiveUp() {
        const itimerspec off{};
        ::timerfd_settime(m_deadline.Get(), 0, &off, nullptr);
        DeadlinePassed();  // drains an expiry not yet read
        if (m_transfer) {
            ::epoll_ctl(m_events.Get(), EPOLL_CTL_DEL, m_transfer->Done.Get(), nullptr);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_transfer->Cancel.Get(), &one, sizeof one);
            m_transfer.reset();
        }
    }

    Descriptor m_events{::epoll_create1(EPOLL_CLOEXEC)};
    Descriptor m_deadline{::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)};
    std::shared_ptr<Transfer> m_transfer;
};

}  // namespace

std::unique_ptr<HttpTransport> OpenHttpTransport() {
    return std::make_unique<LinuxHttpTransport>();
}
