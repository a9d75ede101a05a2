// The single-instance hand-over message on any bytes, as a connection may deliver them: reading never
// crashes or reserves without bound; a complete message uses exactly its declared length, reads the same
// with more bytes after it and is incomplete when cut short; a malformed one stays malformed whatever
// follows; and the arguments read encode into a message that reads back as them.
#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzCheck.h"
#include "ui/qt/InstanceMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QStringList arguments;
    qsizetype used = -1;
    const MessageState state = DecodeArguments(bytes, arguments, used);

    QStringList again;
    qsizetype usedAgain = -1;
    const QByteArray more = bytes + QByteArray("\0\0\0\x04tail", 8);
    if (state == MessageState::Complete) {
        FUZZ_CHECK(used >= 4 && used <= bytes.size());
        FUZZ_CHECK(DecodeArguments(more, again, usedAgain) == MessageState::Complete);
        FUZZ_CHECK(again == arguments && usedAgain == used);
        FUZZ_CHECK(DecodeArguments(bytes.left(used - 1), again, usedAgain) == MessageState::Incomplete);

        const QByteArray encoded = EncodeArguments(arguments);
        FUZZ_CHECK(DecodeArguments(encoded, again, usedAgain) == MessageState::Complete);
        FUZZ_CHECK(again == arguments && usedAgain == encoded.size());
    } else {
        FUZZ_CHECK(arguments.isEmpty() && used == 0);
        if (state == MessageState::Malformed) {
            FUZZ_CHECK(DecodeArguments(more, again, usedAgain) == MessageState::Malformed);
        }
    }
    return 0;
}
