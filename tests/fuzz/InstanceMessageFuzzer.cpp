// The single-instance hand-over message on any bytes, as a connection may deliver them: reading never
// crashes or reserves without bound; a complete message uses exactly its declared length, reads the same
// with more bytes after it and is incomplete when cut short; a malformed one stays malformed whatever
// follows; and the arguments read encode into a message that reads back as them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/InstanceMessage.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::size_t used = 1;
    const MessageState state = DecodeArguments(bytes, arguments, used);

    std::vector<std::string> again;
    std::size_t usedAgain = 1;
    const std::string more = bytes + std::string("\0\0\0\x04tail", 8);
    if (state == MessageState::Complete) {
        FUZZ_CHECK(used >= 4 && used <= bytes.size());
        FUZZ_CHECK(DecodeArguments(more, again, usedAgain) == MessageState::Complete);
        FUZZ_CHECK(again == arguments && usedAgain == used);
        FUZZ_CHECK(DecodeArguments(std::string_view(bytes).substr(0, used - 1), again, usedAgain) ==
                   MessageState::Incomplete);

        const std::string encoded = EncodeArguments(arguments);
        FUZZ_CHECK(DecodeArguments(encoded, again, usedAgain) == MessageState::Complete);
        FUZZ_CHECK(again == arguments && usedAgain == encoded.size());
    } else {
        FUZZ_CHECK(arguments.empty() && used == 0);
        if (state == MessageState::Malformed) {
            FUZZ_CHECK(DecodeArguments(more, again, usedAgain) == MessageState::Malformed);
        }
    }
    return 0;
}
