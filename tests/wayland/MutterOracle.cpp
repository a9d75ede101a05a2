/*
 * Reads and sets mutter's display configuration by running gdbus and handling its printed text.
 * AskGdbus turns the answer into a GdbusState with regular expressions, and both other functions
 * start from a fresh one. PrimaryRate reduces that state to a single number, while SetThroughGdbus
 * writes the logical monitors back as an argument with the primary's mode replaced. Nothing is
 * kept between calls, so the session environment must name the wanted mutter each time.
 */
#include "tests/wayland/MutterOracle.h"

#include <cmath>
#include <regex>
#include <utility>

#include "tests/wayland/Compositor.h"

namespace vantrel_test::mutter {

GdbusState AskGdbus() {
    GdbusState state;
    const std::string text =
        CommandOutput(
            "gdbus call --session -d org.gnome.Mutter.DisplayConfig -o /org/gnome/Mutter/DisplayConfig "
            "-m org.gnome.Mutter.DisplayConfig.GetCurrentState")
            .value_or("");
    if (std::smatch serial; std::regex_search(text, serial, std::regex(R"(^\(uint32 (\d+),)"))) {
        state.serial = static_cast<unsigned>(std::stoul(serial[1]));
    }
    // Monitors: (('LVDS1', vendor, product, serial), [modes], {properties}); the logical monitors follow them.
    const size_t logicalStart = text.find("], [(");
    const std::string monitorsText = text.substr(0, logicalStart);
    const std::regex monitorStart(R"(\(\('([^']+)', '([^']*)', '([^']*)', '([^']*)'\), \[)");
    // Groups 1 to 4 are id, width, height and rate; group 5 is the optional type prefix of an
    // empty or first dictionary, so the properties are group 6.
    const std::regex mode(R"(\('([^']+)', (\d+), (\d+), ([0-9.]+), [0-9.]+, \[[^\]]*\], (@a\{sv\} )?\{([^}]*)\}\))");
    std::vector<std::pair<size_t, GdbusMonitor>> starts;
    for (auto it = std::sregex_iterator(monitorsText.begin(), monitorsText.end(), monitorStart);
         it != std::sregex_iterator(); ++it) {
        GdbusMonitor monitor;
        monitor.connector = (*it)[1];
        monitor.vendor = (*it)[2];
        monitor.product = (*it)[3];
        monitor.serial = (*it)[4];
        starts.emplace_back(it->position(), std::move(monitor));
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        // A monitor's text runs up to the next monitor's start, or to the end for the last one, so
        // its modes are not credited to a neighbour.
        const size_t end = i + 1 < starts.size() ? starts[i + 1].first : monitorsText.size();
        const std::string chunk = monitorsText.substr(starts[i].first, end - starts[i].first);
        GdbusMonitor monitor = starts[i].second;
        for (auto it = std::sregex_iterator(chunk.begin(), chunk.end(), mode); it != std::sregex_iterator(); ++it) {
            monitor.modes.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), std::stod((*it)[4]),
                                     (*it)[6].str().find("'is-current': <true>") != std::string::npos});
        }
        state.monitors.push_back(monitor);
    }
    if (logicalStart != std::string::npos) {
        const std::string logicalText = text.substr(logicalStart);
        // The type prefix "uint32 " is optional because GVariant text need not repeat it after an
        // array's first element. Only the first connector of a logical monitor is captured.
        const std::regex logical(R"(\((-?\d+), (-?\d+), ([0-9.]+), (uint32 )?(\d+), (true|false), \[\('([^']+)')");
        for (auto it = std::sregex_iterator(logicalText.begin(), logicalText.end(), logical);
             it != std::sregex_iterator(); ++it) {
            state.logical.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), (*it)[3], std::stoi((*it)[5]),
                                     (*it)[6] == "true", (*it)[7]});
        }
    }
    return state;
}

int PrimaryRate() {
    const GdbusState state = AskGdbus();
    const GdbusMonitor* primary = state.Primary();
    const GdbusMode* current = primary != nullptr ? primary->Current() : nullptr;
    // A rate of 143.9 gives 144.
    return current != nullptr ? static_cast<int>(std::lround(current->rate)) : 0;
}

// Puts `modeId` in force on the primary monitor through gdbus, keeping the second monitor beside it.
bool SetThroughGdbus(const std::string& modeId) {
    const GdbusState state = AskGdbus();
    std::string monitors;
    for (const GdbusLogical& entry : state.logical) {
        const GdbusMonitor* monitor = state.Monitor(entry.connector);
        if (monitor == nullptr || monitor->Current() == nullptr) {
            return false;
        }
        monitors += (monitors.empty() ? "" : ", ") + std::string("(") + std::to_string(entry.x) + ", " +
                    std::to_string(entry.y) + ", " + entry.scale + ", " + std::to_string(entry.transform) + ", " +
                    (entry.primary ? "true" : "false") + ", [('" + entry.connector + "', '" +
                    (entry.primary ? modeId : monitor->Current()->id) + "', @a{sv} {})])";
    }
    const std::string serial = CommandOutput(
                                   "gdbus call --session -d org.gnome.Mutter.DisplayConfig -o "
                                   "/org/gnome/Mutter/DisplayConfig -m "
                                   "org.gnome.Mutter.DisplayConfig.GetCurrentState | sed 's/^(uint32 "
                                   "\\([0-9]*\\),.*/\\1/'")
                                   .value_or("0\n");
    // The serial is cut at its newline, which would otherwise end the shell command early. Method
    // 1 applies the configuration temporarily.
    return CommandOutput(
               "gdbus call --session -d org.gnome.Mutter.DisplayConfig -o /org/gnome/Mutter/DisplayConfig "
               "-m org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig " +
               serial.substr(0, serial.find('\n')) + " 1 \"[" + monitors + "]\" \"@a{sv} {}\"")
        .has_value();
}

}  // namespace vantrel_test::mutter
