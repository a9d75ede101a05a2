#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/net/HttpAnswer.h"

// What a GET of the version request sends besides its target and host.
struct HttpRequestHeaders {
    std::string Agent;   // User-Agent
    std::string Accept;  // Accept
};

// The transport of one HTTP GET at a time, in the background: it moves the request's bytes and gives up at
// the request's bounds (HttpLimits), whatever the server sends. The end is told through the front end's event
// loop: on Windows the message given to PostTo is posted; on Linux EventDescriptor becomes readable. The front
// end then calls TakeAnswer.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    // Starts GET `url` and returns at once: false while a request runs or when none can start (then nothing is
    // told). The request asks every cache on the way to pass it through, and sends no cookies, credentials or
    // referrer.
    virtual bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) = 0;
    // Windows: posts `message` to the window `window` (an HWND) when the running request has ended. Ignored by
    // the other transports.
    virtual void PostTo(void* window, unsigned message) {
        (void)window;
        (void)message;
    }
    // Linux: a descriptor that becomes readable when the running request has ended (or its deadline has
    // passed), for the front end's event loop to watch; it stays the same for the transport's life. -1 where
    // the end is told otherwise.
    virtual int EventDescriptor() const { return -1; }
    // Takes the ended request's body: nothing on any failure (no connection, a bound passed, the deadline, an
    // empty body), or while the request still runs. After it, no request runs.
    virtual std::optional<std::string> TakeAnswer() = 0;
    virtual bool Running() const = 0;
};

// Opens the system's transport: http over a socket of our own through the reader; https through the system's
// TLS client (WinINet on Windows; on Linux the system's OpenSSL over the same socket and reader, loaded at the
// first https request). On Linux the environment's http_proxy, https_proxy and no_proxy are honoured.
std::unique_ptr<HttpTransport> OpenHttpTransport();
