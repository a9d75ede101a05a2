#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A TLS client session over a connected, non-blocking TCP socket, through the system's OpenSSL (libssl.so.3),
// which is loaded at the first session and kept for the life of the process. The peer must show a certificate
// that the system's trust store verifies for the host name (or IP address) asked for; TLS 1.2 at least.
// Each call does what the socket allows now and tells what it waits for; the caller polls the socket.
class TlsClient {
public:
    enum class Io {
        Done,       // the step is complete (for Read: some bytes were read)
        WantRead,   // poll the socket for reading, then call again
        WantWrite,  // poll the socket for writing, then call again
        Closed,     // the peer ended the session in order (its close_notify)
        Failed,     // anything else: a certificate that does not verify, a reset, a TLS error, an end cut short
    };

    // Starts a session over `fd` for `host` (a name, sent as SNI and checked against the certificate, or an IP
    // address, checked alone). Nothing when no libssl can be loaded (told once on stderr) or the session
    // cannot be set up.
    static std::unique_ptr<TlsClient> Open(int fd, const std::string& host);

    virtual ~TlsClient() = default;
    // Runs the handshake on; Done once the peer is verified.
    virtual Io Handshake() = 0;
    // Writes up to `size` bytes; `done` tells how many were written.
    virtual Io Write(const char* bytes, std::size_t size, std::size_t& done) = 0;
    // Reads up to `size` bytes; `done` tells how many were read.
    virtual Io Read(char* bytes, std::size_t size, std::size_t& done) = 0;
};
