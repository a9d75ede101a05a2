#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most characters of the server's text that the new-version question shows.
inline constexpr std::size_t ShownVersionLength = 100;

// True when the version request's body asks the user to download: any body other than `appVersion`, compared
// exactly (case, blanks and line breaks count).
bool IsNewVersion(std::string_view body, std::string_view appVersion);

// Returns the server's text as the question shows it: its first line only, each control character replaced
// by "?", and cut to ShownVersionLength characters followed by "..." when longer.
std::string ShownVersion(std::string_view body);

// Returns the new-version question for the body `body`.
std::string NewVersionQuestion(std::string_view body, std::string_view appVersion);
