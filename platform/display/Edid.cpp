#include "platform/display/Edid.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr size_t kBlockSize = 128;
constexpr uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kDescriptors[] = {54, 72, 90, 108};  // the four 18-byte descriptors of the base block
constexpr uint8_t kMonitorNameTag = 0xFC;
constexpr uint8_t kSerialTag = 0xFF;

bool WholeBlock(std::span<const uint8_t> edid) {
    return edid.size() >= kBlockSize && std::equal(std::begin(kHeader), std::end(kHeader), edid.begin());
}

// The text of the display descriptor tagged `tag`: printable ASCII, the line feed that ends it and the padding
// taken off; nothing when there is no such descriptor.
std::optional<std::string> DescriptorText(std::span<const uint8_t> edid, uint8_t tag) {
    for (const size_t at : kDescriptors) {
        const std::span<const uint8_t> descriptor = edid.subspan(at, 18);
        // A display descriptor starts with three zero bytes where a timing descriptor has its pixel clock.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != tag) {
            continue;
        }
        std::string text;
        for (size_t i = 5; i < descriptor.size() && descriptor[i] != 0x0A; ++i) {
            // Printable ASCII only: the text goes into the options dialog and the settings as it is.
            text += descriptor[i] >= 0x20 && descriptor[i] < 0x7F ? static_cast<char>(descriptor[i]) : '?';
        }
        const size_t end = text.find_last_not_of(' ');
        text.erase(end == std::string::npos ? 0 : end + 1);
        return text;
    }
    return std::nullopt;
}

// `text` with every ':' and control byte replaced by '?', so that it cannot split or break an identity.
std::string IdentityPart(const std::string& text) {
    std::string part = text;
    for (char& c : part) {
        if (c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return part;
}

}  // namespace

std::string EdidMonitorName(std::span<const uint8_t> edid) {
    if (!WholeBlock(edid)) {
        return {};
    }
    return DescriptorText(edid, kMonitorNameTag).value_or(std::string());
}

std::string EdidIdentity(std::span<const uint8_t> edid) {
    if (!WholeBlock(edid)) {
        return {};
    }
    // Bytes 8 and 9: three letters of five bits each, 1 for 'A', big-endian.
    const unsigned packed = (unsigned(edid[8]) << 8) | edid[9];
    std::string identity;
    for (const int shift : {10, 5, 0}) {
        const unsigned letter = (packed >> shift) & 0x1F;
        if (letter < 1 || letter > 26) {
            return {};
        }
        identity += static_cast<char>('A' + letter - 1);
    }
    const unsigned product = unsigned(edid[10]) | (unsigned(edid[11]) << 8);
    char code[8];
    std::snprintf(code, sizeof code, ":%04X:", product);
    identity += code;
    if (const std::optional<std::string> serial = DescriptorText(edid, kSerialTag); serial && !serial->empty()) {
        identity += IdentityPart(*serial);
    } else if (const uint32_t number = uint32_t(edid[12]) | (uint32_t(edid[13]) << 8) | (uint32_t(edid[14]) << 16) |
                                       (uint32_t(edid[15]) << 24);
               number != 0) {
        identity += std::to_string(number);
    }
    return identity;
}

std::string IdentityOf(const std::string& make, const std::string& model, const std::string& serial) {
    if (make.empty() && model.empty()) {
        return {};
    }
    return IdentityPart(make) + ":" + IdentityPart(model) + ":" + IdentityPart(serial);
}
