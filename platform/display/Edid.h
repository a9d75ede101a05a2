#pragma once

#include <cstdint>
#include <span>
#include <string>

// The monitor's own name in an EDID block (the display descriptor tagged 0xFC, "DELL U2720Q"), its padding and
// the line feed that ends it taken off; empty when the block is not a whole EDID block or names no monitor.
std::string EdidMonitorName(std::span<const uint8_t> edid);
