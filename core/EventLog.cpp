#include "core/EventLog.h"

std::string Bounded(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::size_t end = limit;
    // A UTF-8 sequence cut in two would show as a stray sign; at most three continuation bytes are stepped over.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) {
        --end;
    }
    return std::string(text.substr(0, end)) + "...";
}
