// The portable HTTP answer reader and the redirect rule, as plain data: what each answer gives, however its
// bytes are split, and which Locations may become the next request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpAnswer.h"

namespace {

using State = HttpAnswerReader::State;

HttpLimits SmallLimits() {
    HttpLimits limits;
    limits.headBytes = 128;
    limits.bodyBytes = 16;
    limits.framingBytes = 64;
    return limits;
}

// Feeds `bytes` in reads of `step` bytes, then the connection's orderly end when `end` is set.
HttpAnswerReader Read(std::string_view bytes, std::size_t step, bool end) {
    HttpAnswerReader reader(SmallLimits());
    while (!bytes.empty()) {
        const std::size_t n = std::min(step, bytes.size());
        reader.Take(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    if (end) {
        reader.End();
    }
    return reader;
}

TEST(HttpAnswerReader, ReadsEachFramingWithinItsBounds) {
    const struct {
        const char* what;
        std::string answer;
        bool end;  // the connection ends in order after the bytes
        State state;
        int status;
        std::string body;
    } cases[] = {
        {"a declared length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nv1.03", false, State::Complete, 200,
         "v1.03"},
        {"bytes after the declared length are not the body", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv1.03", false,
         State::Complete, 200, "v1"},
        {"a body to the connection's end", "HTTP/1.0 200 OK\r\n\r\nv1.03", true, State::Complete, 200, "v1.03"},
        {"a body to the end, the end still to come", "HTTP/1.0 200 OK\r\n\r\nv1.03", false, State::More, 200, ""},
        {"lines ending in LF alone", "HTTP/1.0 200 OK\nContent-Length: 1\n\nx", false, State::Complete, 200, "x"},
        {"a chunked body with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nv1.\r\n2\r\n03\r\n0\r\nX-T: 1\r\n\r\n", false,
         State::Complete, 200, "v1.03"},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 No\r\nContent-Length: 1\r\n\r\nx", false,
         State::Complete, 404, "x"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Complete, 204, ""},
        {"a declared length cut short by the end", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nv1", true,
         State::Failed, 200, ""},
        {"a chunked body cut short by the end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nv1", true,
         State::Failed, 200, ""},
        {"a body one byte over its bound", "HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'x'), true, State::Failed, 200,
         ""},
        {"a declared length over the bound", "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", false, State::Failed, 200,
         ""},
        {"a length too large to hold", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false,
         State::Failed, 200, ""},
        {"two lengths that disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy", false,
         State::Failed, 200, ""},
        {"a head over its bound", "HTTP/1.1 200 OK\r\nX: " + std::string(120, 'a') + "\r\n\r\n", false, State::Failed,
         200, ""},
        {"chunk framing over its bound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("1;") + std::string(70, 'e') +
             "\r\nx\r\n",
         false, State::Failed, 200, ""},
        {"a compressed body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx", false,
         State::Failed, 200, ""},
        {"an unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nx", true, State::Failed, 200,
         ""},
        {"a bare CR inside a header line", "HTTP/1.1 302 Found\r\nLocation: /x\rX-Injected: 1\r\n\r\n", true,
         State::Failed, 302, ""},
        {"a folded header line", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", true, State::Failed, 200, ""},
        {"no HTTP at all", "JUNK\r\n\r\n", true, State::Failed, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::size_t step : {std::size_t(1), std::size_t(7), c.answer.size() + 1}) {
            SCOPED_TRACE(step);
            const HttpAnswerReader reader = Read(c.answer, step, c.end);
            EXPECT_EQ(reader.Current(), c.state);
            EXPECT_EQ(reader.Status(), c.status);
            if (c.state == State::Complete) {
                EXPECT_EQ(reader.Body(), c.body);
            }
            if (c.state == State::Failed) {
                EXPECT_TRUE(reader.Body().empty());
            }
        }
    }
}

// A proxy's answer to CONNECT is its head alone: what follows belongs to the tunnel, and a head without end is
// bounded as any.
TEST(HttpAnswerReader, ATunnelsAnswerEndsWithItsHead) {
    const struct {
        const char* what;
        std::string answer;
        State state;
        int status;
        std::size_t taken;  // bytes the reader took
    } cases[] = {
        {"an open tunnel", "HTTP/1.1 200 Connection established\r\n\r\n", State::Complete, 200, 39},
        {"the tunnel's bytes are not taken", "HTTP/1.1 200 OK\r\n\r\n\x16\x03\x01", State::Complete, 200, 19},
        {"a refusal with a body is complete at its head", "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!",
         State::Complete, 403, 45},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", State::Complete, 200, 44},
        {"a head over its bound", "HTTP/1.1 200 OK\r\nX: " + std::string(120, 'a') + "\r\n\r\n", State::Failed, 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpAnswerReader reader(SmallLimits(), HttpAnswerReader::Framing::HeadOnly);
        reader.Take(c.answer);
        EXPECT_EQ(reader.Current(), c.state);
        EXPECT_EQ(reader.Status(), c.status);
        EXPECT_TRUE(reader.Body().empty());
        if (c.state == State::Complete) {
            EXPECT_EQ(reader.Received(), c.taken);
        }
    }
}

// The head's end is told apart from the body, so that a transport can give the head a deadline of its own.
TEST(HttpAnswerReader, TellsWhenTheHeadIsWhole) {
    const struct {
        const char* what;
        std::string bytes;
        bool whole;
    } cases[] = {
        {"the status line alone", "HTTP/1.1 200 OK\r\n", false},
        {"header lines without the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false},
        {"an interim answer's head", "HTTP/1.1 100 Continue\r\n\r\n", false},
        {"the head and part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nv1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpAnswerReader reader(SmallLimits());
        reader.Take(c.bytes);
        EXPECT_EQ(reader.HeadComplete(), c.whole);
    }
}

TEST(HttpRedirect, ALocationThatWouldChangeTheRequestIsRefused) {
    const std::optional<HttpAddress> from = ParseHttpAddress("http://updates.example.invalid:8080/info/ver.php?id=14");
    ASSERT_TRUE(from.has_value());
    const struct {
        const char* location;
        std::optional<std::string> next;  // the next request's address, or nothing when refused
    } cases[] = {
        {"/current.txt", "http://updates.example.invalid:8080/current.txt"},
        {"current.txt?x=1#part", "http://updates.example.invalid:8080/info/current.txt?x=1"},
        {"//mirror.example.invalid/v", "http://mirror.example.invalid/v"},
        {"https://mirror.example.invalid/v", "https://mirror.example.invalid/v"},
        {"/x\rX-Injected: 1", std::nullopt},
        {"/x\nX-Injected: 1", std::nullopt},
        {"/a b", std::nullopt},
        {"/a\tb", std::nullopt},
        {"http://mirror.example.invalid/a\x7f", std::nullopt},
        {"ftp://mirror.example.invalid/v", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const std::optional<HttpAddress> next = Redirected(*from, c.location);
        ASSERT_EQ(next.has_value(), c.next.has_value());
        if (next) {
            EXPECT_EQ(next->Absolute(), *c.next);
        }
    }
}

}  // namespace
