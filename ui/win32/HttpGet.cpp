// The socket headers come before windows.h, which would otherwise bring in the old ones.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ui/win32/HttpGet.h"

#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <string_view>
#include <thread>
#include <vector>

struct VersionRequest::Transfer {
    std::string Url;
    HWND Window = nullptr;
    UINT Message = 0;
    uint32_t Request = 0;
    // Set by the UI thread when it gives the request up; the worker stops reading within one wait slice.
    std::atomic<bool> Cancelled{false};
    // For an https address: the WinINet session's root handle, closed by whichever side gets it first.
    std::atomic<HINTERNET> Root{nullptr};
};

namespace {

// How long the worker waits on the socket at a time before it looks at the clock and the cancel flag.
constexpr DWORD kSliceMs = 100;
// The most redirects followed within the one deadline.
constexpr int kMaxRedirects = 5;
// The longest line of a chunked body's framing (a size with its extensions).
constexpr std::size_t kMaxChunkLine = 1024;

// The parts of an http address.
struct Address {
    std::string Host;  // without the brackets of an IPv6 literal
    uint16_t Port = 80;
    std::string Target;  // path and query, starting with "/"
    bool Bracketed = false;
    bool Secure = false;

    std::string HostHeader() const {
        std::string host = Bracketed ? "[" + Host + "]" : Host;
        if (Port != (Secure ? 443 : 80)) {
            host += ":" + std::to_string(Port);
        }
        return host;
    }
    std::string Absolute() const { return std::string(Secure ? "https://" : "http://") + HostHeader() + Target; }
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Parses "http://[user@]host[:port][/path][?query][#fragment]" (also https); the user part and the fragment
// are dropped, as nothing of them is sent.
std::optional<Address> ParseAddress(std::string_view url) {
    Address address;
    if (StartsWithNoCase(url, "http://")) {
        url.remove_prefix(7);
    } else if (StartsWithNoCase(url, "https://")) {
        url.remove_prefix(8);
        address.Secure = true;
        address.Port = 443;
    } else {
        return std::nullopt;
    }
    url = url.substr(0, url.find('#'));
    const std::size_t pathStart = url.find_first_of("/?");
    std::string_view authority = url.substr(0, pathStart);
    address.Target = pathStart == std::string_view::npos ? "/" : std::string(url.substr(pathStart));
    if (address.Target.front() == '?') {
        address.Target.insert(0, 1, '/');
    }
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        address.Host = authority.substr(1, close - 1);
        address.Bracketed = true;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return std::nullopt;
        }
        port = rest.empty() ? rest : rest.substr(1);
    } else {
        const std::size_t colon = authority.rfind(':');
        address.Host = authority.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    if (!port.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        address.Port = static_cast<uint16_t>(value);
    }
    if (address.Host.empty() || address.Host.find_first_of(" \t\r\n/\\") != std::string::npos) {
        return std::nullopt;
    }
    return address;
}

// Resolves a redirect's Location against the address that gave it.
std::optional<Address> Redirected(const Address& from, std::string_view location) {
    location = Trim(location);
    if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://")) {
        return ParseAddress(location);
    }
    if (location.starts_with("//")) {
        return ParseAddress(std::string(from.Secure ? "https:" : "http:") + std::string(location));
    }
    Address next = from;
    if (location.starts_with('/')) {
        next.Target = location;
    } else {
        const std::string_view path = std::string_view(from.Target).substr(0, from.Target.find('?'));
        next.Target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
    }
    next.Target = next.Target.substr(0, next.Target.find('#'));
    if (next.Target.find_first_of(" \r\n") != std::string::npos) {
        return std::nullopt;
    }
    return next;
}

// The system's proxy for `address`, as the internet settings of the user hold it; nothing for a direct
// connection. Only a proxy for http (or one for all protocols) is taken.
std::optional<std::pair<std::string, uint16_t>> ProxyFor(const Address& address) {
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
    const std::optional<Address> proxy = ParseAddress("http://" + std::string(chosen));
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

    // Receives up to `size` bytes; 0 at the connection's orderly end, -1 on an error, the deadline or a cancel.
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

    SOCKET m_socket = INVALID_SOCKET;
    ULONGLONG m_deadline;
    const std::atomic<bool>& m_cancelled;
};

