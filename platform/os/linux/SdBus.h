#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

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

// Waits until `bus` has been greeted and may carry calls, for at most `timeoutUsec`; false when it fails first or
// the time runs out.
// NOTE: sd-bus would wait for the bus's greeting as long as its own authentication timeout (90 s).
inline bool WaitBusReady(sd_bus* bus, uint64_t timeoutUsec) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUsec);
    while (sd_bus_is_ready(bus) <= 0) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            return false;
        }
        if (processed > 0) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<uint64_t>(left.count())) < 0) {
            return false;
        }
    }
    return true;
}

// The new owner that a NameOwnerChanged(s name, s old owner, s new owner) signal tells for the well-known name
// `service` (empty: nobody owns it now); nothing when the signal is not the bus's own, has another shape, or is
// about another name.
inline std::optional<std::string> NewOwnerOf(sd_bus_message* message, const char* service) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
        sd_bus_message_has_signature(message, "sss") == 0 ||
        sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || std::strcmp(name, service) != 0) {
        return std::nullopt;
    }
    return std::string(newOwner);
}
