#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text of an initialisation file, read and edited with the semantics of the Windows profile functions.
// A line ends at CR LF, a lone LF or a lone CR; "[name]" starts a section; a line with "=" is a key, named by
// the trimmed text before the first "=". Section and key names ignore ASCII case and surrounding blanks. The
// blanks trimmed are space, tab and Ctrl-Z (0x1A, the old end-of-file mark), as the Windows functions trim
// them; vertical tab, form feed and 0xA0 are text.

// Returns the value of `key` in the first section named `section`: the first such key's value, trimmed, cut at
// its first NUL byte (the end of the value for the Windows functions) and then with one pair of matching quotes
// removed. Returns nullopt when the section or the key is missing.
std::optional<std::string> ReadIniValue(std::string_view text, std::string_view section, std::string_view key);

// Returns `text` with `key` in `section` set to `value`, every other byte kept: an existing key's value is
// replaced in place; a new key goes after the section's last key; a new section goes to the end. Added lines
// take the line ending the text already uses (CR LF when it has none). A key that already holds `value`
// gives back `text` unchanged.
std::string WriteIniValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

// How the file's bytes hold its text: 8-bit (a UTF-8 byte-order mark, when there is one, is part of the text
// and kept by WriteIniValue), or UTF-16 in either byte order behind its byte-order mark, as Notepad's
// "Unicode" and PowerShell 5.1's ">" save it and the Windows functions read it.
enum class IniEncoding { Bytes, Utf16Le, Utf16Be };

struct IniFileText {
    std::string Text;  // 8-bit; UTF-16 turned into it as Utf16ToText gives it (core/Text.h)
    IniEncoding Encoding = IniEncoding::Bytes;
};

// Reads a file's bytes: the byte-order mark chooses the encoding.
IniFileText DecodeIniFile(std::string_view bytes);

// The file bytes for `text` in `encoding`, behind the byte-order mark for UTF-16. DecodeIniFile gives back
// `text` and `encoding` for any text (8-bit text that begins with a UTF-16 byte-order mark is read as UTF-16).
std::string EncodeIniFile(std::string_view text, IniEncoding encoding);
