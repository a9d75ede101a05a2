#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DisplayDevice.h"

// The lines the command line's commands print, the same whether the running instance or the command itself
// carries them out. Each is one line without its line end; names from outside are shown by ShownName.

// A name as it goes into one line: at most 200 bytes, control characters as '?'.
std::string ShownName(const std::string& text);

// `items` joined with `between`.
std::string JoinedWords(const std::vector<std::string>& items, const char* between);

// What a refused change means, for "<rate>Hz on <output>: <reason>".
std::string RefusalReason(DisplayChangeResult result);

// "vantrel: there is no display 'NAME'; the displays are A, B"
std::string NoSuchDisplayLine(const std::string& named, const std::vector<DisplayOutput>& outputs);

// "vantrel: DP-1 does not offer 100Hz at 1920x1080; it offers 60, 144"
std::string NotOfferedLine(const DisplayOutput& output, int32_t milliHz);

// "vantrel: 144Hz on DP-1: <reason>"
std::string RefusedLine(const DisplayOutput& output, int32_t milliHz, DisplayChangeResult result);

// What a launch says before its command runs anyway: the display refused the rate (`result`), or took it and does
// not show it yet (Successful).
std::string LaunchWarningLine(const DisplayOutput& output, int32_t milliHz, DisplayChangeResult result);
