// The profile file's reader in every encoding on any bytes: lines never hold a line end or a NUL, a file that
// gives back all its bytes says so, the lines written back in the file's encoding read back as the same lines
// in the same encoding, and any 8-bit text survives UTF-16 unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Profiles.h"
#include "core/Text.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ProfileText text = ReadProfileText(bytes);

    for (const std::string& line : text.Lines) {
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    }
    const bool utf16 = text.Form.Encoding == ProfileEncoding::Utf16Le || text.Form.Encoding == ProfileEncoding::Utf16Be;
    if (utf16 && size % 2 != 0) {
        FUZZ_CHECK(text.Form.KeepOriginal);
    }
    if (!utf16) {
        FUZZ_CHECK(text.Form.KeepOriginal == (bytes.find('\0') != std::string_view::npos));
    }

    const std::string written = WriteProfileText(text.Lines, text.Form.Encoding);
    const ProfileText again = ReadProfileText(written);
    FUZZ_CHECK(again.Lines == text.Lines);
    FUZZ_CHECK(again.Form.Encoding == text.Form.Encoding);
    FUZZ_CHECK(!again.Form.KeepOriginal);
    FUZZ_CHECK(WriteProfileText(again.Lines, again.Form.Encoding) == written);

    for (const bool bigEndian : {false, true}) {
        const std::string units = TextToUtf16(bytes, bigEndian);
        FUZZ_CHECK(units.size() % 2 == 0);
        FUZZ_CHECK(Utf16ToText(units, bigEndian) == bytes);
    }
    return 0;
}
