// The journal of display changes, on any bytes: reading never crashes and stays within its bounds; a text it
// reads is exactly the text written for what it read (one way to write each journal); and entries made of the
// same bytes read back whole from the text written for them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Journal.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The next `size` bytes of the input (fewer at its end), as a text field.
std::string Take(std::string_view& bytes, std::size_t size) {
    const std::string_view part = bytes.substr(0, size);
    bytes.remove_prefix(part.size());
    return std::string(part);
}

// The next number of the input's bytes, 0 at its end.
template <typename Number>
Number TakeNumber(std::string_view& bytes) {
    Number value{};
    const std::size_t size = bytes.size() < sizeof value ? bytes.size() : sizeof value;
    std::memcpy(&value, bytes.data(), size);
    bytes.remove_prefix(size);
    return value;
}

int32_t TakeModeNumber(std::string_view& bytes) {
    return TakeNumber<int32_t>(bytes) & 0x7fffffff;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::vector<JournalEntry>> read = ParseJournal(bytes)) {
        FUZZ_CHECK(bytes.size() <= MaxJournalText);
        FUZZ_CHECK(read->size() <= MaxJournalEntries);
        for (const JournalEntry& entry : *read) {
            FUZZ_CHECK(JournalEntryFits(entry));
        }
        const std::string text = JournalText(*read);
        FUZZ_CHECK(bytes.empty() ? read->empty() : text == bytes);
        FUZZ_CHECK(ParseJournal(text) == read);
    }

    // Entries whose fields are the input's bytes, as many as it fills.
    std::vector<JournalEntry> entries;
    std::string_view rest = bytes;
    while (!rest.empty() && entries.size() < MaxJournalEntries) {
        JournalEntry entry;
        entry.Owner.Pid = (TakeNumber<int64_t>(rest) & 0x7fffffffffffffff) | 1;
        entry.Owner.StartTime = TakeNumber<uint64_t>(rest);
        const std::size_t length = TakeNumber<uint16_t>(rest) % (MaxJournalField + 1);
        entry.Output = Take(rest, length);
        entry.OutputName = Take(rest, length / 2);
        for (DisplayMode* mode : {&entry.Set, &entry.Return}) {
            mode->Width = TakeModeNumber(rest);
            mode->Height = TakeModeNumber(rest);
            mode->RefreshMilliHz = TakeModeNumber(rest);
            mode->BitsPerPel = TakeModeNumber(rest);
            mode->NativeId = Take(rest, length / 3);
        }
        FUZZ_CHECK(JournalEntryFits(entry));
        entries.push_back(std::move(entry));
    }
    const std::string text = JournalText(entries);
    FUZZ_CHECK(text.size() <= MaxJournalText);
    FUZZ_CHECK(ParseJournal(text) == std::optional<std::vector<JournalEntry>>(entries));
    return 0;
}
