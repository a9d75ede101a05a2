#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

struct wl_display;
struct wl_registry;

// One short-lived connection to the Wayland compositor named by WAYLAND_DISPLAY, whose every wait ends by a
// deadline: a compositor that hangs or goes away makes a call fail, never block or end the program.
class WaylandConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects and sets the deadline for everything done on this connection to `budget` from now.
    explicit WaylandConnection(std::chrono::milliseconds budget);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // True while the connection is up and has seen no error.
    bool Ok() const;

    wl_display* display() const { return m_display; }

    // Sends what is queued and dispatches events until `done` returns true; returns false when the deadline
    // passes first or the connection fails.
    bool DispatchUntil(const std::function<bool()>& done);

    // Waits until the compositor has answered every request sent so far (a bounded wl_display_roundtrip).
    bool Roundtrip();

private:
    wl_display* m_display = nullptr;
    Clock::time_point m_deadline;
    bool m_failed = false;

    bool Flush();
};

// Returns the version to bind: the lower of what the compositor offers and what we know.
inline uint32_t BindVersion(uint32_t offered, uint32_t known) {
    return offered < known ? offered : known;
}
