#include "platform/display/wayland/kde/KdeIdentity.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/display/Edid.h"
#include "platform/display/wayland/WaylandConnection.h"

namespace {

// The most EDID taken: the base block and its 255 extension blocks.
constexpr size_t kMostEdidBytes = 256 * 128;

// The value of one base64 digit; -1 for anything else.
int DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// The bytes of `text` in base64 (groups of four digits, '=' padding the last); nothing when it is not base64 or
// holds more than `most` bytes.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text, size_t most) {
    if (text.size() % 4 != 0 || text.size() / 4 * 3 > most + 2) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t at = 0; at < text.size(); at += 4) {
        uint32_t group = 0;
        int padding = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            int value = DigitValue(c);
            if (c == '=') {
                // Padding only ends the last group, after two digits at least.
                if (at + 4 != text.size() || i < 2) {
                    return std::nullopt;
                }
                ++padding;
                value = 0;
            } else if (value < 0 || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) {
            bytes.push_back(static_cast<uint8_t>(group >> 8));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<uint8_t>(group));
        }
    }
    if (bytes.size() > most) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::string KdeMonitorIdentity(const KdeMonitorTexts& texts) {
    if (const std::optional<std::vector<uint8_t>> edid = DecodeBase64(texts.edid, kMostEdidBytes)) {
        if (std::string identity = EdidIdentity(*edid); !identity.empty()) {
            return identity;
        }
    }
    return MonitorIdentity(texts.make.empty() ? texts.eisaId : texts.make, texts.model, texts.serial);
}
