#pragma once

// What the Wayland output backends (KDE, wlroots) share around their protocols: a session (one connection with
// the backend's globals bound and their state kept up to date by the compositor's events), the session kept for
// the program's life and opened again once it fails, whose connection is also the display's change events, an
// output's modes as the protocols announce them, and the answer to an applied configuration.

#include <wayland-client.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DisplayDevice.h"
#include "platform/display/wayland/WaylandConnection.h"

// How long one call of a Wayland backend may wait for the compositor, all its roundtrips together.
inline constexpr std::chrono::milliseconds kWaylandCallBudget{3000};

// Adds `listener` to a proxy of any protocol, as the generated add_listener functions do.
template <typename Proxy, typename Listener>
void AddWaylandListener(Proxy* proxy, const Listener& listener, void* data) {
    wl_proxy_add_listener(reinterpret_cast<wl_proxy*>(proxy),
                          reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// Binds the global `name` at the lower of the version offered and the one we know.
template <typename Proxy>
Proxy* BindGlobal(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t offered,
                  uint32_t known) {
    return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface, BindVersion(offered, known)));
}

// One connection with a backend's globals bound and their state kept up to date by the compositor's events. A
// backend's session says which globals it binds, what it needs, when everything it bound has sent its state,
// and what it lets go of once that state is read.
class WaylandSession {
public:
    using Clock = WaylandConnection::Clock;

    virtual ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // Reads the globals and their first state; false when no compositor answers before `deadline`, it lacks a
    // global the backend needs, or the state does not come in time.
    bool Start(Clock::time_point deadline);

    // True when the state has been read and the connection still serves.
    bool Ready() const { return m_ready && m_connection.Ok(); }

    // Reads everything the compositor has sent since the last call, so the state is its state of now; false
    // when the connection fails or the deadline passes first.
    bool Refresh(Clock::time_point deadline);

    WaylandConnection& connection() { return m_connection; }

    // Dispatches what the compositor has sent, without waiting; false when the connection fails.
    bool DispatchReadable() { return m_connection.DispatchReadable(); }

    // True when the compositor has told of a change of the outputs since the last call, in events read by any
    // call (this one, Refresh, a change's wait for its answer); clears what it tells.
    bool TakeChanged() { return std::exchange(m_changed, false); }

protected:
    WaylandSession() = default;

    // The compositor has told of a change of the outputs (read once the first state is in).
    void Changed() {
        if (m_started) {
            m_changed = true;
        }
    }

    // The compositor offers a global, or takes one away; true when it is one the backend binds (after the first
    // state, an output that came or went).
    virtual bool Global(wl_registry* registry, uint32_t name, std::string_view interface, uint32_t version) = 0;
    virtual bool GlobalRemove(uint32_t name) = 0;
    // True when the compositor offers what the backend needs.
    virtual bool HasGlobals() const = 0;
    // True when every object the backend bound has sent its state (its done event).
    virtual bool Settled() const = 0;
    // Lets go of what the compositor has ended, once its state is read.
    virtual void Prune() = 0;

    // The compositor ends the backend's state (its manager finished): the session serves no more.
    void Lost() { m_ready = false; }

private:
    WaylandConnection m_connection;
    wl_registry* m_registry = nullptr;
    bool m_ready = false;
    bool m_started = false;  // the first state is in: what comes after it is a change
    bool m_changed = false;

    bool Settle(Clock::time_point deadline);
    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void OnGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    static const wl_registry_listener kRegistryListener;
};

// A started session of the type `Session`; nullptr when it does not start before `deadline`.
template <typename Session>
std::unique_ptr<Session> StartSession(WaylandSession::Clock::time_point deadline) {
    auto session = std::make_unique<Session>();
    if (!session->Start(deadline)) {
        return nullptr;
    }
    return session;
}

