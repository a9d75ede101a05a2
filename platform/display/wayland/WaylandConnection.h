#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

struct wl_display;

// A connection to the Wayland compositor named by WAYLAND_DISPLAY whose every wait ends by a deadline the caller
// gives: a compositor that hangs or goes away makes a call fail, never block or end the program. The backends
// keep one for the program's life and open another only once this one has failed.
class WaylandConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects; Ok() tells whether a compositor took the connection.
    WaylandConnection();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // True while the connection is up and has seen no error and no missed deadline. Once false it stays false:
    // what was half read is not trusted, and the owner opens a new connection.
    bool Ok() const;

    wl_display* display() const { return m_display; }

    // Sends what is queued and dispatches events until `done` returns true; returns false when `deadline`
    // passes first or the connection fails.
    bool DispatchUntil(const std::function<bool()>& done, Clock::time_point deadline);

    // Waits until the compositor has answered every request sent so far (a bounded wl_display_roundtrip).
    bool Roundtrip(Clock::time_point deadline);

    // Dispatches what the compositor has sent and what is already queued, without waiting for more; false when
    // the connection fails (the compositor went away, or broke the protocol).
    bool DispatchReadable();

    // The connection's socket, which turns readable when the compositor sends; -1 when there is no connection.
    int Descriptor() const;

private:
    wl_display* m_display = nullptr;
    bool m_failed = false;

    bool Flush(Clock::time_point deadline);
};

// Returns the version to bind: the lower of what the compositor offers and what we know.
inline uint32_t BindVersion(uint32_t offered, uint32_t known) {
    return offered < known ? offered : known;
}

// The monitor's own name from the maker and the model a compositor sends: both, joined by a space, each left out
// when empty or "Unknown", the model also when it only repeats the maker; empty when neither says anything.
std::string MonitorName(const std::string& make, const std::string& model);

// The monitor's identity from the maker, the model and the serial a compositor sends (IdentityOf), each left out
// when "Unknown"; empty when the output tells of no monitor: nothing at all, or the same word for maker and model
// with no serial, which is how wlroots names an output without one ("headless", "wayland").
std::string MonitorIdentity(const std::string& make, const std::string& model, const std::string& serial);
