// The profile file's reader and writer on any bytes: lines never hold a line end or a NUL, a line splits
// back into itself, what is written reads back as the same lines, and bytes already in the written form
// (every line ended by CR LF, no NUL) are written back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Profiles.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// True when `bytes` is exactly what the writer gives for some list: no NUL, and every CR followed by LF and
// every LF preceded by CR, the last line ended too.
bool IsWrittenForm(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) {
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
            return false;
        }
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
            return false;
        }
    }
    return bytes.empty() || bytes.back() == '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = ParseProfileText(bytes);

    size_t total = 0;
    for (const std::string& line : lines) {
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        total += line.size();

        const Profile profile = SplitProfile(line);
        FUZZ_CHECK(profile.ExeFile.find('@') == std::string::npos);
        if (line.find('@') == std::string::npos) {
            FUZZ_CHECK(profile.ExeFile.empty() && profile.HzText == line);
        } else {
            FUZZ_CHECK(profile.ExeFile + "@" + profile.HzText == line);
        }
    }
    FUZZ_CHECK(total <= bytes.size());

    const std::string written = FormatProfileText(lines);
    FUZZ_CHECK(ParseProfileText(written) == lines);
    FUZZ_CHECK(written.size() == total + 2 * lines.size());
    FUZZ_CHECK(IsWrittenForm(written));
    FUZZ_CHECK((written == bytes) == IsWrittenForm(bytes));
    return 0;
}
