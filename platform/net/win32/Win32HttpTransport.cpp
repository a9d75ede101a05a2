// The socket headers come before windows.h, which would otherwise bring in the old ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpAnswer.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpTransport.h"

namespace {

// How long the worker waits on the socket at a time before it looks at the clock and the cancel flag.
constexpr DWORD kSliceMs = 100;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// What the worker thread shares with the UI thread: the request, what cancels it, and its outcome.
struct Transfer {
    std::string Url;
    HttpRequestHeaders Headers;
    HttpLimits Limits;
    HWND Window = nullptr;
    UINT Message = 0;
    // Set at the deadline or when the request is given up; the worker stops reading within one wait slice.
    std::atomic<bool> Cancelled{false};
    // For an https address: the WinINet session's root handle, closed by whichever side gets it first.
    std::atomic<HINTERNET> Root{nullptr};
    std::mutex Lock;
    bool Ended = false;  // under Lock, as is Body
    std::optional<std::string> Body;

    // Ends the request with `body` (nothing: a failure) and tells the front end, once: the worker's end and the
    // deadline race for it.
    void End(std::optional<std::string> body) {
        {
            const std::lock_guard<std::mutex> hold(Lock);
            if (Ended) {
                return;
            }
            Ended = true;
            Body = std::move(body);
        }
        if (Window != nullptr) {
            PostMessageA(Window, Message, 0, 0);
        }
    }
};

// The system's proxy for `address`, as the internet settings of the user hold it; nothing for a direct
// connection. Only a proxy for http (or one for all protocols) is taken.
std::optional<std::pair<std::string, uint16_t>> ProxyFor(const HttpAddress& address) {
    DWORD size = 0;
    InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, nullptr, &size);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(size);
    if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) {
        return std::nullopt;
    }
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
    if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || info->lpszProxy == nullptr) {
        return std::nullopt;
    }
    // The bypass list: "<local>" for names without a dot, else names with "*" as a wildcard at either end.
    const std::string_view bypass = info->lpszProxyBypass != nullptr ? info->lpszProxyBypass : "";
    for (std::size_t start = 0; start < bypass.size();) {
        std::size_t end = bypass.find_first_of("; ", start);
        end = end == std::string_view::npos ? bypass.size() : end;
        const std::string_view entry = bypass.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        const bool match =
            EqualsNoCase(entry, "<local>")
                ? address.Host.find('.') == std::string::npos && address.Host.find(':') == std::string::npos
            : entry.front() == '*'
                ? address.Host.size() >= entry.size() - 1 &&
                      EqualsNoCase(std::string_view(address.Host).substr(address.Host.size() - (entry.size() - 1)),
                                   entry.substr(1))
                : EqualsNoCase(entry, address.Host);
        if (match) {
            return std::nullopt;
        }
    }
    // "host:port", or "http=host:port;https=host:port" with one proxy per protocol.
    const std::string_view list = info->lpszProxy;
    std::string_view chosen;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find_first_of("; ", start);
        end = end == std::string_view::npos ? list.size() : end;
        const std::string_view entry = list.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            chosen = chosen.empty() ? entry : chosen;
        } else if (EqualsNoCase(entry.substr(0, equals), "http")) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    if (StartsWithNoCase(chosen, "http://")) {
        chosen.remove_prefix(7);
    }
    chosen = chosen.substr(0, chosen.find('/'));
    if (chosen.empty()) {
        return std::nullopt;
    }
    const std::optional<HttpAddress> proxy = ParseHttpAddress("http://" + std::string(chosen));
    if (!proxy) {
        return std::nullopt;
    }
    return std::make_pair(proxy->Host, proxy->Port);
}

