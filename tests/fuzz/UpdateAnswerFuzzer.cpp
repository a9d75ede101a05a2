// The update answer's handling on any body the server may send: only our own version text is no new
// version; the question shows at most the first line, without a control character, cut to 100 characters
// with an ellipsis, and nothing the server sends adds a line to the question or takes one away.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/UpdateCheck.h"
#include "app/Version.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

size_t CountOf(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string_view version = AppVersionText;

    FUZZ_CHECK(IsNewVersion(body, version) == (body != version));

    const std::string shown = ShownVersion(body);
    const std::string_view firstLine = body.substr(0, body.find_first_of("\r\n"));
    const bool cut = firstLine.size() > ShownVersionLength;
    const std::string_view kept = firstLine.substr(0, ShownVersionLength);
    FUZZ_CHECK(shown.size() == kept.size() + (cut ? 3 : 0));
    if (cut) {
        FUZZ_CHECK(std::string_view(shown).substr(kept.size()) == "...");
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        FUZZ_CHECK(!IsControl(shown[i]));
        FUZZ_CHECK(shown[i] == (IsControl(kept[i]) ? '?' : kept[i]));
    }

    const std::string question = NewVersionQuestion(body, version);
    const std::string empty = NewVersionQuestion("", version);
    FUZZ_CHECK(question.find("Available version: " + shown + "\r\n") != std::string::npos);
    FUZZ_CHECK(question.size() == empty.size() + shown.size());
    FUZZ_CHECK(CountOf(question, "\r\n") == CountOf(empty, "\r\n"));
    FUZZ_CHECK(question.find_first_of(std::string_view("\n\r", 2)) == empty.find_first_of("\r\n"));
    return 0;
}
