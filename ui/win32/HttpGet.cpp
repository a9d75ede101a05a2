#include "ui/win32/HttpGet.h"

#include <wininet.h>

#include <atomic>
#include <thread>
#include <vector>

struct THTTPGet::Transfer {
    std::string Url;
    HWND Window = nullptr;
    UINT Message = 0;
    uint32_t Request = 0;
    // The session's root handle, closed by whichever side gets it first: the worker at its end, or the UI
    // thread at the deadline, which cancels a transfer blocked in WinINet.
    std::atomic<HINTERNET> Root{nullptr};
};

namespace {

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

// Runs one GET; returns the body, or nothing on any failure.
std::optional<std::string> Fetch(THTTPGet::Transfer& transfer) {
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    char host[256] = {};
    char path[2048] = {};
    char extra[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = sizeof extra;
    if (!InternetCrackUrlA(transfer.Url.c_str(), 0, 0, &parts)) {
        return std::nullopt;
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return std::nullopt;
    }

    HINTERNET root =
        InternetOpenA(std::string(VersionRequestAgent).c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!root) {
        return std::nullopt;
    }
    HINTERNET expected = nullptr;
    if (!transfer.Root.compare_exchange_strong(expected, root)) {
        InternetCloseHandle(root);
        return std::nullopt;
    }
    DWORD timeout = THTTPGet::DeadlineMs;
    InternetSetOptionA(root, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(root, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(root, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);

    InternetHandle connection{InternetConnectA(root, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)};
    if (!connection.Handle) {
        return std::nullopt;
    }
    const std::string target = std::string(path) + extra;
    const std::string accept(VersionRequestAccept);
    const char* acceptTypes[] = {accept.c_str(), nullptr};
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) {
        flags |= INTERNET_FLAG_SECURE;
    }
    InternetHandle request{
        HttpOpenRequestA(connection.Handle, "GET", target.c_str(), "HTTP/1.0", nullptr, acceptTypes, flags, 0)};
    if (!request.Handle) {
        return std::nullopt;
    }
    // The body is taken as it is sent: no compression asked for.
    static const char headers[] = "Accept-Encoding: identity\r\n";
    if (!HttpSendRequestA(request.Handle, headers, static_cast<DWORD>(sizeof headers - 1), nullptr, 0)) {
        return std::nullopt;
    }
    DWORD headerBytes = 0;
    HttpQueryInfoA(request.Handle, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &headerBytes, nullptr);
    if (headerBytes > THTTPGet::MaxHeaders) {
        return std::nullopt;
    }

    std::string body;
    std::vector<char> block(8192);
    for (;;) {
        DWORD read = 0;
        if (!InternetReadFile(request.Handle, block.data(), static_cast<DWORD>(block.size()), &read)) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        if (body.size() + read > THTTPGet::MaxBody) {
            return std::nullopt;
        }
        body.append(block.data(), read);
    }
    if (body.empty()) {
        return std::nullopt;
    }
    return body;
}

}  // namespace

THTTPGet::THTTPGet(HWND window, UINT message, UINT_PTR timerId)
    : m_window(window), m_message(message), m_timerId(timerId) {}

THTTPGet::~THTTPGet() {
    if (m_transfer) {
        CloseRoot(m_transfer->Root);
    }
}

void THTTPGet::Start(const std::string& url) {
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

std::optional<std::string> THTTPGet::Take(WPARAM wParam, LPARAM lParam) {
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

void THTTPGet::Deadline() {
    KillTimer(m_window, m_timerId);
    if (!m_running) {
        return;
    }
    m_running = false;
    if (m_transfer) {
        CloseRoot(m_transfer->Root);
    }
}
