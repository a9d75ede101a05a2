#pragma once

// What the end-to-end tests of the built program ask of the private X server through xrandr.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/RealProcess.h"
#include "tests/support/WaitFor.h"

namespace vantrel_test {

// What `command` prints on standard output (run by the shell), or nothing when it fails.
inline std::optional<std::string> ShellOutput(const std::string& command) {
    CommandResult result = RunCommand(command + " 2>/dev/null");
    if (result.status != 0) {
        return std::nullopt;
    }
    return std::move(result.output);
}

// The rate in force as xrandr reports it (the mode marked with "*"), rounded to whole hertz; 0 when it cannot be
// read.
inline int XrandrCurrentRate() {
    const std::optional<std::string> text = ShellOutput("xrandr --current");
    const size_t star = text ? text->find('*') : std::string::npos;
    if (star == std::string::npos) {
        return 0;
    }
    size_t begin = text->find_last_of(" \t", star);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return static_cast<int>(std::lround(std::strtod(text->substr(begin, star - begin).c_str(), nullptr)));
}

// The name of the output xrandr calls primary, else the first connected one; empty when there is none.
inline std::string XrandrFirstOutput() {
    const std::string text = ShellOutput("xrandr --current").value_or("");
    for (const char* marker : {" connected primary", " connected"}) {
        const size_t at = text.find(marker);
        if (at != std::string::npos) {
            const size_t line = text.rfind('\n', at);
            const size_t begin = line == std::string::npos ? 0 : line + 1;
            return text.substr(begin, at - begin);
        }
    }
    return {};
}

}  // namespace vantrel_test
