#include "platform/display/wayland/WaylandSession.h"

WaylandSession::~WaylandSession() {
    if (m_registry != nullptr) {
        wl_registry_destroy(m_registry);
    }
}

const wl_registry_listener WaylandSession::kRegistryListener = {OnGlobal, OnGlobalRemove};

// A global of the backend's added or removed after the first state (an output plugged, unplugged, turned on or
// off) is a change.
void WaylandSession::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                              uint32_t version) {
    auto* session = static_cast<WaylandSession*>(data);
    if (session->Global(registry, name, interface, version)) {
        session->Changed();
    }
}

void WaylandSession::OnGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto* session = static_cast<WaylandSession*>(data);
    if (session->GlobalRemove(name)) {
        session->Changed();
    }
}

bool WaylandSession::Start(Clock::time_point deadline) {
    if (!m_connection.Ok() || m_registry != nullptr) {
        return false;
    }
    m_registry = wl_display_get_registry(m_connection.display());
    wl_registry_add_listener(m_registry, &kRegistryListener, this);
    if (!m_connection.Roundtrip(deadline) || !HasGlobals()) {
        return false;
    }
    m_ready = Settle(deadline);
    m_started = m_ready;
    return Ready();
}

bool WaylandSession::Refresh(Clock::time_point deadline) {
    m_ready = m_ready && m_connection.Roundtrip(deadline) && Settle(deadline);
    return Ready();
}

// Waits until everything bound has sent its state, then lets go of what the compositor has ended.
bool WaylandSession::Settle(Clock::time_point deadline) {
    if (!m_connection.DispatchUntil([this] { return Settled(); }, deadline)) {
        return false;
    }
    Prune();
    return true;
}

std::string WaylandModeId(size_t index, int32_t width, int32_t height, int32_t refreshMilliHz) {
    return std::to_string(index) + ":" + std::to_string(width) + "x" + std::to_string(height) + "@" +
           std::to_string(refreshMilliHz);
}
