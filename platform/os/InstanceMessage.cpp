/*
 * Turns a message into length-prefixed bytes and back, with no state between calls. Encoding
 * builds the body first, because the length in front of it is known only then, and trims it to the
 * size limit. Decoding checks length and head before it reads the fields, which small helpers cut
 * one by one from the front of a shrinking view. Encoder and decoder must change together, since
 * the field order is written out in both.
 */
#include "platform/os/InstanceMessage.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// The version and kind bytes.
constexpr std::size_t kHead = 2;

// The casts keep the low 8 bits of each shift, highest byte first: 258 becomes 0, 0, 1, 2.
void PutNumber(std::string& out, std::uint32_t number) {
    out.push_back(static_cast<char>(number >> 24));
    out.push_back(static_cast<char>(number >> 16));
    out.push_back(static_cast<char>(number >> 8));
    out.push_back(static_cast<char>(number));
}

void PutField(std::string& out, std::string_view field) {
    PutNumber(out, static_cast<std::uint32_t>(field.size()));
    out += field;
}

// Needs at least 4 bytes; callers check. Going through unsigned char matters where char is signed:
// a byte 0xFF would otherwise widen to 0xFFFFFFFF and spoil the higher bytes.
std::uint32_t GetNumber(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Takes a 4-byte number from the front of `rest`; nothing when fewer bytes are left.
std::optional<std::uint32_t> TakeNumber(std::string_view& rest) {
    if (rest.size() < 4) {
        return std::nullopt;
    }
    const std::uint32_t number = GetNumber(rest);
    rest.remove_prefix(4);
    return number;
}

// Takes a length and that many bytes from the front of `rest`; nothing when they are not all there.
std::optional<std::string_view> TakeField(std::string_view& rest) {
    const std::optional<std::uint32_t> length = TakeNumber(rest);
    // When this fails, the 4 length bytes are already gone from `rest`, so a caller has to give up
    // on the body rather than try again.
    if (!length || *length > rest.size()) {
        return std::nullopt;
    }
    // The field is a view into the caller's bytes; ReadBody copies it into the message's strings.
    const std::string_view field = rest.substr(0, *length);
    rest.remove_prefix(*length);
    return field;
}

// Reads a body of `kind` in full; false when its fields do not fill it exactly.
bool ReadBody(InstanceMessageKind kind, std::string_view rest, InstanceMessage& message) {
    message.Kind = kind;
    switch (kind) {
        case InstanceMessageKind::Request:
            // An empty body is a valid request without arguments.
            while (!rest.empty()) {
                const std::optional<std::string_view> argument = TakeField(rest);
                if (!argument) {
                    return false;
                }
                message.Arguments.emplace_back(*argument);
            }
            return true;
        case InstanceMessageKind::Answer: {
            const std::optional<std::uint32_t> status = TakeNumber(rest);
            // Each take runs only if the one before succeeded, so testing `err` alone covers all
            // three.
            const std::optional<std::string_view> out = status ? TakeField(rest) : std::nullopt;
            const std::optional<std::string_view> err = out ? TakeField(rest) : std::nullopt;
            if (!err || !rest.empty()) {
                return false;
            }
            message.Status = static_cast<std::int32_t>(*status);
            message.Out = *out;
            message.Err = *err;
            return true;
        }
        case InstanceMessageKind::LaunchEnd: {
            const std::optional<std::uint32_t> status = TakeNumber(rest);
            if (!status || !rest.empty()) {
                return false;
            }
            message.Status = static_cast<std::int32_t>(*status);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string EncodeMessage(const InstanceMessage& message) {
    std::string body;
    body.push_back(static_cast<char>(kInstanceProtocolVersion));
    body.push_back(static_cast<char>(message.Kind));
    switch (message.Kind) {
        case InstanceMessageKind::Request:
            for (const std::string& argument : message.Arguments) {
                // The 4 is the argument's own length prefix. Stopping at the first argument that
                // does not fit, instead of skipping it, keeps what is sent an unbroken beginning
                // of the command line.
                if (body.size() + 4 + argument.size() > kMaxInstanceMessage) {
                    break;
                }
                PutField(body, argument);
            }
            break;
        case InstanceMessageKind::Answer: {
            PutNumber(body, static_cast<std::uint32_t>(message.Status));
            // The 8 reserves both length prefixes. With 6 bytes already in the body, 1048562
            // remain for the texts; stdout's takes what it needs and stderr's gets the rest,
            // possibly nothing.
            std::size_t room = kMaxInstanceMessage - body.size() - 8;
            const std::size_t out = std::min(room, message.Out.size());
            room -= out;
            PutField(body, std::string_view(message.Out).substr(0, out));
            PutField(body, std::string_view(message.Err).substr(0, std::min(room, message.Err.size())));
            break;
        }
        case InstanceMessageKind::LaunchEnd:
            PutNumber(body, static_cast<std::uint32_t>(message.Status));
            break;
    }
    std::string bytes;
    bytes.reserve(4 + body.size());
    // The length leaves out its own 4 bytes: a LaunchEnd has a body of 6 and takes 10 bytes in
    // all.
    PutNumber(bytes, static_cast<std::uint32_t>(body.size()));
    return bytes + body;
}

MessageState DecodeMessage(std::string_view bytes, InstanceMessage& message, std::size_t& used) {
    message = InstanceMessage{};
    used = 0;
    if (bytes.size() < 4) {
        return MessageState::Incomplete;
    }
    const std::uint32_t size = GetNumber(bytes);
    if (size > kMaxInstanceMessage || size < kHead) {
        return MessageState::Malformed;
    }
    // The head tells at once whether the rest can be ours, so a stranger's bytes need not all come first.
    if (bytes.size() >= 4 + kHead) {
        const auto version = static_cast<std::uint8_t>(bytes[4]);
        const auto kind = static_cast<InstanceMessageKind>(bytes[5]);
        if (version != kInstanceProtocolVersion ||
            (kind != InstanceMessageKind::Request && kind != InstanceMessageKind::Answer &&
             kind != InstanceMessageKind::LaunchEnd)) {
            return MessageState::Malformed;
        }
    }
    // Subtracting is sound because at least 4 bytes are present. Past this point the head check
    // above has run too, as `size` is at least 2.
    if (bytes.size() - 4 < size) {
        return MessageState::Incomplete;
    }
    // Fields go into a local message, so a body that fails half-way leaves the caller's at its
    // default.
    InstanceMessage read;
    if (!ReadBody(static_cast<InstanceMessageKind>(bytes[5]), bytes.substr(4 + kHead, size - kHead), read)) {
        return MessageState::Malformed;
    }
    message = std::move(read);
    // Bytes after this message are not touched; `used` tells the caller where they begin.
    used = 4 + std::size_t(size);
    return MessageState::Complete;
}
