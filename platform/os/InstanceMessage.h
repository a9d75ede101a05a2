#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The messages of the single-instance channel, the same on every system and in both directions. Each is a
// 4-byte big-endian length of what follows, then the protocol's version byte, a kind byte and the kind's fields:
//
//   Request    'Q'  the command line's arguments (without the program's name), each a 4-byte big-endian length
//                   and that many bytes (the argument as the system gave it, UTF-8 on a UTF-8 system)
//   Answer     'A'  the exit status (4 bytes, big-endian two's complement), then the text for stdout and the
//                   text for stderr, each a 4-byte length and its bytes
//   LaunchEnd  'E'  the launched command's exit status (4 bytes): the launch is over
//
// A start sends one Request and reads one Answer; a launch's connection then stays open until its LaunchEnd
// or its close. Both ends are the same program, so another version is no message of ours.

// Bytes after the length; anything larger is not a command line or an answer of ours.
inline constexpr std::uint32_t kMaxInstanceMessage = 1 << 20;
inline constexpr std::uint8_t kInstanceProtocolVersion = 1;

enum class InstanceMessageKind : std::uint8_t {
    Request = 'Q',
    Answer = 'A',
    LaunchEnd = 'E',
};

struct InstanceMessage {
    InstanceMessageKind Kind = InstanceMessageKind::Request;
    std::vector<std::string> Arguments;  // Request
    std::int32_t Status = 0;             // Answer: the exit status; LaunchEnd: the command's
    std::string Out;                     // Answer: the text for stdout
    std::string Err;                     // Answer: the text for stderr

    bool operator==(const InstanceMessage&) const = default;
};

// Returns the bytes of `message`, within the bound: arguments beyond it are left out, an answer's texts are cut
// to fit (stdout's first).
std::string EncodeMessage(const InstanceMessage& message);

enum class MessageState {
    Incomplete,  // more bytes must come before the message can be read
    Malformed,   // the bytes are no message of ours: the connection is dropped
    Complete,    // `message` holds the message and `used` its length
};

// Reads one message from the start of `bytes`: the length first, then a body that must be exactly one message
// of a known kind in this version. Never reserves more than `bytes` can fill; on any state but Complete,
// `message` is a default one and `used` 0.
MessageState DecodeMessage(std::string_view bytes, InstanceMessage& message, std::size_t& used);
