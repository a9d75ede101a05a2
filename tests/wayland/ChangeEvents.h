#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/DisplayDevice.h"

namespace vantrel_test {

// The bound of a wait for the display's word: only a fault reaches it.
inline constexpr std::chrono::milliseconds kChangeWordBound{20000};

// Waits until `descriptor` turns readable, up to kChangeWordBound; false when it does not (or is -1).
inline bool TurnsReadable(int descriptor) {
    if (descriptor < 0) {
        return false;
    }
    pollfd in{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&in, 1, static_cast<int>(kChangeWordBound.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Takes what came on the device's change descriptor, waiting for it to turn readable while the device tells of
// no change, until it does; false when the descriptor stays quiet. The display may send its word in parts, each
// of which makes the descriptor readable, so a part that ends before the change is complete is waited past; a
// word the device read while it served another call is told at once.
inline bool ToldOfChange(DisplayDevice& device) {
    for (int part = 0; part < 8; ++part) {
        if (device.TakeChanges()) {
            return true;
        }
        if (!TurnsReadable(device.ChangeDescriptor())) {
            return false;
        }
    }
    return false;
}

// Reads the display through the device (a full read, which takes in the rest of what the display sent about
// the change), then takes once what that read left: a call after it tells of no change while nothing happens.
inline void Settle(DisplayDevice& device) {
    device.Outputs();
    device.TakeChanges();
}

}  // namespace vantrel_test