// The session a backend keeps for the program's life (the probe's, at first): each call works on the
// compositor's state of that moment, and a new session replaces one that has failed (the compositor went away or
// did not answer in time).
template <typename Session>
class KeptSession {
public:
    explicit KeptSession(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

    // The kept session with the compositor's state of now, or a new one; nullptr when no compositor answers
    // before `deadline`.
    Session* Now(WaylandSession::Clock::time_point deadline) {
        if (m_session != nullptr && m_session->Refresh(deadline)) {
            return m_session.get();
        }
        Drop();
        if (WaylandSession::Clock::now() >= deadline) {
            return nullptr;
        }
        return Reopen(deadline);
    }

    // The kept session's socket, which turns readable when the compositor sends; -1 while there is none.
    int ChangeDescriptor() const { return m_session != nullptr ? m_session->connection().Descriptor() : -1; }

    // Dispatches what the compositor has sent, without waiting, and tells whether it told of a change since the
    // last call; also when the session failed (it is let go) or a new one took its place, as what happened
    // meanwhile is unknown. Without a session it tries to open one: a compositor that is gone refuses at once,
    // and one that took the connection but did not answer in time is not tried here again for a while, as the
    // changes are taken at every tick.
    bool TakeChanges() {
        const auto now = WaylandSession::Clock::now();
        if (m_session == nullptr && now >= m_reopenAt) {
            const auto deadline = now + kWaylandCallBudget;
            if (Reopen(deadline) == nullptr && WaylandSession::Clock::now() >= deadline) {
                m_reopenAt = WaylandSession::Clock::now() + kReopenPause;
            }
        } else if (m_session != nullptr && (!m_session->DispatchReadable() || !m_session->Ready())) {
            Drop();
        }
        const bool changed = m_session != nullptr && m_session->TakeChanged();
        return std::exchange(m_unknown, false) || changed;
    }

    // The session's outputs of now, the primary first; empty when no compositor answers in time.
    std::vector<DisplayOutput> Outputs() {
        Session* session = Now(WaylandSession::Clock::now() + kWaylandCallBudget);
        return session == nullptr ? std::vector<DisplayOutput>{} : session->Outputs();
    }

private:
    static constexpr std::chrono::seconds kReopenPause{10};

    std::unique_ptr<Session> m_session;
    bool m_unknown = false;                          // a session was let go or replaced since the last TakeChanges
    WaylandSession::Clock::time_point m_reopenAt{};  // TakeChanges opens no session before this

    // Lets go of a session that failed: the changes since are unknown.
    void Drop() {
        if (m_session != nullptr) {
            m_session.reset();
            m_unknown = true;
        }
    }

    // A new session in place of none; the state it reads is news (what changed while there was none is unknown).
    Session* Reopen(WaylandSession::Clock::time_point deadline) {
        m_session = StartSession<Session>(deadline);
        if (m_session != nullptr) {
            m_unknown = true;
        }
        return m_session.get();
    }
};

// A display backend over a kept session of the type `Session`, which hands over its outputs; the backend adds
// its name and its changes.
template <typename Session>
class WaylandDisplayDevice : public DisplayDevice {
public:
    explicit WaylandDisplayDevice(std::unique_ptr<Session> session) : m_session(std::move(session)) {}

    std::vector<DisplayOutput> Outputs() override { return m_session.Outputs(); }
    int ChangeDescriptor() override { return m_session.ChangeDescriptor(); }
    bool TakeChanges() override { return m_session.TakeChanges(); }

protected:
    KeptSession<Session> m_session;
};

// Opens the backend `Device` on the probe's session, which becomes the device's; nullptr when the probe finds no
// compositor that serves it.
template <typename Device, typename Session>
std::unique_ptr<DisplayDevice> OpenWaylandDevice() {
    auto session = StartSession<Session>(WaylandSession::Clock::now() + kWaylandCallBudget);
    if (session == nullptr) {
        return nullptr;
    }
    return std::make_unique<Device>(std::move(session));
}

// One mode as the output protocols announce it (kde_output_device_mode_v2, zwlr_output_mode_v1): its size, its
// rate, and its end (removed, finished), in the same order of events in both.
template <typename Proxy>
struct WaylandMode {
    Proxy* proxy = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshMilliHz = 0;
    bool gone = false;  // let go of at the next prune
};

// The listener of such a mode, of the protocol's listener type.
template <typename Listener, typename Proxy>
inline constexpr Listener kWaylandModeListener = {
    +[](void* data, Proxy*, int32_t width, int32_t height) {
        static_cast<WaylandMode<Proxy>*>(data)->width = width;
        static_cast<WaylandMode<Proxy>*>(data)->height = height;
    },
    +[](void* data, Proxy*, int32_t refresh) { static_cast<WaylandMode<Proxy>*>(data)->refreshMilliHz = refresh; },
    +[](void*, Proxy*) {},
    +[](void* data, Proxy*) { static_cast<WaylandMode<Proxy>*>(data)->gone = true; },
};

// A mode's key that outlives the connection: its place in the output's list, its size and its rate.
std::string WaylandModeId(size_t index, int32_t width, int32_t height, int32_t refreshMilliHz);

// An output's modes in the order the compositor announced them, and the one in force.
template <typename Proxy, typename Listener>
class WaylandModes {
public:
    using Mode = WaylandMode<Proxy>;

    // A mode the compositor announces; its events follow.
    void Add(Proxy* proxy) {
        auto mode = std::make_unique<Mode>();
        mode->proxy = proxy;
        AddWaylandListener(proxy, kWaylandModeListener<Listener, Proxy>, mode.get());
        m_modes.push_back(std::move(mode));
    }