// What has arrived of one answer, read as far as needed and no further than its bound.
class Reader {
public:
    Reader(Connection& connection, std::size_t budget) : m_connection(connection), m_budget(budget) {}

    // Reads through the next "\r\n" (or "\n") and returns the line without it; nothing once `limit` bytes are
    // passed without a line end, or the connection ends first.
    std::optional<std::string> Line(std::size_t limit) {
        for (;;) {
            const std::size_t end = m_buffer.find('\n', m_position);
            if (end != std::string::npos) {
                if (end - m_position > limit) {
                    return std::nullopt;
                }
                std::string line = m_buffer.substr(m_position, end - m_position);
                m_position = end + 1;
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return line;
            }
            if (m_buffer.size() - m_position > limit || Fill() <= 0) {
                return std::nullopt;
            }
        }
    }

    // Appends exactly `count` bytes to `out`.
    bool Take(std::size_t count, std::string& out) {
        while (m_buffer.size() - m_position < count) {
            if (Fill() <= 0) {
                return false;
            }
        }
        out.append(m_buffer, m_position, count);
        m_position += count;
        return true;
    }

    // Appends everything up to the connection's end to `out`; false when that is more than `limit` bytes.
    bool Rest(std::size_t limit, std::string& out) {
        for (;;) {
            if (m_buffer.size() - m_position > limit - out.size()) {
                return false;
            }
            const int n = Fill();
            if (n < 0) {
                return false;
            }
            if (n == 0) {
                out.append(m_buffer, m_position, std::string::npos);
                m_position = m_buffer.size();
                return true;
            }
        }
    }

private:
    // Reads what the socket has into the buffer: the count, 0 at the end, -1 on a failure or past the budget.
    int Fill() {
        char block[8192];
        const int n = m_connection.Receive(block, sizeof block);
        if (n <= 0) {
            return n;
        }
        if (static_cast<std::size_t>(n) > m_budget) {
            return -1;
        }
        m_budget -= static_cast<std::size_t>(n);
        m_buffer.erase(0, m_position);
        m_position = 0;
        m_buffer.append(block, static_cast<std::size_t>(n));
        return n;
    }

    Connection& m_connection;
    std::size_t m_budget;
    std::string m_buffer;
    std::size_t m_position = 0;
};

// The answer's head as far as the body needs it.
struct Head {
    int Status = 0;
    std::optional<std::size_t> Length;  // nothing when no length is declared
    bool Chunked = false;
    bool Encoded = false;  // a content encoding other than identity
    std::string Location;
};

// Reads the head of one answer within the head's bound, passing over interim (1xx) answers.
std::optional<Head> ReadHead(Reader& reader) {
    std::size_t left = VersionRequest::MaxHeaders;
    const auto line = [&]() -> std::optional<std::string> {
        std::optional<std::string> text = reader.Line(left);
        if (text) {
            left -= std::min(left, text->size() + 2);
        }
        return text;
    };
    for (;;) {
        Head head;
        const std::optional<std::string> status = line();
        // "HTTP/1.x NNN ..."
        if (!status || !status->starts_with("HTTP/") || status->size() < 12 || (*status)[8] != ' ') {
            return std::nullopt;
        }
        const std::string_view code = std::string_view(*status).substr(9, 3);
        if (std::from_chars(code.data(), code.data() + 3, head.Status).ptr != code.data() + 3) {
            return std::nullopt;
        }
        for (;;) {
            const std::optional<std::string> field = line();
            if (!field) {
                return std::nullopt;
            }
            if (field->empty()) {
                break;
            }
            const std::size_t colon = field->find(':');
            if (colon == std::string::npos) {
                continue;
            }
            const std::string_view name = Trim(std::string_view(*field).substr(0, colon));
            const std::string_view value = Trim(std::string_view(*field).substr(colon + 1));
            if (EqualsNoCase(name, "Content-Length")) {
                std::size_t length = 0;
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
                // A length too large to hold is as much too large as any beyond the bound.
                head.Length = error == std::errc() && end == value.data() + value.size() ? length : SIZE_MAX;
            } else if (EqualsNoCase(name, "Transfer-Encoding")) {
                head.Chunked = !EqualsNoCase(value, "identity");
            } else if (EqualsNoCase(name, "Content-Encoding")) {
                head.Encoded = !value.empty() && !EqualsNoCase(value, "identity");
            } else if (EqualsNoCase(name, "Location")) {
                head.Location = value;
            }
        }
        if (head.Status >= 200 || head.Status < 100) {
            return head;
        }
    }
}

