// The monitor's identity from what a display tells of it, on any bytes: the EDID readers and KWin's base64 EDID
// with its texts never crash; an identity is empty or three parts split by exactly two colons, with no control
// byte (it goes into setup.cfg and the log as it is), within what the displayIdentity key may hold; an EDID's
// own identity begins with three capital letters and a product code of four hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/DisplayChoices.h"
#include "platform/display/Edid.h"
#include "platform/display/wayland/kde/KdeIdentity.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool Printable(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

void CheckIdentity(const std::string& identity) {
    if (identity.empty()) {
        return;
    }
    std::size_t colons = 0;
    for (const char c : identity) {
        colons += c == ':' ? 1 : 0;
    }
    FUZZ_CHECK(colons == 2);
    FUZZ_CHECK(Printable(identity));
}

bool Hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// The next text of the input up to a NUL (all of the rest when there is none).
std::string Take(std::string_view& bytes) {
    const std::size_t end = bytes.find('\0');
    const std::string text(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> edid(data, size);
    const std::string identity = EdidIdentity(edid);
    CheckIdentity(identity);
    if (!identity.empty()) {
        FUZZ_CHECK(identity.size() >= 9);
        for (std::size_t i = 0; i < 3; ++i) {
            FUZZ_CHECK(identity[i] >= 'A' && identity[i] <= 'Z');
        }
        FUZZ_CHECK(identity[3] == ':' && Hex(identity[4]) && Hex(identity[5]) && Hex(identity[6]) && Hex(identity[7]) &&
                   identity[8] == ':');
        // An EDID's serial descriptor holds at most 13 bytes.
        FUZZ_CHECK(identity.size() <= MaxIdentityLength);
    }
    FUZZ_CHECK(Printable(EdidMonitorName(edid)));

    // The same bytes as what KWin sends: "edid\0make\0eisa\0model\0serial".
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    KdeMonitorTexts texts;
    texts.edid = Take(bytes);
    texts.make = Take(bytes);
    texts.eisaId = Take(bytes);
    texts.model = Take(bytes);
    texts.serial = Take(bytes);
    CheckIdentity(KdeMonitorIdentity(texts));
    CheckIdentity(IdentityOf(texts.make, texts.model, texts.serial));
    return 0;
}
