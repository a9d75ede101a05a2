#include "settings/IniText.h"

#include <vector>

#include "core/Text.h"

namespace {

// The UTF-8 byte-order mark some editors put at the start of the file.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The blanks the Windows profile functions trim around names and values: space, tab and Ctrl-Z.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\x1A';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One line of the file as byte offsets into its text. A line ends at CR LF, at a lone LF or at a lone CR, as
// with the Windows profile functions; each line keeps whichever ending it had.
struct Line {
    enum class Kind { Other, Section, Key };

    size_t Begin = 0;  // first byte of the line's text (after the byte-order mark on the first line)
    size_t End = 0;    // one past the text, where the line ending starts
    size_t Next = 0;   // one past the line ending; equals End on a last line without one
    Kind LineKind = Kind::Other;
    std::string_view Name;  // the trimmed section or key name
    size_t ValueBegin = 0;  // the trimmed value of a key line, quotes included
    size_t ValueEnd = 0;
    size_t ValueCut = 0;  // where the value ends for a read: ValueEnd, or its first NUL byte before that
};

// Classifies one line: "[name]" (blanks around it and any text after "]" ignored) is a section header;
// otherwise a line with "=" is a key, named by the trimmed text before the first "="; any other line is
// kept as it is and means nothing.
void ClassifyLine(std::string_view text, Line& line) {
    const std::string_view whole = text.substr(line.Begin, line.End - line.Begin);
    const std::string_view trimmed = Trim(whole);
    const size_t trimmedBegin = line.Begin + static_cast<size_t>(trimmed.data() - whole.data());

    if (!trimmed.empty() && trimmed.front() == '[') {
        const size_t close = trimmed.find(']');
        if (close != std::string_view::npos) {
            line.LineKind = Line::Kind::Section;
            line.Name = Trim(trimmed.substr(1, close - 1));
            return;
        }
    }

    const size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
        return;
    }
    line.LineKind = Line::Kind::Key;
    line.Name = Trim(trimmed.substr(0, equals));
    const size_t afterEquals = trimmedBegin + equals + 1;
    const size_t trimmedEnd = trimmedBegin + trimmed.size();
    size_t valueBegin = afterEquals;
    while (valueBegin < trimmedEnd && IsBlank(text[valueBegin])) {
        ++valueBegin;
    }
    // An empty value sits right after the "=", so a write puts the new value there.
    line.ValueBegin = valueBegin < trimmedEnd ? valueBegin : afterEquals;
    line.ValueEnd = valueBegin < trimmedEnd ? trimmedEnd : afterEquals;
    const size_t nul = text.substr(line.ValueBegin, line.ValueEnd - line.ValueBegin).find('\0');
    line.ValueCut = nul == std::string_view::npos ? line.ValueEnd : line.ValueBegin + nul;
}

// Returns where the file's text starts: after a byte-order mark, which stays in the file but is no part of
// its first line.
size_t TextBegin(std::string_view text) {
    return text.substr(0, ByteOrderMark.size()) == ByteOrderMark ? ByteOrderMark.size() : 0;
}

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = TextBegin(text);
    while (pos < text.size()) {
        Line line;
        line.Begin = pos;
        const size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            line.End = line.Next = text.size();
        } else {
            line.End = end;
            line.Next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        ClassifyLine(text, line);
        lines.push_back(line);
        pos = line.Next;
    }
    return lines;
}

// Returns the line ending new lines take: the one the file's first ended line has, so that a file keeps one
// kind of line ending; CR LF for a file without any.
std::string_view LineEnding(std::string_view text, const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (line.Next > line.End) {
            return text.substr(line.End, line.Next - line.End);
        }
    }
    return "\r\n";
}

// Where a key is, or where it would go, in the parsed lines.
struct KeyPlace {
    std::optional<size_t> SectionLine;  // the first header naming the section
    std::optional<size_t> KeyLine;      // the section's first line with the key
    size_t LastLineForKeys = 0;         // the section's last key line, or its header when it has none
};

KeyPlace FindKey(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    KeyPlace place;
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        if (lines[i].LineKind == Line::Kind::Section && SameTextAscii(lines[i].Name, section)) {
            break;
        }
    }
    if (i == lines.size()) {
        return place;
    }
    place.SectionLine = i;
    place.LastLineForKeys = i;
    for (size_t j = i + 1; j < lines.size() && lines[j].LineKind != Line::Kind::Section; ++j) {
        if (lines[j].LineKind != Line::Kind::Key) {
            continue;
        }
        if (SameTextAscii(lines[j].Name, key)) {
            place.KeyLine = j;
            return place;
        }
        place.LastLineForKeys = j;
    }
    return place;
}

// Removes one pair of matching double or single quotes around a value.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::optional<std::string> ReadIniValue(std::string_view text, std::string_view section, std::string_view key) {
    const std::vector<Line> lines = SplitLines(text);
    const KeyPlace place = FindKey(lines, Trim(section), Trim(key));
    if (!place.KeyLine) {
        return std::nullopt;
    }
    const Line& line = lines[*place.KeyLine];
    return std::string(Unquote(text.substr(line.ValueBegin, line.ValueCut - line.ValueBegin)));
}

std::string WriteIniValue(std::string_view original, std::string_view section, std::string_view key,
                          std::string_view value) {
    std::string text(original);
    section = Trim(section);
    key = Trim(key);

    const std::vector<Line> lines = SplitLines(text);
    const KeyPlace place = FindKey(lines, section, key);
    const std::string lineEnding(LineEnding(text, lines));
    const std::string keyLine = std::string(key) + "=" + std::string(value) + lineEnding;
    if (place.KeyLine) {
        const Line& line = lines[*place.KeyLine];
        text.replace(line.ValueBegin, line.ValueEnd - line.ValueBegin, value);
    } else if (place.SectionLine) {
        const Line& after = lines[place.LastLineForKeys];
        // Only the file's last line can lack a line ending; it gets one before the new line follows it.
        text.insert(after.Next, after.Next == after.End ? lineEnding + keyLine : keyLine);
    } else {
        if (!lines.empty() && lines.back().Next == lines.back().End) {
            text += lineEnding;
        }
        text += "[" + std::string(section) + "]" + lineEnding + keyLine;
    }
    return text;
}

namespace {

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

}  // namespace

IniFileText DecodeIniFile(std::string_view bytes) {
    IniFileText file;
    if (bytes.starts_with(kUtf16LeMark) || bytes.starts_with(kUtf16BeMark)) {
        const bool bigEndian = bytes.starts_with(kUtf16BeMark);
        file.Encoding = bigEndian ? IniEncoding::Utf16Be : IniEncoding::Utf16Le;
        file.Text = Utf16ToText(bytes.substr(kUtf16LeMark.size()), bigEndian);
    } else {
        file.Text.assign(bytes);
    }
    return file;
}

std::string EncodeIniFile(std::string_view text, IniEncoding encoding) {
    switch (encoding) {
        case IniEncoding::Utf16Le:
            return std::string(kUtf16LeMark) + TextToUtf16(text, false);
        case IniEncoding::Utf16Be:
            return std::string(kUtf16BeMark) + TextToUtf16(text, true);
        case IniEncoding::Bytes:
            break;
    }
    return std::string(text);
}