// Reads a chunked body into `body`, within the body's bound.
bool ReadChunked(Reader& reader, std::string& body) {
    for (;;) {
        const std::optional<std::string> line = reader.Line(kMaxChunkLine);
        if (!line) {
            return false;
        }
        const std::string_view size = Trim(std::string_view(*line).substr(0, line->find(';')));
        std::size_t count = 0;
        const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), count, 16);
        if (size.empty() || error != std::errc() || end != size.data() + size.size()) {
            return false;
        }
        if (count == 0) {
            break;
        }
        if (count > VersionRequest::MaxBody - body.size()) {
            return false;
        }
        if (!reader.Take(count, body)) {
            return false;
        }
        const std::optional<std::string> chunkEnd = reader.Line(1);
        if (!chunkEnd || !chunkEnd->empty()) {
            return false;
        }
    }
    // The trailer: header lines up to an empty one, within the head's bound.
    std::size_t left = VersionRequest::MaxHeaders;
    for (;;) {
        const std::optional<std::string> line = reader.Line(left);
        if (!line) {
            return false;
        }
        if (line->empty()) {
            return true;
        }
        left -= std::min(left, line->size() + 2);
    }
}

// Runs one GET over a socket of our own: the limits hold for every byte, whatever the server sends.
std::optional<std::string> FetchPlain(VersionRequest::Transfer& transfer, Address address, ULONGLONG deadline) {
    const WinsockSession winsock;
    if (!winsock.Ok()) {
        return std::nullopt;
    }
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        if (address.Secure) {
            return std::nullopt;  // a redirect to https: only the WinINet path speaks TLS
        }
        const std::optional<std::pair<std::string, uint16_t>> proxy = ProxyFor(address);
        Connection connection(deadline, transfer.Cancelled);
        if (!connection.Open(proxy ? proxy->first : address.Host, proxy ? proxy->second : address.Port)) {
            return std::nullopt;
        }
        // The request as the system's internet functions send it; the body is taken as it is sent, so no
        // compression is asked for.
        const std::string request = "GET " + (proxy ? address.Absolute() : address.Target) +
                                    " HTTP/1.0\r\n"
                                    "Accept: */*\r\n"
                                    "Host: " +
                                    address.HostHeader() +
                                    "\r\n"
                                    "User-Agent: Vantrel\r\n"
                                    "Pragma: no-cache\r\n"
                                    "Accept-Encoding: identity\r\n"
                                    "\r\n";
        if (!connection.Send(request)) {
            return std::nullopt;
        }
        // The framing of a chunked body may add to it; nothing that large is an answer we take.
        Reader reader(connection, VersionRequest::MaxHeaders * 2 + VersionRequest::MaxBody * 8);
        const std::optional<Head> head = ReadHead(reader);
        if (!head || head->Encoded) {
            return std::nullopt;
        }
        const bool redirect = head->Status == 301 || head->Status == 302 || head->Status == 303 ||
                              head->Status == 307 || head->Status == 308;
        if (redirect && !head->Location.empty()) {
            const std::optional<Address> next = Redirected(address, head->Location);
            if (!next) {
                return std::nullopt;
            }
            address = *next;
            continue;
        }
        std::string body;
        if (head->Status == 204 || head->Status == 304) {
            return std::nullopt;  // no body
        }
        if (head->Chunked) {
            if (!ReadChunked(reader, body)) {
                return std::nullopt;
            }
        } else if (head->Length) {
            if (*head->Length > VersionRequest::MaxBody || !reader.Take(*head->Length, body)) {
                return std::nullopt;
            }
        } else if (!reader.Rest(VersionRequest::MaxBody, body)) {
            return std::nullopt;
        }
        if (body.empty()) {
            return std::nullopt;
        }
        return body;
    }
    return std::nullopt;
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

