// The single-instance channel's messages on any bytes, as a connection may deliver them to either end: reading
// never crashes or reserves without bound; a complete message uses exactly its declared length, reads the same
// with more bytes after it and is incomplete when cut short; a malformed one stays malformed whatever follows;
// and the message read encodes into bytes that read back as it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/InstanceMessage.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    InstanceMessage message;
    std::size_t used = 1;
    const MessageState state = DecodeMessage(bytes, message, used);

    InstanceMessage again;
    std::size_t usedAgain = 1;
    const std::string more = bytes + std::string("\0\0\0\x06\x01QTAIL", 10);
    if (state == MessageState::Complete) {
        FUZZ_CHECK(used >= 6 && used <= bytes.size());
        FUZZ_CHECK(DecodeMessage(more, again, usedAgain) == MessageState::Complete);
        FUZZ_CHECK(again == message && usedAgain == used);
        FUZZ_CHECK(DecodeMessage(std::string_view(bytes).substr(0, used - 1), again, usedAgain) ==
                   MessageState::Incomplete);

        const std::string encoded = EncodeMessage(message);
        FUZZ_CHECK(DecodeMessage(encoded, again, usedAgain) == MessageState::Complete);
        FUZZ_CHECK(again == message && usedAgain == encoded.size());
    } else {
        FUZZ_CHECK(message == InstanceMessage{} && used == 0);
        if (state == MessageState::Malformed) {
            FUZZ_CHECK(DecodeMessage(more, again, usedAgain) == MessageState::Malformed);
        }
    }
    return 0;
}
