/*
 * Drives a Wayland client socket by hand, with poll and libwayland's prepare, read and dispatch
 * calls, so that waiting is bounded by a deadline. DispatchUntil is the waiting loop and sends
 * queued requests through Flush before it sleeps; Roundtrip runs that loop until a sync callback
 * sets a flag. DispatchReadable takes the same steps with a zero timeout. Failures in either loop
 * set m_failed, which Ok() reports and later calls check first. The two functions at the end turn
 * a monitor's strings into a name and an identity.
 */
#include "platform/display/wayland/WaylandConnection.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>

#include "platform/display/Edid.h"

WaylandConnection::WaylandConnection() : m_display(wl_display_connect(nullptr)) {}

WaylandConnection::~WaylandConnection() {
    if (m_display != nullptr) {
        wl_display_disconnect(m_display);
    }
}

bool WaylandConnection::Ok() const {
    return m_display != nullptr && !m_failed && wl_display_get_error(m_display) == 0;
}

namespace {

// Milliseconds left until `deadline`, at least 0.
int RemainingMs(WaylandConnection::Clock::time_point deadline) {
    // The cast truncates, so 0.9 ms left gives 0 and poll then only checks the socket without
    // sleeping.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WaylandConnection::Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// A full socket buffer gives EAGAIN, so this waits for room and flushes the rest. It leaves
// m_failed to the caller.
bool WaylandConnection::Flush(Clock::time_point deadline) {
    while (wl_display_flush(m_display) < 0) {
        if (errno != EAGAIN) {
            return false;
        }
        pollfd out{wl_display_get_fd(m_display), POLLOUT, 0};
        if (poll(&out, 1, RemainingMs(deadline)) <= 0) {
            return false;
        }
    }
    return true;
}

bool WaylandConnection::DispatchUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    if (!Ok()) {
        return false;
    }
    for (;;) {
        // Preparing a read fails while events are still queued, so they are dispatched first. Once
        // it succeeds, each path must either read or cancel.
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0) {
                m_failed = true;
                return false;
            }
        }
        // The events just dispatched may already satisfy the condition; polling first could then
        // wait for data that never comes.
        if (done()) {
            wl_display_cancel_read(m_display);
            return true;
        }
        // Requests must leave before the sleep, or the compositor would have nothing to answer.
        if (!Flush(deadline)) {
            wl_display_cancel_read(m_display);
            m_failed = true;
            return false;
        }
        pollfd in{wl_display_get_fd(m_display), POLLIN, 0};
        const int ready = poll(&in, 1, RemainingMs(deadline));
        if (ready <= 0) {
            wl_display_cancel_read(m_display);
            // An interrupted wait starts over with the time that remains, not the full span.
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            m_failed = true;
            return false;
        }
        // Reading ends the prepared read even when it fails, so no cancel follows here.
        if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0) {
            m_failed = true;
            return false;
        }
        if (done()) {
            return true;
        }
    }
}

bool WaylandConnection::DispatchReadable() {
    if (!Ok()) {
        return false;
    }
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            m_failed = true;
            return false;
        }
    }
    // What is queued to send goes out when the socket takes it; a full socket is no failure here.
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(m_display);
        m_failed = true;
        return false;
    }
    pollfd in{wl_display_get_fd(m_display), POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&in, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        // Nothing to read is no failure: the prepared read is given back and the call goes on.
        wl_display_cancel_read(m_display);
        if (ready < 0) {
            m_failed = true;
            return false;
        }
    } else if (wl_display_read_events(m_display) < 0) {
        m_failed = true;
        return false;
    }
    if (wl_display_dispatch_pending(m_display) < 0) {
        m_failed = true;
        return false;
    }
    return Ok();
}

int WaylandConnection::Descriptor() const {
    return m_display != nullptr ? wl_display_get_fd(m_display) : -1;
}

namespace {

void SyncDone(void* data, wl_callback* callback, uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener kSyncListener = {SyncDone};

}  // namespace

bool WaylandConnection::Roundtrip(Clock::time_point deadline) {
    if (!Ok()) {
        return false;
    }
    bool answered = false;
    // The compositor handles requests in order, so this callback's answer comes after the events
    // caused by earlier requests.
    wl_callback* callback = wl_display_sync(m_display);
    if (callback == nullptr) {
        return false;
    }
    wl_callback_add_listener(callback, &kSyncListener, &answered);
    if (!DispatchUntil([&] { return answered; }, deadline)) {
        // A destroyed callback's late answer is dropped, so it cannot write to this frame.
        if (!answered) {
            // When the answer did arrive before the failure, SyncDone has already destroyed the
            // callback, and a second destroy would be a double free.
            wl_callback_destroy(callback);
        }
        return false;
    }
    return true;
}

std::string MonitorName(const std::string& make, const std::string& model) {
    std::string name;
    for (const std::string& part : {make, model}) {
        if (part.empty() || part == "Unknown" || part == name) {
            continue;
        }
        if (!name.empty()) {
            name += ' ';
        }
        name += part;
    }
    return name;
}

std::string MonitorIdentity(const std::string& make, const std::string& model, const std::string& serial) {
    const auto told = [](const std::string& part) { return part == "Unknown" ? std::string() : part; };
    // Compares the raw words, before "Unknown" is blanked: "headless" twice without a serial gives
    // an empty identity, but with a serial it goes on to IdentityOf.
    if (serial.empty() && make == model) {
        return {};
    }
    return IdentityOf(told(make), told(model), told(serial));
}
