/*
 * Builds 128-byte EDID blocks in memory and checks the text that EdidMonitorName finds in each.
 * Block makes well-formed input, and the test damages copies of it by one header byte or by
 * length, for which an empty name is expected.
 */
#include "platform/display/Edid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A base EDID block: the header, a timing descriptor first, then display descriptors with the given tags and
// texts in the three places after it.
std::vector<uint8_t> Block(const std::vector<std::pair<uint8_t, std::string>>& descriptors) {
    std::vector<uint8_t> block(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), block.begin());
    block[54] = 0x3A;  // a pixel clock: a timing descriptor
    block[55] = 0x02;
    // Descriptors are 18 bytes apart, so the list fills offsets 72, 90 and 108. A fourth would
    // start at 126 and run past the 128 bytes: pass three at most.
    size_t at = 72;
    for (const auto& [tag, text] : descriptors) {
        block[at + 3] = tag;
        for (size_t i = 0; i < 13; ++i) {
            // "DELL" becomes four letters, one 0x0A and eight 0x20; thirteen letters leave no room
            // for the line feed.
            block[at + 5 + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : (i == text.size() ? 0x0A : 0x20);
        }
        at += 18;
    }
    return block;
}

TEST(EdidMonitorName, TheNameDescriptorWherePresent) {
    std::vector<uint8_t> badHeader = Block({{0xFC, "DELL U2720Q"}});
    badHeader[1] = 0x00;
    // The literal is split because "\x01C" would be read as the single byte 0x1C.
    std::vector<uint8_t> withControl = Block({{0xFC,
                                               "AB\x01"
                                               "C"}});
    std::vector<uint8_t> shortBlock = Block({{0xFC, "DELL"}});
    // The name descriptor ends at byte 89, so it survives the cut and only the length is wrong.
    shortBlock.resize(100);
    const struct {
        const char* what;
        std::vector<uint8_t> edid;
        std::string expected;
    } cases[] = {
        {"after the serial number's descriptor", Block({{0xFF, "SN12345"}, {0xFC, "DELL U2720Q"}}), "DELL U2720Q"},
        {"thirteen letters, no line feed", Block({{0xFC, "ABCDEFGHIJKLM"}}), "ABCDEFGHIJKLM"},
        {"trailing blanks dropped", Block({{0xFC, "LG TV  "}}), "LG TV"},
        {"a control byte shown as a question mark", withControl, "AB?C"},
        {"no name descriptor", Block({{0xFF, "SN12345"}, {0xFD, ""}}), ""},
        {"a wrong header", badHeader, ""},
        {"a short block", shortBlock, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EdidMonitorName(c.edid), c.expected);
    }
}

}  // namespace
