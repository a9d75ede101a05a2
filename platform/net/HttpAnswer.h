#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The bounds of one HTTP request, the same for every transport. An answer that passes one counts as none.
struct HttpLimits {
    std::size_t headBytes = 16 * 1024;  // the status line and header lines of one answer (interim ones included)
    std::size_t bodyBytes = 64 * 1024;  // the body as received (no content encoding is asked for or taken)
    // What a chunked body's framing (size lines, extensions, trailers) may add; with the head and the body, the
    // most bytes one answer may take from its connection.
    std::size_t framingBytes = 16 * 1024;
    int redirects = 5;        // redirects followed; one more is a failure
    int totalMs = 30 * 1000;  // the whole request, redirects included
    // From each request sent (the first or a redirected one) until its answer's head is whole.
    // NOTE: the Windows transport does not keep this one yet: there a slow head ends at totalMs.
    int headMs = 10 * 1000;
};

// Reads one HTTP/1.x answer from the bytes of its connection, as they come, within `limits`: the status line
// (interim 1xx answers passed over), the header lines, and a body that is chunked, of a declared length, or runs
// to the connection's orderly end. Every byte taken counts against the bounds, framing included; nothing is
// kept beyond them. Plain data in and out: transports feed it, the fuzzer too.
class HttpAnswerReader {
public:
    enum class State {
        More,      // the answer is not complete: more bytes, or the connection's end, must come
        Complete,  // the answer is whole: Status, Location and Body tell it
        Failed,    // the bytes are no answer we take (malformed, past a bound, cut short)
    };

    enum class Framing {
        Answer,    // an answer to a GET: its head, then its body
        HeadOnly,  // a proxy's answer to CONNECT: complete at the end of its head; what follows is the tunnel's
    };

    explicit HttpAnswerReader(const HttpLimits& limits, Framing framing = Framing::Answer)
        : m_limits(limits), m_framing(framing) {}

    // Takes the next bytes of the connection. Bytes after a complete answer are ignored.
    State Take(std::string_view bytes);
    // Tells that the connection has ended in order (a FIN): it completes a body that runs to the end, and
    // fails anything else that is not complete. A reset or any other failure of the connection is no end:
    // the transport gives up the answer.
    State End();

    State Current() const { return m_state; }
    // The answer's status code; 0 before its status line has been read.
    int Status() const { return m_status; }
    // The Location header's value, trimmed; empty when there is none.
    const std::string& Location() const { return m_location; }
    // The body received so far; the whole body once Complete.
    const std::string& Body() const { return m_body; }
    // Every byte taken so far; bytes after a complete answer are not taken.
    std::size_t Received() const { return m_received; }
    // True once the final answer's head (past any interim answers) has been read whole.
    bool HeadComplete() const { return m_headComplete; }

private:
    enum class Part { StatusLine, Header, ChunkSize, ChunkData, ChunkEnd, Trailer, Sized, ToTheEnd, Done };

    State Fail();
    // Ends a line of the head or the framing in `m_line`; returns false when the line is no longer allowed.
    bool LineDone();
    bool HeadLine(std::string_view line);
    bool HeaderField(std::string_view line);
    bool HeadDone();
    bool ChunkSizeLine(std::string_view line);

    HttpLimits m_limits;
    Framing m_framing;
    State m_state = State::More;
    Part m_part = Part::StatusLine;
    std::size_t m_received = 0;
    std::size_t m_headUsed = 0;     // bytes of the head lines (and trailers) so far
    std::size_t m_framingUsed = 0;  // bytes of chunk size lines and chunk ends so far
    std::string m_line;             // the line being read
    int m_status = 0;
    std::optional<std::size_t> m_length;  // the declared Content-Length
    bool m_chunked = false;
    bool m_headComplete = false;
    std::size_t m_left = 0;  // bytes left of the current chunk or of the declared length
    std::string m_location;
    std::string m_body;
};
