#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text of an initialisation file, read and edited with the semantics of the Windows profile functions.
// A line ends at CR LF, a lone LF or a lone CR; "[name]" starts a section; a line with "=" is a key, named by
// the trimmed text before the first "=". Section and key names ignore ASCII case and surrounding blanks.

// Returns the value of `key` in the first section named `section`: the first such key's value, trimmed, with
// one pair of matching quotes removed. Returns nullopt when the section or the key is missing.
std::optional<std::string> ReadIniValue(std::string_view text, std::string_view section, std::string_view key);

// Returns `text` with `key` in `section` set to `value`, every other byte kept: an existing key's value is
// replaced in place; a new key goes after the section's last key; a new section goes to the end. Added lines
// take the line ending the text already uses (CR LF when it has none). A key that already holds `value`
// gives back `text` unchanged.
std::string WriteIniValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);
