#include "platform/os/InstanceMessage.h"

namespace {

void PutLength(std::string& out, std::uint32_t length) {
    out.push_back(static_cast<char>(length >> 24));
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
}

std::uint32_t GetLength(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

std::string EncodeArguments(const std::vector<std::string>& arguments) {
    std::string payload;
    for (const std::string& argument : arguments) {
        if (payload.size() + 4 + argument.size() > kMaxInstanceMessage) {
            break;
        }
        PutLength(payload, static_cast<std::uint32_t>(argument.size()));
        payload += argument;
    }
    std::string message;
    message.reserve(4 + payload.size());
    PutLength(message, static_cast<std::uint32_t>(payload.size()));
    return message + payload;
}

MessageState DecodeArguments(std::string_view bytes, std::vector<std::string>& arguments, std::size_t& used) {
    arguments.clear();
    used = 0;
    if (bytes.size() < 4) {
        return MessageState::Incomplete;
    }
    const std::uint32_t size = GetLength(bytes);
    if (size > kMaxInstanceMessage) {
        return MessageState::Malformed;
    }
    if (bytes.size() - 4 < size) {
        return MessageState::Incomplete;
    }
    std::string_view payload = bytes.substr(4, size);
    std::vector<std::string> decoded;
    while (!payload.empty()) {
        if (payload.size() < 4) {
            return MessageState::Malformed;
        }
        const std::uint32_t length = GetLength(payload);
        payload.remove_prefix(4);
        if (length > payload.size()) {
            return MessageState::Malformed;
        }
        decoded.emplace_back(payload.substr(0, length));
        payload.remove_prefix(length);
    }
    arguments = std::move(decoded);
    used = 4 + std::size_t(size);
    return MessageState::Complete;
}
