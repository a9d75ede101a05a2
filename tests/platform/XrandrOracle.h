#pragma once

// xrandr's view of the X server, read from its text: the oracle of the backends that drive RandR, directly (X11)
// or through a display driver of their own (Wine's, under the Win32 backend). The caller runs xrandr; this reads
// what it printed.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/DisplayContract.h"
#include "tests/platform/XrandrClock.h"

namespace vantrel_test {

// One mode as xrandr lists it for an output.
struct XrandrMode {
    int width = 0;
    int height = 0;
    double rate = 0.0;
    bool current = false;
};

// One connected output as xrandr shows it.
struct XrandrOutput {
    std::string output;
    std::vector<XrandrMode> modes;
    std::string timestamp;  // the output's configuration time (from --verbose); it moves whenever a mode is set
    std::string place;      // "primary +0+0" from the output's line; empty while the output is off
    bool primary = false;

    const XrandrMode* Current() const {
        for (const XrandrMode& mode : modes) {
            if (mode.current) {
                return &mode;
            }
        }
        return nullptr;
    }
};

// The connected outputs of `xrandr --current` in xrandr's order, each with its mode lines, such as
//    1600x900     120.00 + 144.00*   75.00    60.00
inline std::vector<XrandrOutput> ParseXrandrOutputs(const std::string& text) {
    std::vector<XrandrOutput> outputs;
    bool inConnected = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] != ' ') {
            inConnected = line.find(" connected") != std::string::npos;
            if (!inConnected) {
                continue;  // a disconnected output, or the screen: its lines belong to nobody
            }
            XrandrOutput output;
            output.output = line.substr(0, line.find(' '));
            output.primary = line.find(" connected primary ") != std::string::npos;
            std::istringstream words(line);
            std::string word;
            int w = 0, h = 0, x = 0, y = 0;
            while (words >> word) {
                if (std::sscanf(word.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) == 4) {
                    output.place = (output.primary ? "primary +" : "+") + std::to_string(x) + "+" + std::to_string(y);
                }
            }
            outputs.push_back(output);
            continue;
        }
        if (!inConnected) {
            continue;
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        int width = 0;
        int height = 0;
        if (std::sscanf(name.c_str(), "%dx%d", &width, &height) != 2) {
            continue;
        }
        std::vector<XrandrMode>& modes = outputs.back().modes;
        std::string word;
        while (words >> word) {
            const bool current = word.find('*') != std::string::npos;
            if (word.find_first_not_of("*+") == std::string::npos) {
                if (current && !modes.empty()) {
                    modes.back().current = true;  // the mark stands apart from its rate
                }
                continue;
            }
            modes.push_back({width, height, std::atof(word.c_str()), current});
        }
    }
    return outputs;
}

// The output named `wanted`, or else the primary one, or else the first; empty when there is none.
inline XrandrOutput ChooseXrandrOutput(const std::vector<XrandrOutput>& outputs, const std::string& wanted = "") {
    for (const XrandrOutput& output : outputs) {
        if (wanted.empty() ? output.primary : output.output == wanted) {
            return output;
        }
    }
    return wanted.empty() && !outputs.empty() ? outputs.front() : XrandrOutput{};
}

// The configuration time of `output` in `xrandr --verbose`.
inline std::string XrandrTimestamp(const std::string& verbose, const std::string& output) {
    std::istringstream lines(verbose);
    std::string line;
    bool inOutput = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            inOutput = line.rfind(output + " ", 0) == 0;
        } else if (inOutput && line.find("Timestamp:") != std::string::npos) {
            return line.substr(line.find(':') + 1);
        }
    }
    return "";
}

// The rates of the output's modes at its current size, rounded, as the rate list shows them; none while it is off.
inline std::set<std::string> RatesAtCurrentSize(const XrandrOutput& shown) {
    std::set<std::string> rates;
    const XrandrMode* current = shown.Current();
    for (const XrandrMode& mode : shown.modes) {
        if (current != nullptr && mode.width == current->width && mode.height == current->height) {
            rates.insert(std::to_string(std::lround(mode.rate)));
        }
    }
    return rates;
}

// The output as the contract suites compare it, under `name`, its rates in millihertz.
inline OracleOutput AsOracleOutput(const XrandrOutput& shown, const std::string& name, const std::string& place) {
    OracleOutput output{name, {}, {}, place};
    for (const XrandrMode& mode : shown.modes) {
        const OracleMode entry{mode.width, mode.height, static_cast<int32_t>(std::lround(mode.rate * 1000))};
        output.modes.push_back(entry);
        if (mode.current) {
            output.current = entry;
        }
    }
    return output;
}

}  // namespace vantrel_test
