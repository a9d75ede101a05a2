#include "settings/IniFile.h"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Error.h"
#include "core/IntConvert.h"
#include "core/Text.h"
#include "platform/Files.h"

namespace {

// The UTF-8 byte-order mark some editors put at the start of the file.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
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

// One line of the file as byte offsets into its text. A line ends at LF; a CR right before the LF belongs to
// the line ending, so each line keeps whichever ending it had.
struct Line {
    enum class Kind { Other, Section, Key };

    size_t Begin = 0;  // first byte of the line's text (after the byte-order mark on the first line)
    size_t End = 0;    // one past the text, where the line ending starts
    size_t Next = 0;   // one past the line ending; equals End on a last line without one
    Kind LineKind = Kind::Other;
    std::string_view Name;  // the trimmed section or key name
    size_t ValueBegin = 0;  // the trimmed value of a key line, quotes included
    size_t ValueEnd = 0;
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
        const size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            line.End = line.Next = text.size();
        } else {
            line.End = (lf > pos && text[lf - 1] == '\r') ? lf - 1 : lf;
            line.Next = lf + 1;
        }
        ClassifyLine(text, line);
        lines.push_back(line);
        pos = line.Next;
    }
    return lines;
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

enum class ReadResult { Read, Missing, Failed };

// Reads the whole file; a file that does not exist is told apart from one that cannot be read.
ReadResult ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    try {
        return ReadExistingFile(path, text) ? ReadResult::Read : ReadResult::Missing;
    } catch (const std::system_error&) {
        return ReadResult::Failed;
    }
}

// Removes one pair of matching double or single quotes around a value.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : m_fileName(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    std::string text;
    if (ReadWholeFile(m_fileName, text) != ReadResult::Read) {
        return std::string(defaultValue);
    }
    const std::vector<Line> lines = SplitLines(text);
    const KeyPlace place = FindKey(lines, Trim(section), Trim(key));
    if (!place.KeyLine) {
        return std::string(defaultValue);
    }
    const Line& line = lines[*place.KeyLine];
    return std::string(Unquote(std::string_view(text).substr(line.ValueBegin, line.ValueEnd - line.ValueBegin)));
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string message = "Unable to write to " + m_fileName;
    std::string text;
    // A file that exists but cannot be read is never replaced: its lines would be lost.
    if (ReadWholeFile(m_fileName, text) == ReadResult::Failed) {
        throw AppError(message);
    }
    section = Trim(section);
    key = Trim(key);

    const std::vector<Line> lines = SplitLines(text);
    const KeyPlace place = FindKey(lines, section, key);
    const std::string keyLine = std::string(key) + "=" + std::string(value) + "\r\n";
    if (place.KeyLine) {
        const Line& line = lines[*place.KeyLine];
        // A key that already holds the value needs no write, so it succeeds even where writing would not.
        if (std::string_view(text).substr(line.ValueBegin, line.ValueEnd - line.ValueBegin) == value) {
            return;
        }
        text.replace(line.ValueBegin, line.ValueEnd - line.ValueBegin, value);
    } else if (place.SectionLine) {
        const Line& after = lines[place.LastLineForKeys];
        // Only the file's last line can lack a line ending; it gets one before the new line follows it.
        text.insert(after.Next, after.Next == after.End ? "\r\n" + keyLine : keyLine);
    } else {
        if (text.size() > TextBegin(text) && text.back() != '\n') {
            text += "\r\n";
        }
        text += "[" + std::string(section) + "]\r\n" + keyLine;
    }

    try {
        CreateFilesDirectoryFor(m_fileName);
        ReplaceFileAtomically(m_fileName, text);
    } catch (const std::system_error&) {
        throw AppError(message);
    }
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const {
    int32_t value = defaultValue;
    if (!TryStrToInt(ReadString(section, key, ""), value)) {
        return defaultValue;
    }
    return value;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