// Winsock for the life of the object.
struct WinsockSession {
    WinsockSession() { m_ok = WSAStartup(MAKEWORD(2, 2), &m_data) == 0; }
    ~WinsockSession() {
        if (m_ok) {
            WSACleanup();
        }
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool Ok() const { return m_ok; }

private:
    WSADATA m_data{};
    bool m_ok = false;
};

// One TCP connection that never waits past the request's deadline nor past a cancel.
class Connection {
public:
    Connection(ULONGLONG deadline, const std::atomic<bool>& cancelled) : m_deadline(deadline), m_cancelled(cancelled) {}
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Open(const std::string& host, uint16_t port) {
        Close();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        // NOTE: the name lookup itself cannot be given a deadline; the UI thread's own deadline ends the request
        // meanwhile, and nothing is read afterwards.
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
            return false;
        }
        bool connected = false;
        for (const addrinfo* entry = found; entry != nullptr && !connected && Alive(); entry = entry->ai_next) {
            m_socket = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
            if (m_socket == INVALID_SOCKET) {
                continue;
            }
            u_long nonBlocking = 1;
            ioctlsocket(m_socket, FIONBIO, &nonBlocking);
            if (connect(m_socket, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0) {
                connected = true;
            } else if (WSAGetLastError() == WSAEWOULDBLOCK && Wait(false)) {
                int error = 0;
                int length = sizeof error;
                connected = getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
                            error == 0;
            }
            if (!connected) {
                Close();
            }
        }
        freeaddrinfo(found);
        return connected;
    }

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            if (!Wait(false)) {
                return false;
            }
            const int n = send(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() == WSAEWOULDBLOCK) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Receives up to `size` bytes; 0 at the connection's orderly end, -1 on an error (a reset included), the
    // deadline or a cancel.
    int Receive(char* buffer, int size) {
        for (;;) {
            if (!Wait(true)) {
                return -1;
            }
            const int n = recv(m_socket, buffer, size, 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() == WSAEWOULDBLOCK) {
                    continue;
                }
                return -1;
            }
            if (n == 0 && !EndedInOrder()) {
                return -1;
            }
            return n;
        }
    }

    void Close() {
        if (m_socket != INVALID_SOCKET) {
            closesocket(m_socket);
            m_socket = INVALID_SOCKET;
        }
    }

private:
    bool Alive() const { return !m_cancelled.load() && GetTickCount64() < m_deadline; }

    // Waits until the socket can be read (or written), in slices, as long as the request is alive.
    bool Wait(bool read) {
        while (Alive()) {
            const ULONGLONG left = m_deadline - GetTickCount64();
            const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(left, kSliceMs));
            fd_set ready;
            fd_set failed;
            FD_ZERO(&ready);
            FD_ZERO(&failed);
            FD_SET(m_socket, &ready);
            FD_SET(m_socket, &failed);
            timeval timeout{static_cast<long>(slice / 1000), static_cast<long>((slice % 1000) * 1000)};
            const int n = select(0, read ? &ready : nullptr, read ? nullptr : &ready, &failed, &timeout);
            if (n == SOCKET_ERROR || FD_ISSET(m_socket, &failed)) {
                return false;
            }
            if (n > 0) {
                return true;
            }
        }
        return false;
    }

    // True when the end that recv reported is the peer's orderly close, not a reset.
    // NOTE: Wine's recv reports a reset after the last bytes as an orderly end (0), and leaves no pending error
    // on the socket; only its poll still tells the reset, as an error beside the hang-up.
    bool EndedInOrder() {
        int error = 0;
        int length = sizeof error;
        if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0) {
            return false;
        }
        WSAPOLLFD entry{m_socket, POLLRDNORM, 0};
        return WSAPoll(&entry, 1, 0) != SOCKET_ERROR && (entry.revents & POLLERR) == 0;
    }

    SOCKET m_socket = INVALID_SOCKET;
    ULONGLONG m_deadline;
    const std::atomic<bool>& m_cancelled;
};

void CloseRoot(std::atomic<HINTERNET>& root) {
    if (HINTERNET handle = root.exchange(nullptr)) {
        InternetCloseHandle(handle);
    }
}

