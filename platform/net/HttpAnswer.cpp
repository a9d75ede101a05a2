/*
 * Turns the bytes of one HTTP/1.x answer, cut into pieces of any size, into a status, a location
 * and a body. Take goes by m_part: body bytes go straight to m_body, while head and framing bytes
 * gather in m_line until an LF, when LineDone passes the whole line on. The line's reader moves
 * m_part, which decides how the very next byte is read. A reader refuses by returning false, which
 * Take turns into Fail. Once m_state has left More, Take and End only return it.
 */
#include "platform/net/HttpAnswer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/net/HttpAddress.h"

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// True for a field name's characters (RFC 9110 tchar).
bool TokenChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The longest chunk size line taken (a size with its extensions).
constexpr std::size_t kMaxChunkLine = 1024;

}  // namespace

// Drops the partial body, so that a cut answer cannot be taken for a whole one; the status and the
// location stay as read.
HttpAnswerReader::State HttpAnswerReader::Fail() {
    m_state = State::Failed;
    m_part = Part::Done;
    m_line.clear();
    m_body.clear();
    return m_state;
}

HttpAnswerReader::State HttpAnswerReader::Take(std::string_view bytes) {
    if (m_state != State::More) {
        return m_state;
    }
    // With the default limits this is 16384 + 65536 + 16384 = 98304 bytes. Each part also has its
    // own check; this one is over the sum.
    const std::size_t bound = m_limits.headBytes + m_limits.bodyBytes + m_limits.framingBytes;
    while (!bytes.empty() && m_state == State::More) {
        switch (m_part) {
            case Part::Sized:
            case Part::ChunkData: {
                // Stops at the end of the chunk or the declared length: with 5 bytes left and 8
                // given, 5 are appended, and after a chunk the other 3 go round the loop as its
                // line end.
                const std::size_t n = std::min(m_left, bytes.size());
                if (m_body.size() + n > m_limits.bodyBytes) {
                    return Fail();
                }
                m_body.append(bytes.substr(0, n));
                m_received += n;
                bytes.remove_prefix(n);
                m_left -= n;
                if (m_left == 0) {
                    if (m_part == Part::ChunkData) {
                        m_part = Part::ChunkEnd;
                    } else {
                        m_part = Part::Done;
                        m_state = State::Complete;
                    }
                }
                break;
            }
            case Part::ToTheEnd: {
                // Checked before the append, so m_body never grows past its bound.
                if (m_body.size() + bytes.size() > m_limits.bodyBytes) {
                    return Fail();
                }
                m_body.append(bytes);
                m_received += bytes.size();
                bytes = {};
                break;
            }
            case Part::Done:
                return m_state;
            default: {
                // A line of the head or the framing, up to its LF.
                const std::size_t end = bytes.find('\n');
                // The LF goes into m_line too, since LineDone knows a whole line by it. Without
                // one, the line goes on in the next call.
                const std::size_t n = end == std::string_view::npos ? bytes.size() : end + 1;
                m_line.append(bytes.substr(0, n));
                m_received += n;
                bytes.remove_prefix(n);
                // Asked for partial lines as well, or a line that never ends would grow without
                // bound.
                if (!LineDone()) {
                    return Fail();
                }
                break;
            }
        }
        if (m_received > bound) {
            return Fail();
        }
    }
    return m_state;
}

// Counts the line in `m_line` against its bound and, once it is whole, reads it.
bool HttpAnswerReader::LineDone() {
    const bool whole = !m_line.empty() && m_line.back() == '\n';
    const bool head = m_part == Part::StatusLine || m_part == Part::Header || m_part == Part::Trailer;
    // A partial line is measured but added to the used count only once whole: a 30-byte line that
    // comes as 10 and 20 is checked as 10, then as 30, and counted once as 30.
    if (head ? m_headUsed + m_line.size() > m_limits.headBytes
             : m_line.size() > kMaxChunkLine || m_framingUsed + m_line.size() > m_limits.framingBytes) {
        return false;
    }
    if (!whole) {
        return true;
    }
    (head ? m_headUsed : m_framingUsed) += m_line.size();
    std::string_view line(m_line);
    line.remove_suffix(1);
    // A lone LF ends a line as CRLF does. Only one CR is taken off, so a second one is refused
    // below.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // A bare CR inside a line is no line ending of HTTP, and would let a value carry another line.
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
        return false;
    }
    bool ok = true;
    switch (m_part) {
        case Part::StatusLine:
        case Part::Header:
        case Part::Trailer:
            ok = HeadLine(line);
            break;
        case Part::ChunkSize:
            ok = ChunkSizeLine(line);
            break;
        case Part::ChunkEnd:
            // Data longer than its chunk size said shows here, as a line that is not empty.
            ok = line.empty();
            m_part = Part::ChunkSize;
            break;
        default:
            break;
    }
    // Only now: `line` is a view into m_line, and the readers above still needed it.
    m_line.clear();
    return ok;
}

