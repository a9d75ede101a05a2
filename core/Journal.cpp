/*
 * Turns journal entries into tab-separated text and reads that text back, both strictly. Writing
 * escapes every byte that serves as a separator, so the reader can cut lines and fields first and
 * decode each field afterwards. Reading is all or nothing: one bad number, escape or field count
 * makes ParseJournal refuse the whole text. JournalEntryFits applies the reader's bounds to an
 * entry beforehand, so the three sides (check, writer, reader) must change together, as must the
 * field order in JournalText and ParseLine.
 */
#include "core/Journal.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// The first line: the format's name and its version. A journal of another version is not read.
constexpr std::string_view kHeader = "vantrel-display-journal 1\n";

// The fields of an entry's line, in order.
constexpr std::size_t kFieldCount = 14;

// No raw tab or line end leaves here, which keeps the cuts in ParseLine and ParseJournal right. A
// field can double in length: 512 tabs become 1024 bytes, which MaxJournalLine allows for.
void AppendEscaped(std::string& text, std::string_view field) {
    for (const char c : field) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\0':
                text += "\\0";
                break;
            default:
                text += c;
        }
    }
}

// The bytes of an escaped field, or nothing for an escape we do not write, a raw byte we always escape, or more
// than MaxJournalField bytes.
std::optional<std::string> Unescape(std::string_view field) {
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // Tabs and line ends need no test here, since cutting the text into lines and fields has
        // already used them up.
        if (c == '\r' || c == '\0') {
            return std::nullopt;
        }
        if (c == '\\') {
            // A backslash as the last byte has no letter after it to name the escape.
            if (++i == field.size()) {
                return std::nullopt;
            }
            switch (field[i]) {
                case '\\':
                    c = '\\';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case '0':
                    c = '\0';
                    break;
                default:
                    return std::nullopt;
            }
        }
        // The limit counts decoded bytes, not escaped ones, and is tested before the append, so a
        // field of exactly 512 bytes still passes.
        if (bytes.size() == MaxJournalField) {
            return std::nullopt;
        }
        bytes += c;
    }
    return bytes;
}

// A number as JournalText writes it: decimal digits only, no sign, no leading zero, within [low, high].
template <typename Number>
std::optional<Number> ParseNumber(std::string_view field, Number low, Number high) {
    // The first byte is tested because from_chars would take a minus sign for a signed type. "0"
    // passes; "007", "-5" and the empty field do not, so each number has one spelling.
    if (field.empty() || (field.size() > 1 && field[0] == '0') || field[0] < '0' || field[0] > '9') {
        return std::nullopt;
    }
    Number value{};
    // from_chars reports a value too large for the type as an error, but stops quietly at the
    // first non-digit; comparing `end` with the field's end is what refuses "60x".
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> ParseModeNumber(std::string_view field) {
    return ParseNumber<int32_t>(field, 0, std::numeric_limits<int32_t>::max());
}

// Each field brings its own leading tab, so the caller adds none before a mode. A 1920 by 1080
// mode at 59940 mHz and 32 bits gives tab 1920, tab 1080, tab 59940, tab 32, tab and the id.
// ParseMode reads the same order.
void AppendMode(std::string& text, const DisplayMode& mode) {
    for (const int32_t number : {mode.Width, mode.Height, mode.RefreshMilliHz, mode.BitsPerPel}) {
        text += '\t';
        text += std::to_string(number);
    }
    text += '\t';
    AppendEscaped(text, mode.NativeId);
}

// Reads a mode from the five fields at `fields`.
std::optional<DisplayMode> ParseMode(const std::string_view* fields) {
    const std::optional<int32_t> width = ParseModeNumber(fields[0]);
    const std::optional<int32_t> height = ParseModeNumber(fields[1]);
    const std::optional<int32_t> rate = ParseModeNumber(fields[2]);
    const std::optional<int32_t> depth = ParseModeNumber(fields[3]);
    std::optional<std::string> id = Unescape(fields[4]);
    if (!width || !height || !rate || !depth || !id) {
        return std::nullopt;
    }
    return DisplayMode{*width, *height, *rate, *depth, std::move(*id)};
}

std::optional<JournalEntry> ParseLine(std::string_view line) {
    std::string_view fields[kFieldCount];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        // Tested before the store below, since the array has room for exactly kFieldCount views.
        if (count == kFieldCount) {
            return std::nullopt;  // more fields than an entry has
        }
        fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) {
            break;
        }
        // After a tab at the line's very end, `start` equals the line's size; the next round then
        // stores an empty last field, so an empty text field there still counts.
        start = tab + 1;
    }
    if (count != kFieldCount) {
        return std::nullopt;
    }
    // The bounds match JournalEntryFits: an id starts at 1, while a start time may be any 64-bit
    // value, 0 included.
    const std::optional<int64_t> pid = ParseNumber<int64_t>(fields[0], 1, std::numeric_limits<int64_t>::max());
    const std::optional<uint64_t> start = ParseNumber<uint64_t>(fields[1], 0, std::numeric_limits<uint64_t>::max());
    std::optional<std::string> output = Unescape(fields[2]);
    std::optional<std::string> name = Unescape(fields[3]);
    // Two owner numbers and two texts fill fields 0 to 3, and a mode takes five fields: the first
    // is 4 to 8, the second 9 to 13.
    std::optional<DisplayMode> set = ParseMode(fields + 4);
    std::optional<DisplayMode> back = ParseMode(fields + 9);
    if (!pid || !start || !output || !name || !set || !back) {
        return std::nullopt;
    }
    return JournalEntry{{*pid, *start}, std::move(*output), std::move(*name), std::move(*set), std::move(*back)};
}