    // The mode the compositor puts in force, one it announced; none for any other.
    void SetCurrent(Proxy* proxy) {
        m_current = nullptr;
        for (const auto& mode : m_modes) {
            if (mode->proxy == proxy) {
                m_current = mode.get();
            }
        }
    }

    bool HasCurrent() const { return m_current != nullptr; }

    // Lets go of the modes the compositor has ended, each through `release`.
    template <typename Releaser>
    void Prune(Releaser release) {
        for (auto mode = m_modes.begin(); mode != m_modes.end();) {
            if ((*mode)->gone) {
                if (m_current == mode->get()) {
                    m_current = nullptr;
                }
                release((*mode)->proxy);
                mode = m_modes.erase(mode);
            } else {
                ++mode;
            }
        }
    }

    // Lets go of every mode, each through `release`.
    template <typename Releaser>
    void ReleaseAll(Releaser release) const {
        for (const auto& mode : m_modes) {
            release(mode->proxy);
        }
    }

    // Puts the modes into `output`, each under its key, with the one in force.
    // NOTE: wlroots' headless outputs announce one mode of no size and no rate; it is no mode to change to.
    void List(DisplayOutput& output) const {
        for (size_t i = 0; i < m_modes.size(); ++i) {
            const Mode& mode = *m_modes[i];
            if (mode.gone || mode.width <= 0 || mode.height <= 0) {
                continue;
            }
            DisplayMode entry;
            entry.Width = mode.width;
            entry.Height = mode.height;
            entry.RefreshMilliHz = mode.refreshMilliHz;
            entry.NativeId = WaylandModeId(i, mode.width, mode.height, mode.refreshMilliHz);
            output.Modes.push_back(entry);
            if (m_current == &mode) {
                output.Current = entry;
            }
        }
    }

    // The mode listed under `id`; nullptr when there is none.
    const Mode* Find(const std::string& id) const {
        for (size_t i = 0; i < m_modes.size(); ++i) {
            const Mode& mode = *m_modes[i];
            if (!mode.gone && !id.empty() && WaylandModeId(i, mode.width, mode.height, mode.refreshMilliHz) == id) {
                return &mode;
            }
        }
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<Mode>> m_modes;
    Mode* m_current = nullptr;
};

// What both output protocols tell of an output (kde_output_device_v2, zwlr_output_head_v1): its proxy, its
// connector name, the monitor's maker, model and serial, its modes, and whether it is on.
template <typename Proxy, typename ModeProxy, typename ModeListener>
struct WaylandHead {
    using Modes = WaylandModes<ModeProxy, ModeListener>;

    Proxy* proxy = nullptr;
    std::string name;
    std::string make;
    std::string model;
    std::string serial;
    Modes modes;
    bool enabled = false;

    // The output as the backend hands it over, under `key` (its Id and Name), with every listed mode.
    DisplayOutput ToOutput(const std::string& key) const {
        DisplayOutput output;
        output.Id = key;
        output.Name = key;
        output.MonitorName = MonitorName(make, model);
        output.Identity = MonitorIdentity(make, model, serial);
        modes.List(output);
        return output;
    }

    // What a change of the output alters: whether it is on, its names, its modes and the one in force.
    std::string State() const {
        const DisplayOutput output = ToOutput(name);
        std::string state = (enabled ? "on\n" : "off\n") + name + "\n" + make + "\n" + model + "\n" + serial + "\n";
        for (const DisplayMode& mode : output.Modes) {
            state += mode.NativeId + (mode.NativeId == output.Current.NativeId ? "*\n" : "\n");
        }
        return state;
    }
};

// The compositor's answer to an applied output configuration.
enum class ApplyOutcome { Pending, Succeeded, Failed, Cancelled };

// A configuration listener's event that gives the answer `kOutcome`; its data is the ApplyOutcome waited for.
template <ApplyOutcome kOutcome, typename Configuration>
void SetApplyOutcome(void* data, Configuration*) {
    *static_cast<ApplyOutcome*>(data) = kOutcome;
}

// Waits for the answer to a configuration just applied, up to `deadline`, then runs `destroy` (the
// configuration's proxies) and sends that at once; the state the change leads to is read by the next call.
// Returns the answer, Pending when none came in time.
template <typename Destroy>
ApplyOutcome AwaitApplyOutcome(WaylandConnection& connection, const ApplyOutcome& outcome,
                               WaylandConnection::Clock::time_point deadline, Destroy destroy) {
    const bool answered = connection.DispatchUntil([&] { return outcome != ApplyOutcome::Pending; }, deadline);
    destroy();
    wl_display_flush(connection.display());
    return answered ? outcome : ApplyOutcome::Pending;
}
