#pragma once

#include <string>

// What kde_output_device_v2 tells of an output's monitor: its EDID (base64, empty where there is none), and the
// texts KWin reads from it (geometry's make and model, eisa_id, serial_number).
struct KdeMonitorTexts {
    std::string edid;
    std::string make;
    std::string eisaId;
    std::string model;
    std::string serial;
};

// The monitor's identity: EdidIdentity of the EDID where KWin sends a readable one, else the identity of the texts
// (the maker's name, else its EISA code, the model and the serial); empty when KWin tells of no monitor.
std::string KdeMonitorIdentity(const KdeMonitorTexts& texts);