// The same limits that ParseModeNumber and Unescape enforce on reading; zero is allowed.
bool ModeFits(const DisplayMode& mode) {
    return mode.Width >= 0 && mode.Height >= 0 && mode.RefreshMilliHz >= 0 && mode.BitsPerPel >= 0 &&
           mode.NativeId.size() <= MaxJournalField;
}

}  // namespace

// StartTime needs no test, because every uint64_t reads back.
bool JournalEntryFits(const JournalEntry& entry) {
    return entry.Owner.Pid > 0 && entry.Output.size() <= MaxJournalField &&
           entry.OutputName.size() <= MaxJournalField && ModeFits(entry.Set) && ModeFits(entry.Return);
}

// An empty list gives the header line alone, which ParseJournal reads as a journal without
// entries.
std::string JournalText(const std::vector<JournalEntry>& entries) {
    std::string text(kHeader);
    for (const JournalEntry& entry : entries) {
        text += std::to_string(entry.Owner.Pid);
        text += '\t';
        text += std::to_string(entry.Owner.StartTime);
        text += '\t';
        AppendEscaped(text, entry.Output);
        text += '\t';
        AppendEscaped(text, entry.OutputName);
        AppendMode(text, entry.Set);
        AppendMode(text, entry.Return);
        text += '\n';
    }
    return text;
}

std::optional<std::vector<JournalEntry>> ParseJournal(std::string_view text) {
    if (text.empty()) {
        return std::vector<JournalEntry>();
    }
    if (text.size() > MaxJournalText || !text.starts_with(kHeader)) {
        return std::nullopt;
    }
    text.remove_prefix(kHeader.size());
    std::vector<JournalEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // The last line needs its line end too, so a write that stopped midway is noticed. The
        // count is tested before the line is read, so 64 entries pass and a 65th line refuses the
        // text.
        if (end == std::string_view::npos || entries.size() == MaxJournalEntries) {
            return std::nullopt;  // a line cut short, or one entry too many
        }
        std::optional<JournalEntry> entry = ParseLine(text.substr(0, end));
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
        // Skips the line and its line end; only the view moves, and no text is copied.
        text.remove_prefix(end + 1);
    }
    return entries;
}