bool HttpAnswerReader::HeadLine(std::string_view line) {
    if (m_part == Part::StatusLine) {
        // "HTTP/1.x NNN [reason]"
        if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9' || line[8] != ' ' ||
            (line.size() > 12 && line[12] != ' ')) {
            return false;
        }
        int status = 0;
        const std::string_view code = line.substr(9, 3);
        // All three characters must be digits of the number: "20x" stops early, and "-12" and
        // "099" fall below 100.
        if (std::from_chars(code.data(), code.data() + 3, status).ptr != code.data() + 3 || status < 100) {
            return false;
        }
        m_status = status;
        // An interim answer may have set these, and its fields must not frame or redirect the
        // final one. m_headUsed is kept, so a run of interim answers still ends at headBytes.
        m_length.reset();
        m_chunked = false;
        m_location.clear();
        m_part = Part::Header;
        return true;
    }
    if (m_part == Part::Trailer) {
        if (line.empty()) {
            m_part = Part::Done;
            m_state = State::Complete;
        }
        return true;  // trailer fields change nothing
    }
    if (!line.empty()) {
        return HeaderField(line);
    }
    return HeadDone();
}

bool HttpAnswerReader::HeaderField(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        return false;  // a folded line or no field at all
    }
    const std::string_view name = line.substr(0, colon);
    // A blank is no token character, so "Content-Length : 5" is refused, as is a folded line that
    // holds a colon.
    if (!std::all_of(name.begin(), name.end(), TokenChar)) {
        return false;
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The digits must fill the value: "-5", "+5" and "5, 5" all fail. A number out of range is
        // let through here, to be judged by size.
        if (value.empty() || end != value.data() + value.size() ||
            (error != std::errc() && error != std::errc::result_out_of_range)) {
            return false;
        }
        // A length too large to hold is as much too large as any beyond the bound.
        length = error == std::errc() ? length : SIZE_MAX;
        if (m_length && *m_length != length) {
            return false;  // two different lengths: which one frames the body cannot be told
        }
        m_length = length;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
        // Only chunked is known; any other coding could make the body anything.
        if (!EqualsNoCase(value, "chunked") || m_chunked) {
            return false;
        }
        m_chunked = true;
    } else if (EqualsNoCase(name, "Content-Encoding")) {
        if (!value.empty() && !EqualsNoCase(value, "identity")) {
            return false;
        }
    } else if (EqualsNoCase(name, "Location")) {
        // Of several Location lines the last one counts.
        m_location = value;
    }
    return true;
}

bool HttpAnswerReader::HeadDone() {
    // m_headComplete stays false here, so ReadAnswer goes on holding the connection to the head's
    // deadline.
    if (m_status < 200) {
        m_part = Part::StatusLine;  // an interim answer: the real one follows
        return true;
    }
    m_headComplete = true;
    // Comes before the framing fields are looked at: a 304 may declare the length of a body it
    // does not send, and waiting for that would hang until the deadline.
    if (m_framing == Framing::HeadOnly || m_status == 204 || m_status == 304) {
        m_part = Part::Done;  // no body
        m_state = State::Complete;
        return true;
    }
    if (m_chunked) {
        m_part = Part::ChunkSize;  // a chunked body's framing wins over any length
    } else if (m_length) {
        // Refused before any body byte is read: by default, a declared 70000 is past 65536.
        if (*m_length > m_limits.bodyBytes) {
            return false;
        }
        m_left = *m_length;
        // A length of 0 must complete at once, for no further byte need come to make Take do it.
        m_part = m_left > 0 ? Part::Sized : Part::Done;
        m_state = m_left > 0 ? State::More : State::Complete;
    } else {
        m_part = Part::ToTheEnd;
    }
    return true;
}

bool HttpAnswerReader::ChunkSizeLine(std::string_view line) {
    // The size is hexadecimal and ends at any extension: "1A;name=x" gives 26. "0x1A" is refused,
    // as reading stops at the x.
    const std::string_view size = Trim(line.substr(0, line.find(';')));
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), count, 16);
    if (size.empty() || error != std::errc() || end != size.data() + size.size()) {
        return false;
    }
    if (count == 0) {
        m_part = Part::Trailer;
        return true;
    }
    // Subtracting cannot wrap, since m_body never passes its bound, whereas adding a huge count to
    // the body's size could.
    if (count > m_limits.bodyBytes - m_body.size()) {
        return false;
    }
    m_left = count;
    m_part = Part::ChunkData;
    return true;
}

HttpAnswerReader::State HttpAnswerReader::End() {
    if (m_state != State::More) {
        return m_state;
    }
    // The body may still be empty here; Complete says only that the end was orderly.
    if (m_part == Part::ToTheEnd) {
        m_part = Part::Done;
        m_state = State::Complete;
        return m_state;
    }
    return Fail();
}
