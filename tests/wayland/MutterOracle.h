#pragma once

#include <string>
#include <vector>

// mutter's display state as gdbus, the independent oracle, prints it.
namespace vantrel_test::mutter {

struct GdbusMode {
    std::string id;
    int width = 0;
    int height = 0;
    double rate = 0.0;
    bool current = false;
};

struct GdbusMonitor {
    std::string connector;
    std::vector<GdbusMode> modes;
    // The monitor's identity as mutter reads it from the EDID ("unknown" for what it cannot read).
    std::string vendor;
    std::string product;
    std::string serial;
    const GdbusMode* Current() const {
        for (const GdbusMode& mode : modes) {
            if (mode.current) {
                return &mode;
            }
        }
        return nullptr;
    }
};

struct GdbusLogical {
    int x = 0;
    int y = 0;
    std::string scale;
    int transform = 0;
    bool primary = false;
    std::string connector;
    bool operator==(const GdbusLogical&) const = default;
};

// mutter's state as gdbus prints GetCurrentState's answer.
struct GdbusState {
    unsigned serial = 0;  // mutter's configuration serial, which every applied configuration moves on
    std::vector<GdbusMonitor> monitors;
    std::vector<GdbusLogical> logical;

    const GdbusMonitor* Monitor(const std::string& connector) const {
        for (const GdbusMonitor& monitor : monitors) {
            if (monitor.connector == connector) {
                return &monitor;
            }
        }
        return nullptr;
    }
    const GdbusMonitor* Primary() const {
        for (const GdbusLogical& entry : logical) {
            if (entry.primary) {
                return Monitor(entry.connector);
            }
        }
        return nullptr;
    }
};

// Asks mutter (on the session bus of the environment) for its state through gdbus; empty when it does not answer.
GdbusState AskGdbus();

// The primary monitor's rate in force, rounded to whole hertz; 0 when it cannot be read.
int PrimaryRate();

// Puts `modeId` in force on the primary monitor through gdbus (for now, not stored), every other monitor as it is.
bool SetThroughGdbus(const std::string& modeId);

}  // namespace vantrel_test::mutter
