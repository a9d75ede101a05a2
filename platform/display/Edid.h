#pragma once

#include <cstdint>
#include <span>
#include <string>

// The monitor's own name in an EDID block (the display descriptor tagged 0xFC, "DELL U2720Q"), its padding and
// the line feed that ends it taken off; empty when the block is not a whole EDID block or names no monitor.
std::string EdidMonitorName(std::span<const uint8_t> edid);

// The monitor's identity in an EDID block: "MFG:PPPP:SERIAL", its manufacturer's three-letter code, its product
// code in four hexadecimal digits and its serial (the serial-number descriptor tagged 0xFF where there is one,
// else the header's 32-bit serial in decimal where it is not 0, else empty: "DEL:A0B4:" for a monitor that names
// none). Empty when the block is not a whole EDID block or its manufacturer code is not three letters.
std::string EdidIdentity(std::span<const uint8_t> edid);

// The identity as the Wayland desktops that give no EDID tell it ("Dell Inc.", "DELL U2720Q", "CN0ABC123"): the
// three texts joined by ':' with every ':' and control byte in them replaced by '?'; empty when make and model are
// both empty.
std::string IdentityOf(const std::string& make, const std::string& model, const std::string& serial);
