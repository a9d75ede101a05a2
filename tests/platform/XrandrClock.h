#pragma once

// The exact rate of the mode in force as `xrandr --verbose` prints it, and the modes at rates that are not whole
// numbers that the exact-rate tests add to the private X server. The caller runs xrandr; this reads what it printed.

#include <cstdint>
#include <sstream>
#include <string>

namespace vantrel_test {

// The modes at 1600x900 whose rates are not whole numbers: the 60, 120 and 144 Hz timings of the fixture with
// their pixel clocks divided by 1.001 (59.94 and 119.88 Hz) and cut to 143.98 Hz, as `xrandr --newmode` takes them.
struct FractionalMode {
    const char* name;
    const char* timings;  // the pixel clock in MHz and the horizontal and vertical timings
    int32_t milliHz;      // the rate the timings give, to the millihertz
};
inline constexpr FractionalMode kFractionalModes[] = {
    {"1600x900_59.94", "121.277 1600 1696 1856 2112 900 903 908 958 -hsync +vsync", 59940},
    {"1600x900_119.88", "254.106 1600 1728 1896 2192 900 903 908 967 -hsync +vsync", 119880},
    {"1600x900_143.98", "243.268 1600 1648 1680 1760 900 903 908 960 +hsync -vsync", 143980},
};

// The rate of the mode marked "*current" on `output` in `xrandr --verbose`, as its "v:" line's clock shows it
// ("59.94"); empty when none is.
inline std::string XrandrCurrentClock(const std::string& verbose, const std::string& output) {
    std::istringstream lines(verbose);
    std::string line;
    bool inOutput = false;
    bool inCurrent = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            inOutput = line.rfind(output + " ", 0) == 0;
            inCurrent = false;
        } else if (inOutput && line.find("*current") != std::string::npos) {
            inCurrent = true;
        } else if (inCurrent && line.find("v:") != std::string::npos) {
            const size_t clock = line.find("clock");
            if (clock == std::string::npos) {
                return "";
            }
            std::istringstream words(line.substr(clock + 5));
            std::string rate;
            words >> rate;
            return rate.size() > 2 && rate.compare(rate.size() - 2, 2, "Hz") == 0 ? rate.substr(0, rate.size() - 2)
                                                                                  : rate;
        }
    }
    return "";
}

}  // namespace vantrel_test
