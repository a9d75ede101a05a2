#pragma once

// Test monitors for the private X server: their EDID blocks, put on an output as a monitor's driver does.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel_test {

// A whole base EDID block for a monitor of `manufacturer` (three capital letters) with `product` code: its
// serial-number descriptor holds `serial` and its name descriptor `name` where they are not empty (each up to 13
// characters), the header's 32-bit serial is 0, and the checksum is right.
inline std::vector<uint8_t> MonitorEdid(const std::string& manufacturer, uint16_t product, const std::string& serial,
                                        const std::string& name) {
    std::vector<uint8_t> edid(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    unsigned packed = 0;
    for (const char letter : manufacturer.substr(0, 3)) {
        packed = (packed << 5) | unsigned(letter - 'A' + 1);
    }
    edid[8] = uint8_t(packed >> 8);
    edid[9] = uint8_t(packed);
    edid[10] = uint8_t(product);
    edid[11] = uint8_t(product >> 8);
    edid[18] = 1;  // EDID 1.3
    edid[19] = 3;
    edid[20] = 0x80;  // digital input
    edid[23] = 120;   // gamma 2.2
    // sRGB-like chromaticity, so that a toolkit reading the EDID for a colour space finds one
    const uint8_t chromaticity[] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::copy(std::begin(chromaticity), std::end(chromaticity), edid.begin() + 25);
    edid[54] = 0x3A;  // a pixel clock: the first descriptor is a timing
    edid[55] = 0x02;
    size_t at = 72;
    for (const auto& [tag, text] : {std::pair<uint8_t, std::string>{0xFF, serial}, {0xFC, name}}) {
        if (text.empty()) {
            continue;
        }
        edid[at + 3] = tag;
        for (size_t i = 0; i < 13; ++i) {
            edid[at + 5 + i] = i < text.size() ? uint8_t(text[i]) : (i == text.size() ? 0x0A : 0x20);
        }
        at += 18;
    }
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i) {
        sum += edid[i];
    }
    edid[127] = uint8_t((256 - sum % 256) % 256);
    return edid;
}

// Puts `edid` on `outputName` as its RandR EDID property, or takes the property away when it is empty, on the
// server DISPLAY names; false when the server or the output is not found.
inline bool SetOutputEdid(const std::string& outputName, const std::vector<uint8_t>& edid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    bool found = false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info != nullptr && outputName == std::string(info->name, static_cast<size_t>(info->nameLen))) {
            const Atom atom = XInternAtom(display, "EDID", False);
            if (edid.empty()) {
                // Deleting a property the output does not have is an X error, which would end the test.
                int count = 0;
                Atom* atoms = XRRListOutputProperties(display, resources->outputs[i], &count);
                if (atoms != nullptr && std::find(atoms, atoms + count, atom) != atoms + count) {
                    XRRDeleteOutputProperty(display, resources->outputs[i], atom);
                }
                if (atoms != nullptr) {
                    XFree(atoms);
                }
            } else {
                XRRChangeOutputProperty(display, resources->outputs[i], atom, XA_INTEGER, 8, PropModeReplace,
                                        edid.data(), static_cast<int>(edid.size()));
            }
            found = true;
        }
        if (info != nullptr) {
            XRRFreeOutputInfo(info);
        }
    }
    if (resources != nullptr) {
        XRRFreeScreenResources(resources);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return found;
}

}  // namespace vantrel_test
