#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The hand-over message of the single-instance channel, the same on every system: a 4-byte big-endian length
// of what follows, then each argument as a 4-byte big-endian length and that many bytes (the argument as the
// system gave it, UTF-8 on a UTF-8 system). Both ends are the same program, so no older form is read.

// Arguments of one hand-over; anything larger is not a command line of ours.
inline constexpr std::uint32_t kMaxInstanceMessage = 1 << 20;

// Returns the message for `arguments`. Arguments beyond the message's bound are left out.
std::string EncodeArguments(const std::vector<std::string>& arguments);

enum class MessageState {
    Incomplete,  // more bytes must come before the message can be read
    Malformed,   // the bytes are no message of ours: the connection is dropped
    Complete,    // `arguments` holds the message's arguments and `used` its length
};

// Reads one hand-over message from the start of `bytes`. Never reserves more than `bytes` can fill; on any
// state but Complete, `arguments` is empty and `used` 0.
MessageState DecodeArguments(std::string_view bytes, std::vector<std::string>& arguments, std::size_t& used);
