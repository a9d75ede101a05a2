// The single-instance channel's messages as bytes: what each kind reads as, where the reader stops, and what
// it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/InstanceMessage.h"

namespace {

using namespace std::string_literals;

// Builds messages byte by byte, independently of EncodeMessage, and checks what DecodeMessage
// makes of them; then lets EncodeMessage write messages and reads them back. A message is a
// four-byte length, a version byte of 1, a kind byte and a body. Arguments and texts in the body
// each have a length of their own in front, and a status is a bare number.
std::string Number(std::uint32_t n) {
    // The highest byte comes first, so 144 becomes 00 00 00 90.
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

// An empty string still takes four zero bytes, which is how an empty argument survives the trip.
std::string Field(const std::string& bytes) {
    return Number(std::uint32_t(bytes.size())) + bytes;
}

// A whole message of `kind` with `body` after its head.
std::string Message(char kind, const std::string& body) {
    // The length counts the version and kind bytes but not its own four, so an empty body gives 2
    // and a message of 6 bytes.
    return Number(std::uint32_t(2 + body.size())) + "\x01"s + kind + body;
}

// The kind stays at its default, so Request({}) equals the `{}` that the table below expects when
// nothing was read.
InstanceMessage Request(std::vector<std::string> arguments) {
    InstanceMessage message;
    message.Arguments = std::move(arguments);
    return message;
}

InstanceMessage Answer(std::int32_t status, std::string out, std::string err) {
    return InstanceMessage{InstanceMessageKind::Answer, {}, status, std::move(out), std::move(err)};
}

InstanceMessage End(std::int32_t status) {
    return InstanceMessage{InstanceMessageKind::LaunchEnd, {}, status, {}, {}};
}

TEST(InstanceProtocolRead, EachKindReadsAsSentAndStopsAtItsLength) {
    const struct {
        const char* name;
        std::string bytes;
        MessageState state;
        InstanceMessage message;
        // Bytes up to the end of the first message; whatever follows belongs to the next one. It
        // is 0 unless the message is complete.
        std::size_t used;
    } cases[] = {
        {"a plain start", Message('Q', ""), MessageState::Complete, Request({}), 6},
        {"a launch, empty and non-ASCII arguments kept",
         Message('Q', Field("--rate") + Field("144") + Field("--") + Field("f\xc3\xbcr mich") + Field("")),
         MessageState::Complete, Request({"--rate", "144", "--", "f\xc3\xbcr mich", ""}), 6 + 10 + 7 + 6 + 13 + 4},
        {"an argument holding a zero byte", Message('Q', Field("a\0b"s)), MessageState::Complete, Request({"a\0b"s}),
         13},
        {"an answer", Message('A', Number(2) + Field("") + Field("vantrel: no such display\n")), MessageState::Complete,
         Answer(2, "", "vantrel: no such display\n"), 6 + 4 + 4 + 4 + 25},
        {"a negative status", Message('A', Number(0xffffffffu) + Field("60\n") + Field("")), MessageState::Complete,
         Answer(-1, "60\n", ""), 6 + 4 + 7 + 4},
        {"a launch's end", Message('E', Number(7)), MessageState::Complete, End(7), 10},
        {"the next message is left for later", Message('E', Number(0)) + Message('Q', ""), MessageState::Complete,
         End(0), 10},
        {"nothing yet", "", MessageState::Incomplete, {}, 0},
        {"the length cut short", "\0\0\0"s, MessageState::Incomplete, {}, 0},
        {"the head still to come", "\0\0\0\x02\x01"s, MessageState::Incomplete, {}, 0},
        {"an argument cut short", Message('Q', Field("abcdef")).substr(0, 12), MessageState::Incomplete, {}, 0},
        {"longer than any message", "\x00\x10\x00\x01\x01Q"s, MessageState::Malformed, {}, 0},
        {"too short for a head", "\0\0\0\x01\x01"s, MessageState::Malformed, {}, 0},
        {"another version, told before the rest comes", "\0\0\0\x10\x02Q"s, MessageState::Malformed, {}, 0},
        {"an unknown kind", "\0\0\0\x10\x01Z"s, MessageState::Malformed, {}, 0},
        {"an argument longer than the message", Message('Q', Number(5) + "abc"), MessageState::Malformed, {}, 0},
        {"a stray byte after the arguments", Message('Q', Field("a") + "x"), MessageState::Malformed, {}, 0},
        {"an answer without its stderr", Message('A', Number(0) + Field("out")), MessageState::Malformed, {}, 0},
        {"an answer with bytes after its texts",
         Message('A', Number(0) + Field("") + Field("") + "x"),
         MessageState::Malformed,
         {},
         0},
        {"an end without its status", Message('E', "\0\0"s), MessageState::Malformed, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with leftovers on purpose: a read that is incomplete or malformed has to clear
        // the message and set `used` back to 0, not leave the 9 and 99 standing.
        InstanceMessage message = Answer(9, "left", "over");
        std::size_t used = 99;
        EXPECT_EQ(DecodeMessage(c.bytes, message, used), c.state);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(used, c.used);
    }
}

TEST(InstanceProtocolWrite, WhatIsWrittenReadsBackWithinTheBound) {
    // One of these fits, two do not: 2 + 2 * (4 + half the bound) is over it. The arguments stop
    // at the first that does not fit, so the short "last" is dropped as well. In the last row
    // stdout takes all the room left after the 2-byte head and 12 bytes for the status and two
    // lengths, and stderr ends up empty.
    const std::string big(kMaxInstanceMessage / 2, 'x');
    const struct {
        const char* name;
        InstanceMessage message;
        // Differs from `message` just where the bound forces something out.
        InstanceMessage readBack;
    } cases[] = {
        {"a request", Request({"--switch", "75", ""}), Request({"--switch", "75", ""})},
        {"an answer", Answer(-3, "a\nb\n", "c\n"), Answer(-3, "a\nb\n", "c\n")},
        {"an end", End(255), End(255)},
        {"arguments beyond the bound are left out", Request({big, big, "last"}), Request({big})},
        {"texts beyond the bound are cut, stdout's first", Answer(0, big + big, big),
         Answer(0, (big + big).substr(0, kMaxInstanceMessage - 2 - 12), "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = EncodeMessage(c.message);
        // The bound covers what the length field counts, so the field's own 4 bytes come on top.
        EXPECT_LE(bytes.size(), 4 + std::size_t(kMaxInstanceMessage));
        InstanceMessage message;
        std::size_t used = 0;
        // Even a shortened message must be well formed, its lengths matching what was really
        // written.
        ASSERT_EQ(DecodeMessage(bytes, message, used), MessageState::Complete);
        EXPECT_EQ(message, c.readBack);
        EXPECT_EQ(used, bytes.size());
    }
}

}  // namespace
