#include "platform/display/Edid.h"

#include <algorithm>

namespace {

constexpr size_t kBlockSize = 128;
constexpr uint8_t kHeader[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kDescriptors[] = {54, 72, 90, 108};  // the four 18-byte descriptors of the base block
constexpr uint8_t kMonitorNameTag = 0xFC;

}  // namespace

std::string EdidMonitorName(std::span<const uint8_t> edid) {
    if (edid.size() < kBlockSize || !std::equal(std::begin(kHeader), std::end(kHeader), edid.begin())) {
        return {};
    }
    for (const size_t at : kDescriptors) {
        const std::span<const uint8_t> descriptor = edid.subspan(at, 18);
        // A display descriptor starts with three zero bytes where a timing descriptor has its pixel clock.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 || descriptor[3] != kMonitorNameTag) {
            continue;
        }
        std::string name;
        for (size_t i = 5; i < descriptor.size() && descriptor[i] != 0x0A; ++i) {
            // Printable ASCII only: the name goes into the options dialog as it is.
            name += descriptor[i] >= 0x20 && descriptor[i] < 0x7F ? static_cast<char>(descriptor[i]) : '?';
        }
        const size_t end = name.find_last_not_of(' ');
        name.erase(end == std::string::npos ? 0 : end + 1);
        return name;
    }
    return {};
}
