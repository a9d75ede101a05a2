// The INI reader and writer on any file text: a written value reads back; every other key reads as before
// and the bytes outside the one line written stay; writing the value a key already holds changes nothing.
// The file's bytes go through the decoding of the file (8-bit or UTF-16 behind its mark) first, and the text
// written goes back into the same encoding and decodes again to the same text.
// The input gives, in turn, the section, key and value written, another section and key to watch, and the
// file's bytes (FuzzedDataProvider's strings, each ended by a backslash and one more byte).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Text.h"
#include "settings/IniText.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\x1A';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool HasLineEnd(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A name or value that one line can hold and that reads back as written: names without line ends, a section
// without "]", a key without "=" that does not look like a header; a value without line ends, blanks at its
// ends or a pair of quotes around it (which the reader removes, as the Windows functions do).
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
    if (HasLineEnd(section) || section.find(']') != std::string_view::npos) {
        return false;
    }
    if (HasLineEnd(key) || key.find('=') != std::string_view::npos || Trimmed(key).starts_with("[")) {
        return false;
    }
    // A value ends at its first NUL for a read, as for the Windows functions.
    if (HasLineEnd(value) || Trimmed(value) != value || value.find('\0') != std::string_view::npos) {
        return false;
    }
    return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(64);
    const std::string key = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(256);
    const std::string otherSection = input.ConsumeRandomLengthString(64);
    const std::string otherKey = input.ConsumeRandomLengthString(64);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const IniFileText file = DecodeIniFile(bytes);
    const std::string& text = file.Text;
    // The text of any file goes back into its encoding and decodes to the same text.
    const IniFileText again = DecodeIniFile(EncodeIniFile(text, file.Encoding));
    FUZZ_CHECK(again.Text == text && again.Encoding == file.Encoding);

    // Reading any text, with any names, is safe; the rest needs names and a value that one line can hold.
    const std::optional<std::string> otherBefore = ReadIniValue(text, otherSection, otherKey);
    if (!Writable(section, key, value)) {
        return 0;
    }

    const std::string written = WriteIniValue(text, section, key, value);
    FUZZ_CHECK(ReadIniValue(written, section, key) == value);
    FUZZ_CHECK(DecodeIniFile(EncodeIniFile(written, file.Encoding)).Text == written);

    // Writing the value the key now holds changes nothing.
    FUZZ_CHECK(WriteIniValue(written, section, key, value) == written);

    // Every other key reads as before.
    const bool sameKey =
        SameTextAscii(Trimmed(otherSection), Trimmed(section)) && SameTextAscii(Trimmed(otherKey), Trimmed(key));
    if (!sameKey) {
        FUZZ_CHECK(ReadIniValue(written, otherSection, otherKey) == otherBefore);
    }

    // The bytes taken out of the old text lie within one line (a value replaced); everything else is kept
    // and only added to.
    const size_t common = std::min(text.size(), written.size());
    size_t prefix = 0;
    while (prefix < common && text[prefix] == written[prefix]) {
        ++prefix;
    }
    size_t suffix = 0;
    while (suffix < common - prefix && text[text.size() - 1 - suffix] == written[written.size() - 1 - suffix]) {
        ++suffix;
    }
    FUZZ_CHECK(!HasLineEnd(std::string_view(text).substr(prefix, text.size() - prefix - suffix)));
    return 0;
}
