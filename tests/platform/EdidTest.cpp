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

// `block` with the manufacturer's code, product code and 32-bit serial of the header set.
std::vector<uint8_t> WithIds(std::vector<uint8_t> block, uint16_t manufacturer, uint16_t product, uint32_t serial) {
    block[8] = uint8_t(manufacturer >> 8);
    block[9] = uint8_t(manufacturer);
    block[10] = uint8_t(product);
    block[11] = uint8_t(product >> 8);
    for (int i = 0; i < 4; ++i) {
        block[12 + i] = uint8_t(serial >> (8 * i));
    }
    return block;
}

TEST(DisplayIdentityEdid, ManufacturerProductAndSerial) {
    constexpr uint16_t kDel = (4 << 10) | (5 << 5) | 12;  // "DEL"
    constexpr uint16_t kZero = (0 << 10) | (5 << 5) | 12;
    constexpr uint16_t kBeyond = (27 << 10) | (5 << 5) | 12;
    std::vector<uint8_t> shortBlock = WithIds(Block({}), kDel, 0xA0B4, 7);
    shortBlock.resize(127);
    const struct {
        const char* what;
        std::vector<uint8_t> edid;
        std::string expected;
    } cases[] = {
        {"the serial descriptor before the number", WithIds(Block({{0xFF, "CN0ABC123"}}), kDel, 0xA0B4, 7),
         "DEL:A0B4:CN0ABC123"},
        {"the number without a descriptor", WithIds(Block({{0xFC, "DELL U2720Q"}}), kDel, 0x0001, 305419896),
         "DEL:0001:305419896"},
        {"no serial at all", WithIds(Block({}), kDel, 0xA0B4, 0), "DEL:A0B4:"},
        {"an empty serial descriptor falls back to the number", WithIds(Block({{0xFF, ""}}), kDel, 0xA0B4, 9),
         "DEL:A0B4:9"},
        {"a colon in the serial cannot split the identity", WithIds(Block({{0xFF, "A:B"}}), kDel, 1, 0),
         "DEL:0001:A?B"},
        {"a letter of code 0", WithIds(Block({}), kZero, 1, 1), ""},
        {"a letter beyond Z", WithIds(Block({}), kBeyond, 1, 1), ""},
        {"a short block", shortBlock, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EdidIdentity(c.edid), c.expected);
    }
}

TEST(DisplayIdentityTexts, JoinedWithoutSeparatorsInside) {
    EXPECT_EQ(IdentityOf("Dell Inc.", "DELL U2720Q", "CN0ABC123"), "Dell Inc.:DELL U2720Q:CN0ABC123");
    EXPECT_EQ(IdentityOf("Make", "a:b\n", ""), "Make:a?b?:");
    EXPECT_EQ(IdentityOf("", "", "CN0ABC123"), "");
}

}  // namespace
