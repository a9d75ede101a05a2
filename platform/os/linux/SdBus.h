#pragma once

#include <systemd/sd-bus.h>

// What the sd-bus users of the platform layer (the power source, the GNOME display backend) share.

// An sd_bus_error freed when it goes out of scope.
struct SdBusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without the C compound literal that macro is
    SdBusError() = default;
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;
    ~SdBusError() { sd_bus_error_free(&error); }
    // True when the error carries the D-Bus error name `name`.
    bool Is(const char* name) const { return sd_bus_error_has_name(&error, name) != 0; }
};
