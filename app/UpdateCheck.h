#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The version request's bounds, the same for every front end: a body longer than VersionBodyLimit bytes, a
// head (status line and header lines) longer than VersionHeadLimit bytes, or a transfer still running after
// VersionRequestTimeoutMs counts as no answer.
inline constexpr std::size_t VersionBodyLimit = 64 * 1024;
inline constexpr std::size_t VersionHeadLimit = 16 * 1024;
inline constexpr int VersionRequestTimeoutMs = 30 * 1000;

// What the version request says of itself: its user agent and the types it accepts. It asks every cache on
// the way to pass it through (Pragma: no-cache).
inline constexpr std::string_view VersionRequestAgent = "Vantrel";
inline constexpr std::string_view VersionRequestAccept = "*/*";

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
