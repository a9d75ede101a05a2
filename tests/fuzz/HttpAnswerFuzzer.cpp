// The HTTP answer's reader on any bytes (an answer, or a proxy's answer to CONNECT), as a connection may
// deliver them: reading never crashes nor keeps more than its bounds; the outcome does not depend on how the
// bytes are split into reads; a complete answer took no more than the head, the body and the framing together
// (a tunnel's answer no body at all); and a redirect's Location never yields a request target that could change
// the request line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/net/HttpAddress.h"
#include "platform/net/HttpAnswer.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Small bounds, so that the fuzzer reaches them.
HttpLimits Limits() {
    HttpLimits limits;
    limits.headBytes = 512;
    limits.bodyBytes = 256;
    limits.framingBytes = 128;
    return limits;
}

// Feeds `bytes` in reads of `step` bytes (0: all at once), then the connection's end when `end` is set.
HttpAnswerReader Read(std::string_view bytes, std::size_t step, bool end, HttpAnswerReader::Framing framing) {
    HttpAnswerReader reader(Limits(), framing);
    while (!bytes.empty()) {
        const std::size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size());
        reader.Take(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    if (end) {
        reader.End();
    }
    return reader;
}

bool Safe(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses how the rest is split, whether the connection ends after it, and whether it is a
    // proxy's answer to CONNECT (its head alone).
    const std::size_t step = data[0] & 0x3f;
    const bool end = (data[0] & 0x40) != 0;
    const auto framing =
        (data[0] & 0x80) != 0 ? HttpAnswerReader::Framing::HeadOnly : HttpAnswerReader::Framing::Answer;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const HttpAnswerReader whole = Read(bytes, 0, end, framing);
    const HttpAnswerReader split = Read(bytes, step, end, framing);
    const HttpLimits limits = Limits();
    FUZZ_CHECK(whole.Current() == split.Current());
    FUZZ_CHECK(whole.Status() == split.Status());
    FUZZ_CHECK(whole.Body() == split.Body());
    FUZZ_CHECK(whole.Body().size() <= limits.bodyBytes);
    FUZZ_CHECK(whole.HeadComplete() == split.HeadComplete());
    if (whole.Current() == HttpAnswerReader::State::Complete) {
        FUZZ_CHECK(whole.HeadComplete());
        FUZZ_CHECK(whole.Received() == split.Received());
        FUZZ_CHECK(framing == HttpAnswerReader::Framing::Answer || whole.Body().empty());
        FUZZ_CHECK(whole.Location() == split.Location());
        FUZZ_CHECK(whole.Received() <= limits.headBytes + limits.bodyBytes + limits.framingBytes);
        FUZZ_CHECK(whole.Status() >= 200 && whole.Status() <= 999);
        HttpAddress from;
        from.Host = "example.invalid";
        from.Target = "/a/b?c";
        if (const std::optional<HttpAddress> next = Redirected(from, whole.Location())) {
            FUZZ_CHECK(Safe(next->Target) && Safe(next->Host));
            FUZZ_CHECK(!next->Target.empty() && next->Target.front() == '/');
        }
    }
    if (whole.Current() == HttpAnswerReader::State::Failed) {
        FUZZ_CHECK(whole.Body().empty());
    }
    return 0;
}