// Runs one GET over a socket of our own and reads the answer with the portable reader: the bounds hold for
// every byte, whatever the server sends. Redirects are followed within the bound, each Location checked.
std::optional<std::string> FetchPlain(Transfer& transfer, HttpAddress address, ULONGLONG deadline) {
    const WinsockSession winsock;
    if (!winsock.Ok()) {
        return std::nullopt;
    }
    for (int redirects = 0;; ++redirects) {
        if (address.Secure) {
            return std::nullopt;  // a redirect to https: only WinINet speaks TLS here
        }
        const std::optional<std::pair<std::string, uint16_t>> proxy = ProxyFor(address);
        Connection connection(deadline, transfer.Cancelled);
        if (!connection.Open(proxy ? proxy->first : address.Host, proxy ? proxy->second : address.Port) ||
            !connection.Send(HttpGetText(address, proxy.has_value(), transfer.Headers))) {
            return std::nullopt;
        }
        HttpAnswerReader reader(transfer.Limits);
        char block[8192];
        while (reader.Current() == HttpAnswerReader::State::More) {
            const int n = connection.Receive(block, sizeof block);
            if (n < 0) {
                // A reset, the deadline or a cancel: what came so far is no whole answer.
                return std::nullopt;
            }
            if (n == 0) {
                reader.End();
            } else {
                reader.Take(std::string_view(block, static_cast<std::size_t>(n)));
            }
        }
        if (reader.Current() != HttpAnswerReader::State::Complete) {
            return std::nullopt;
        }
        if (IsRedirect(reader.Status()) && !reader.Location().empty()) {
            const std::optional<HttpAddress> next = Redirected(address, reader.Location());
            if (!next || redirects >= transfer.Limits.redirects) {
                return std::nullopt;
            }
            address = *next;
            continue;
        }
        if (reader.Body().empty()) {
            return std::nullopt;
        }
        return reader.Body();
    }
}

// Closes a WinINet handle when it goes out of scope.
struct InternetHandle {
    HINTERNET Handle = nullptr;
    ~InternetHandle() {
        if (Handle) {
            InternetCloseHandle(Handle);
        }
    }
};