void CloseRoot(std::atomic<HINTERNET>& root) {
    if (HINTERNET handle = root.exchange(nullptr)) {
        InternetCloseHandle(handle);
    }
}

// Runs one GET of an https address through WinINet, which speaks TLS; returns the body, or nothing on any
// failure.
std::optional<std::string> FetchSecure(VersionRequest::Transfer& transfer, const Address& address) {
    HINTERNET root = InternetOpenA("Vantrel", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!root) {
        return std::nullopt;
    }
    HINTERNET expected = nullptr;
    if (!transfer.Root.compare_exchange_strong(expected, root)) {
        InternetCloseHandle(root);
        return std::nullopt;
    }
    DWORD timeout = VersionRequest::DeadlineMs;
    InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(root, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(root, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);

    InternetHandle connection{
        InternetConnectA(root, address.Host.c_str(), address.Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
    if (!connection.Handle) {
        return std::nullopt;
    }
    const char* acceptTypes[] = {"*/*", nullptr};
    const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                        INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_SECURE;
    InternetHandle request{
        HttpOpenRequestA(connection.Handle, "GET", address.Target.c_str(), "HTTP/1.0", nullptr, acceptTypes, flags, 0)};
    if (!request.Handle) {
        return std::nullopt;
    }
    static const char headers[] = "Accept-Encoding: identity\r\n";
    if (!HttpSendRequestA(request.Handle, headers, static_cast<DWORD>(sizeof headers - 1), nullptr, 0)) {
        return std::nullopt;
    }
    DWORD headerBytes = 0;
    HttpQueryInfoA(request.Handle, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &headerBytes, nullptr);
    if (headerBytes > VersionRequest::MaxHeaders) {
        return std::nullopt;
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
        if (body.size() + read > VersionRequest::MaxBody) {
            return std::nullopt;
        }
        body.append(block.data(), read);
    }
    if (body.empty()) {
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> Fetch(VersionRequest::Transfer& transfer) {
    const ULONGLONG deadline = GetTickCount64() + VersionRequest::DeadlineMs;
    const std::optional<Address> address = ParseAddress(transfer.Url);
    if (!address) {
        return std::nullopt;
    }
    return address->Secure ? FetchSecure(transfer, *address) : FetchPlain(transfer, *address, deadline);
}

}  // namespace

VersionRequest::VersionRequest(HWND window, UINT message, UINT_PTR timerId)
    : m_window(window), m_message(message), m_timerId(timerId) {}

VersionRequest::~VersionRequest() {
    if (m_transfer) {
        m_transfer->Cancelled = true;
        CloseRoot(m_transfer->Root);
    }
}

void VersionRequest::Start(const std::string& url) {
    if (m_running) {
        return;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->Url = url;
    transfer->Window = m_window;
    transfer->Message = m_message;
    transfer->Request = ++m_request;
    try {
        std::thread([transfer] {
            std::optional<std::string> body;
            try {
                body = Fetch(*transfer);
            } catch (...) {
                body.reset();
            }
            CloseRoot(transfer->Root);
            // A failure is posted too, without a body, so that the request counts as ended.
            auto* answer = body ? new std::string(std::move(*body)) : nullptr;
            if (!PostMessageA(transfer->Window, transfer->Message, transfer->Request,
                              reinterpret_cast<LPARAM>(answer))) {
                delete answer;
            }
        }).detach();
    } catch (const std::system_error&) {
        return;  // no thread: no answer
    }
    m_transfer = std::move(transfer);
    m_running = true;
    SetTimer(m_window, m_timerId, DeadlineMs, nullptr);
}

std::optional<std::string> VersionRequest::Take(WPARAM wParam, LPARAM lParam) {
    std::unique_ptr<std::string> answer(reinterpret_cast<std::string*>(lParam));
    if (!m_running || static_cast<uint32_t>(wParam) != m_request) {
        return std::nullopt;
    }
    m_running = false;
    KillTimer(m_window, m_timerId);
    if (!answer) {
        return std::nullopt;
    }
    return std::move(*answer);
}

void VersionRequest::Deadline() {
    KillTimer(m_window, m_timerId);
    if (!m_running) {
        return;
    }
    m_running = false;
    if (m_transfer) {
        m_transfer->Cancelled = true;
        CloseRoot(m_transfer->Root);
    }
}