// Runs one GET of an https address through WinINet, which speaks TLS, within the same bounds as far as WinINet
// lets them be kept: redirects are followed here (each Location checked, the same bound), the head's size is
// checked once WinINet has it, every byte of the body is counted, and the deadline closes the root handle.
// NOTE: WinINet reads a head of any size before it returns, and Wine's does not end a transfer at its time-outs;
// the deadline then ends the request without its answer.
std::optional<std::string> FetchSecure(Transfer& transfer, HttpAddress address) {
    HINTERNET root = InternetOpenA(transfer.Headers.Agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!root) {
        return std::nullopt;
    }
    HINTERNET expected = nullptr;
    if (!transfer.Root.compare_exchange_strong(expected, root)) {
        InternetCloseHandle(root);
        return std::nullopt;
    }
    DWORD timeout = static_cast<DWORD>(transfer.Limits.totalMs);
    InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(root, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(root, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);

    for (int redirects = 0;; ++redirects) {
        if (!address.Secure || transfer.Cancelled.load()) {
            return std::nullopt;  // never from https down to http
        }
        InternetHandle connection{
            InternetConnectA(root, address.Host.c_str(), address.Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
        if (!connection.Handle) {
            return std::nullopt;
        }
        const char* acceptTypes[] = {transfer.Headers.Accept.c_str(), nullptr};
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                            INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH |
                            INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTO_REDIRECT;
        InternetHandle request{HttpOpenRequestA(connection.Handle, "GET", address.Target.c_str(), "HTTP/1.0", nullptr,
                                                acceptTypes, flags, 0)};
        if (!request.Handle) {
            return std::nullopt;
        }
        static const char headers[] = "Accept-Encoding: identity\r\n";
        if (!HttpSendRequestA(request.Handle, headers, static_cast<DWORD>(sizeof headers - 1), nullptr, 0)) {
            return std::nullopt;
        }
        DWORD headerBytes = 0;
        HttpQueryInfoA(request.Handle, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &headerBytes, nullptr);
        if (headerBytes > transfer.Limits.headBytes) {
            return std::nullopt;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        HttpQueryInfoA(request.Handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        if (IsRedirect(static_cast<int>(status))) {
            std::vector<char> location(transfer.Limits.headBytes + 1);
            DWORD length = static_cast<DWORD>(location.size());
            if (!HttpQueryInfoA(request.Handle, HTTP_QUERY_LOCATION, location.data(), &length, nullptr)) {
                return std::nullopt;
            }
            const std::optional<HttpAddress> next = Redirected(address, std::string_view(location.data(), length));
            if (!next || redirects >= transfer.Limits.redirects) {
                return std::nullopt;
            }
            address = *next;
            continue;
        }
        std::string body;
        std::vector<char> block(8192);
        for (;;) {
            DWORD read = 0;
            if (transfer.Cancelled.load() ||
                !InternetReadFile(request.Handle, block.data(), static_cast<DWORD>(block.size()), &read)) {
                return std::nullopt;
            }
            if (read == 0) {
                break;
            }
            if (body.size() + read > transfer.Limits.bodyBytes) {
                return std::nullopt;
            }
            body.append(block.data(), read);
        }
        if (body.empty()) {
            return std::nullopt;
        }
        return body;
    }
}

std::optional<std::string> Fetch(Transfer& transfer) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(transfer.Limits.totalMs);
    const std::optional<HttpAddress> address = ParseHttpAddress(transfer.Url);
    if (!address) {
        return std::nullopt;
    }
    return address->Secure ? FetchSecure(transfer, *address) : FetchPlain(transfer, *address, deadline);
}

// The version request's transport: one GET on a worker thread. At the deadline a timer of the thread pool
// gives the request up (its root handle closed, the worker told to stop), so a late answer is dropped.
class Win32HttpTransport final : public HttpTransport {
public:
    ~Win32HttpTransport() override { GiveUp(); }

    void PostTo(void* window, unsigned message) override {
        m_window = static_cast<HWND>(window);
        m_message = message;
    }

    bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) override {
        if (m_transfer) {
            return false;
        }
        auto transfer = std::make_shared<Transfer>();
        transfer->Url = url;
        transfer->Headers = headers;
        transfer->Limits = limits;
        transfer->Window = m_window;
        transfer->Message = m_message;
        try {
            std::thread([transfer] {
                std::optional<std::string> body;
                try {
                    body = Fetch(*transfer);
                } catch (...) {
                    body.reset();
                }
                CloseRoot(transfer->Root);
                transfer->End(std::move(body));
            }).detach();
        } catch (const std::system_error&) {
            return false;  // no thread: no request
        }
        m_transfer = std::move(transfer);
        if (!CreateTimerQueueTimer(&m_timer, nullptr, Deadline, m_transfer.get(), static_cast<DWORD>(limits.totalMs), 0,
                                   WT_EXECUTEONLYONCE)) {
            m_timer = nullptr;
        }
        return true;
    }

    std::optional<std::string> TakeAnswer() override {
        if (!m_transfer) {
            return std::nullopt;
        }
        {
            const std::lock_guard<std::mutex> hold(m_transfer->Lock);
            if (!m_transfer->Ended) {
                return std::nullopt;  // the notice of a request given up before
            }
        }
        std::optional<std::string> body = std::move(m_transfer->Body);
        GiveUp();
        return body;
    }

    bool Running() const override { return m_transfer != nullptr; }

private:
    static void CALLBACK Deadline(void* context, BOOLEAN) {
        auto* transfer = static_cast<Transfer*>(context);
        transfer->Cancelled = true;
        CloseRoot(transfer->Root);
        transfer->End(std::nullopt);
    }

    // Lets the running request go: the worker stops at its next look, and its answer is dropped.
    void GiveUp() {
        if (m_timer != nullptr) {
            // Waits for a deadline under way, which uses the transfer.
            DeleteTimerQueueTimer(nullptr, m_timer, INVALID_HANDLE_VALUE);
            m_timer = nullptr;
        }
        if (m_transfer) {
            m_transfer->Cancelled = true;
            CloseRoot(m_transfer->Root);
            m_transfer.reset();
        }
    }

    HWND m_window = nullptr;
    UINT m_message = 0;
    std::shared_ptr<Transfer> m_transfer;
    HANDLE m_timer = nullptr;
};

}  // namespace

std::unique_ptr<HttpTransport> OpenHttpTransport() {
    return std::make_unique<Win32HttpTransport>();
}
