// The display backend for wlroots compositors (sway and others): the heads, modes and configurations of
// zwlr_output_manager_v1, with wl_output for the rate in force where a head names no current mode.
//
// One connection serves the program's life: the probe's connection is kept, with the manager bound, and every
// call first reads what the compositor sent since (a bounded roundtrip), so the state it works on is the
// compositor's of that moment. A compositor that hangs or goes away makes the call fail; the next call opens a
// new connection. Keeping the manager bound matters: some compositors (Hyprland) keep a client's output
// configuration only while that client still has the manager bound.

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/DisplayBackends.h"
#include "platform/display/wayland/WaylandConnection.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kCallBudget = 3000ms;
constexpr uint32_t kManagerVersion = 4;
constexpr uint32_t kOutputVersion = 4;

struct WlrMode {
    zwlr_output_mode_v1* proxy = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshMilliHz = 0;
    bool finished = false;
};

struct WlrHead {
    zwlr_output_head_v1* proxy = nullptr;
    uint32_t version = 0;
    std::string name;
    std::string make;  // the monitor's maker and model, where the compositor sends them
    std::string model;
    std::vector<std::unique_ptr<WlrMode>> modes;
    WlrMode* current = nullptr;
    bool enabled = false;
    bool finished = false;
};

// What wl_output says about one output: its name and the mode in force.
struct WlOutput {
    wl_output* proxy = nullptr;
    uint32_t global = 0;
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshMilliHz = 0;
    bool done = false;
};

// A mode's key that outlives the connection: its place in the head's list, its size and its rate.
std::string ModeId(size_t index, const WlrMode& mode) {
    return std::to_string(index) + ":" + std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
           std::to_string(mode.refreshMilliHz);
}

// ---- listeners -----------------------------------------------------------------------------------------------

void ModeSize(void* data, zwlr_output_mode_v1*, int32_t width, int32_t height) {
    auto* mode = static_cast<WlrMode*>(data);
    mode->width = width;
    mode->height = height;
}
void ModeRefresh(void* data, zwlr_output_mode_v1*, int32_t refresh) {
    static_cast<WlrMode*>(data)->refreshMilliHz = refresh;
}
void ModePreferred(void*, zwlr_output_mode_v1*) {}
void ModeFinished(void* data, zwlr_output_mode_v1*) {
    static_cast<WlrMode*>(data)->finished = true;
}
const zwlr_output_mode_v1_listener kModeListener = {ModeSize, ModeRefresh, ModePreferred, ModeFinished};

void HeadName(void* data, zwlr_output_head_v1*, const char* name) {
    static_cast<WlrHead*>(data)->name = name;
}
void HeadDescription(void*, zwlr_output_head_v1*, const char*) {}
void HeadPhysicalSize(void*, zwlr_output_head_v1*, int32_t, int32_t) {}
void HeadMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    auto* head = static_cast<WlrHead*>(data);
    auto mode = std::make_unique<WlrMode>();
    mode->proxy = proxy;
    zwlr_output_mode_v1_add_listener(proxy, &kModeListener, mode.get());
    head->modes.push_back(std::move(mode));
}
void HeadEnabled(void* data, zwlr_output_head_v1*, int32_t enabled) {
    static_cast<WlrHead*>(data)->enabled = enabled != 0;
}
void HeadCurrentMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    auto* head = static_cast<WlrHead*>(data);
    head->current = nullptr;
    for (const auto& mode : head->modes) {
        if (mode->proxy == proxy) {
            head->current = mode.get();
        }
    }
}
void HeadPosition(void*, zwlr_output_head_v1*, int32_t, int32_t) {}
void HeadTransform(void*, zwlr_output_head_v1*, int32_t) {}
void HeadScale(void*, zwlr_output_head_v1*, wl_fixed_t) {}
void HeadFinished(void* data, zwlr_output_head_v1*) {
    static_cast<WlrHead*>(data)->finished = true;
}
void HeadMake(void* data, zwlr_output_head_v1*, const char* make) {
    static_cast<WlrHead*>(data)->make = make;
}
void HeadModel(void* data, zwlr_output_head_v1*, const char* model) {
    static_cast<WlrHead*>(data)->model = model;
}
void HeadText(void*, zwlr_output_head_v1*, const char*) {}
void HeadAdaptiveSync(void*, zwlr_output_head_v1*, uint32_t) {}
const zwlr_output_head_v1_listener kHeadListener = {
    HeadName,      HeadDescription, HeadPhysicalSize, HeadMode, HeadEnabled, HeadCurrentMode, HeadPosition,
    HeadTransform, HeadScale,       HeadFinished,     HeadMake, HeadModel,   HeadText,        HeadAdaptiveSync};

void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {
}
void OutputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        auto* output = static_cast<WlOutput*>(data);
        output->width = width;
        output->height = height;
        output->refreshMilliHz = refresh;
    }
}
void OutputDone(void* data, wl_output*) {
    static_cast<WlOutput*>(data)->done = true;
}
void OutputScale(void*, wl_output*, int32_t) {}
void OutputName(void* data, wl_output*, const char* name) {
    static_cast<WlOutput*>(data)->name = name;
}
void OutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone,
                                            OutputScale,    OutputName, OutputDescription};

// ---- the session -------------------------------------------------------------------------------------------

void ReleaseMode(const WlrHead& head, zwlr_output_mode_v1* mode) {
    if (head.version >= 3) {
        zwlr_output_mode_v1_release(mode);
    } else {
        zwlr_output_mode_v1_destroy(mode);
    }
}

void ReleaseHead(const WlrHead& head) {
    for (const auto& mode : head.modes) {
        ReleaseMode(head, mode->proxy);
    }
    if (head.version >= 3) {
        zwlr_output_head_v1_release(head.proxy);
    } else {
        zwlr_output_head_v1_destroy(head.proxy);
    }
}

void ReleaseOutput(wl_output* output) {
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
        wl_output_release(output);
    } else {
        wl_output_destroy(output);
    }
}

// One connection with the manager bound and its whole state kept up to date by the compositor's events: every
// head with its modes, and every wl_output.
class WlrSession {
public:
    explicit WlrSession(WaylandConnection::Clock::time_point deadline) {
        if (!m_connection.Ok()) {
            return;
        }
        m_registry = wl_display_get_registry(m_connection.display());
        wl_registry_add_listener(m_registry, &kRegistryListener, this);
        if (!m_connection.Roundtrip(deadline) || m_manager == nullptr) {
            return;
        }
        m_ready = Settle(deadline);
    }

    ~WlrSession() {
        for (const auto& head : m_heads) {
            ReleaseHead(*head);
        }
        for (const auto& output : m_outputs) {
            ReleaseOutput(output->proxy);
        }
        if (m_manager != nullptr) {
            zwlr_output_manager_v1_destroy(m_manager);
        }
        if (m_registry != nullptr) {
            wl_registry_destroy(m_registry);
        }
    }

    WlrSession(const WlrSession&) = delete;
    WlrSession& operator=(const WlrSession&) = delete;

    // True when the compositor offers the manager, its state has been read and the connection still serves.
    bool Ready() const { return m_ready && m_connection.Ok(); }

    // Reads everything the compositor has sent since the last call, so the state is its state of now; false
    // when the connection fails or the deadline passes first.
    bool Refresh(WaylandConnection::Clock::time_point deadline) {
        m_ready = m_ready && m_connection.Roundtrip(deadline) && Settle(deadline);
        return Ready();
    }

    const std::vector<std::unique_ptr<WlrHead>>& heads() const { return m_heads; }
    uint32_t serial() const { return m_serial; }
    zwlr_output_manager_v1* manager() const { return m_manager; }
    WaylandConnection& connection() { return m_connection; }

    // The wl_output of the head: the one of the same name (wl_output names itself from version 4 on).
    const WlOutput* OutputOf(const WlrHead& head) const {
        for (const auto& output : m_outputs) {
            if (!output->name.empty() && output->name == head.name) {
                return output.get();
            }
        }
        return nullptr;
    }

    // The heads in the order of their wl_output globals (the order the compositor made the outputs, which is
    // also the order Xwayland and most clients see), heads without one after them in the manager's order. The
    // first is the primary: wlroots names none.
    std::vector<const WlrHead*> Ordered() const {
        std::vector<const WlrHead*> ordered;
        for (const auto& output : m_outputs) {
            for (const auto& head : m_heads) {
                if (!output->name.empty() && head->name == output->name) {
                    ordered.push_back(head.get());
                }
            }
        }
        for (const auto& head : m_heads) {
            if (std::find(ordered.begin(), ordered.end(), head.get()) == ordered.end()) {
                ordered.push_back(head.get());
            }
        }
        return ordered;
    }

private:
    WaylandConnection m_connection;
    wl_registry* m_registry = nullptr;
    zwlr_output_manager_v1* m_manager = nullptr;
    uint32_t m_managerVersion = 0;
    std::vector<std::unique_ptr<WlrHead>> m_heads;
    std::vector<std::unique_ptr<WlOutput>> m_outputs;
    uint32_t m_serial = 0;
    bool m_done = false;
    bool m_ready = false;

    // Waits for the manager's first state and for every wl_output's, then lets go of the heads and modes the
    // compositor has finished.
    bool Settle(WaylandConnection::Clock::time_point deadline) {
        if (!m_connection.DispatchUntil([this] { return m_done && OutputsDone(); }, deadline)) {
            return false;
        }
        Prune();
        return true;
    }

    void Prune() {
        for (auto head = m_heads.begin(); head != m_heads.end();) {
            if ((*head)->finished) {
                ReleaseHead(**head);
                head = m_heads.erase(head);
                continue;
            }
            auto& modes = (*head)->modes;
            for (auto mode = modes.begin(); mode != modes.end();) {
                if ((*mode)->finished) {
                    if ((*head)->current == mode->get()) {
                        (*head)->current = nullptr;
                    }
                    ReleaseMode(**head, (*mode)->proxy);
                    mode = modes.erase(mode);
                } else {
                    ++mode;
                }
            }
            ++head;
        }
    }

    bool OutputsDone() const {
        for (const auto& output : m_outputs) {
            // wl_output sends done from version 2 on; before, its first events are all there is.
            if (!output->done && wl_output_get_version(output->proxy) >= WL_OUTPUT_DONE_SINCE_VERSION) {
                return false;
            }
        }
        return true;
    }

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<WlrSession*>(data);
        const std::string_view which(interface);
        if (which == zwlr_output_manager_v1_interface.name && self->m_manager == nullptr) {
            self->m_managerVersion = BindVersion(version, kManagerVersion);
            self->m_manager = static_cast<zwlr_output_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_output_manager_v1_interface, self->m_managerVersion));
            zwlr_output_manager_v1_add_listener(self->m_manager, &kManagerListener, self);
        } else if (which == wl_output_interface.name) {
            auto output = std::make_unique<WlOutput>();
            output->global = name;
            output->proxy = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, BindVersion(version, kOutputVersion)));
            wl_output_add_listener(output->proxy, &kOutputListener, output.get());
            self->m_outputs.push_back(std::move(output));
        }
    }
    static void GlobalRemove(void* data, wl_registry*, uint32_t name) {
        auto* self = static_cast<WlrSession*>(data);
        for (auto output = self->m_outputs.begin(); output != self->m_outputs.end(); ++output) {
            if ((*output)->global == name) {
                ReleaseOutput((*output)->proxy);
                self->m_outputs.erase(output);
                return;
            }
        }
    }
    static constexpr wl_registry_listener kRegistryListener = {Global, GlobalRemove};

    static void ManagerHead(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* proxy) {
        auto* self = static_cast<WlrSession*>(data);
        auto head = std::make_unique<WlrHead>();
        head->proxy = proxy;
        head->version = self->m_managerVersion;
        zwlr_output_head_v1_add_listener(proxy, &kHeadListener, head.get());
        self->m_heads.push_back(std::move(head));
    }
    static void ManagerDone(void* data, zwlr_output_manager_v1*, uint32_t serial) {
        auto* self = static_cast<WlrSession*>(data);
        self->m_serial = serial;
        self->m_done = true;
    }
    static void ManagerFinished(void* data, zwlr_output_manager_v1*) {
        static_cast<WlrSession*>(data)->m_ready = false;
    }
    static constexpr zwlr_output_manager_v1_listener kManagerListener = {ManagerHead, ManagerDone, ManagerFinished};
};

// The outcome of one applied configuration.
enum class ApplyOutcome { Pending, Succeeded, Failed, Cancelled };

void ConfigSucceeded(void* data, zwlr_output_configuration_v1*) {
    *static_cast<ApplyOutcome*>(data) = ApplyOutcome::Succeeded;
}
void ConfigFailed(void* data, zwlr_output_configuration_v1*) {
    *static_cast<ApplyOutcome*>(data) = ApplyOutcome::Failed;
}
void ConfigCancelled(void* data, zwlr_output_configuration_v1*) {
    *static_cast<ApplyOutcome*>(data) = ApplyOutcome::Cancelled;
}
const zwlr_output_configuration_v1_listener kConfigListener = {ConfigSucceeded, ConfigFailed, ConfigCancelled};

// The output a head shows: the first head the compositor lists is the primary.
DisplayOutput ToOutput(const WlrSession& session, const WlrHead& head) {
    DisplayOutput output;
    output.Id = head.name;
    output.Name = head.name;
    output.MonitorName = MonitorName(head.make, head.model);
    output.CustomModes = true;
    for (size_t i = 0; i < head.modes.size(); ++i) {
        const WlrMode& mode = *head.modes[i];
        // NOTE: wlroots' headless outputs announce one mode of no size and no rate; it is no mode to change to.
        if (mode.width <= 0 || mode.height <= 0) {
            continue;
        }
        DisplayMode entry;
        entry.Width = mode.width;
        entry.Height = mode.height;
        entry.RefreshMilliHz = mode.refreshMilliHz;
        entry.NativeId = ModeId(i, mode);
        output.Modes.push_back(entry);
        if (head.current == &mode) {
            output.Current = entry;
        }
    }
    // NOTE: outputs in a custom mode (sway's headless outputs among them) name no current mode here; wl_output
    // still tells the mode in force.
    if (head.current == nullptr) {
        if (const WlOutput* shown = session.OutputOf(head); shown != nullptr && shown->width > 0) {
            output.Current.Width = shown->width;
            output.Current.Height = shown->height;
            output.Current.RefreshMilliHz = shown->refreshMilliHz;
        }
    }
    return output;
}

class WlrDisplayDevice final : public DisplayDevice {
public:
    explicit WlrDisplayDevice(std::unique_ptr<WlrSession> session) : m_session(std::move(session)) {}

    const char* BackendName() const override { return "wlroots"; }

    std::vector<DisplayOutput> Outputs() override {
        std::vector<DisplayOutput> outputs;
        WlrSession* session = Session(WaylandConnection::Clock::now() + kCallBudget);
        if (session == nullptr) {
            return outputs;
        }
        for (const WlrHead* head : session->Ordered()) {
            outputs.push_back(ToOutput(*session, *head));
        }
        return outputs;
    }

    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        // The compositor cancels a configuration built on a state that changed meanwhile; one more try on the
        // fresh state settles that. Both tries share one deadline.
        const auto deadline = WaylandConnection::Clock::now() + kCallBudget;
        DisplayChangeResult result = DisplayChangeResult::Failed;
        for (int attempt = 0; attempt < 2; ++attempt) {
            WlrSession* session = Session(deadline);
            if (session == nullptr) {
                return DisplayChangeResult::Failed;
            }
            bool cancelled = false;
            result = ChangeOnce(*session, deadline, output, mode, cancelled);
            if (!cancelled) {
                break;
            }
        }
        return result;
    }

private:
    std::unique_ptr<WlrSession> m_session;

    // The kept session with the compositor's state of now, or a new one where the kept one has failed (the
    // compositor went away or did not answer in time); nullptr when no compositor answers before `deadline`.
    WlrSession* Session(WaylandConnection::Clock::time_point deadline) {
        if (m_session != nullptr && m_session->Refresh(deadline)) {
            return m_session.get();
        }
        m_session.reset();
        if (WaylandConnection::Clock::now() >= deadline) {
            return nullptr;
        }
        auto fresh = std::make_unique<WlrSession>(deadline);
        if (!fresh->Ready()) {
            return nullptr;
        }
        m_session = std::move(fresh);
        return m_session.get();
    }

    static DisplayChangeResult ChangeOnce(WlrSession& session, WaylandConnection::Clock::time_point deadline,
                                          const DisplayOutput& output, const DisplayMode& mode, bool& cancelled) {
        const WlrHead* target = nullptr;
        for (const auto& head : session.heads()) {
            if (head->name == output.Id) {
                target = head.get();
            }
        }
        if (target == nullptr) {
            return DisplayChangeResult::Failed;
        }
        const WlrMode* listed = nullptr;
        if (!mode.NativeId.empty()) {
            for (size_t i = 0; i < target->modes.size(); ++i) {
                if (ModeId(i, *target->modes[i]) == mode.NativeId) {
                    listed = target->modes[i].get();
                }
            }
            if (listed == nullptr) {
                return DisplayChangeResult::BadMode;
            }
        } else if (mode.Width <= 0 || mode.Height <= 0 || mode.RefreshMilliHz <= 0) {
            // The compositor would end the connection over such a custom mode.
            return DisplayChangeResult::BadMode;
        }

        ApplyOutcome outcome = ApplyOutcome::Pending;
        zwlr_output_configuration_v1* config =
            zwlr_output_manager_v1_create_configuration(session.manager(), session.serial());
        zwlr_output_configuration_v1_add_listener(config, &kConfigListener, &outcome);
        // Every head goes into the configuration as the compositor has it (enable_head copies its state), and
        // only the target's mode is set.
        // NOTE: sway's headless outputs call themselves disabled while they show a picture, and disabling one
        // fails; a head counts as off only when it also has no wl_output, as an output that is really off has
        // none. Such a head stays off.
        std::vector<zwlr_output_configuration_head_v1*> configHeads;
        for (const auto& head : session.heads()) {
            if (head.get() != target && !head->enabled && session.OutputOf(*head) == nullptr) {
                zwlr_output_configuration_v1_disable_head(config, head->proxy);
                continue;
            }
            zwlr_output_configuration_head_v1* configHead =
                zwlr_output_configuration_v1_enable_head(config, head->proxy);
            configHeads.push_back(configHead);
            if (head.get() != target) {
                continue;
            }
            if (listed != nullptr) {
                zwlr_output_configuration_head_v1_set_mode(configHead, listed->proxy);
            } else {
                zwlr_output_configuration_head_v1_set_custom_mode(configHead, mode.Width, mode.Height,
                                                                  mode.RefreshMilliHz);
            }
        }
        zwlr_output_configuration_v1_apply(config);
        const bool answered =
            session.connection().DispatchUntil([&] { return outcome != ApplyOutcome::Pending; }, deadline);
        for (zwlr_output_configuration_head_v1* configHead : configHeads) {
            zwlr_output_configuration_head_v1_destroy(configHead);
        }
        zwlr_output_configuration_v1_destroy(config);
        // The destroys go out now; the state the change leads to is read by the next call.
        wl_display_flush(session.connection().display());

        if (!answered) {
            return DisplayChangeResult::Failed;
        }
        switch (outcome) {
            case ApplyOutcome::Succeeded:
                return DisplayChangeResult::Successful;
            case ApplyOutcome::Failed:
                // A refused custom mode is a mode the output does not take; a refused listed mode is the
                // compositor's failure.
                return listed == nullptr ? DisplayChangeResult::BadMode : DisplayChangeResult::Failed;
            case ApplyOutcome::Cancelled:
                cancelled = true;
                return DisplayChangeResult::Failed;
            default:
                return DisplayChangeResult::Failed;
        }
    }
};

}  // namespace

std::unique_ptr<DisplayDevice> OpenWlrDisplayDevice() {
    // The probe's connection becomes the backend's.
    auto session = std::make_unique<WlrSession>(WaylandConnection::Clock::now() + kCallBudget);
    if (!session->Ready()) {
        return nullptr;
    }
    return std::make_unique<WlrDisplayDevice>(std::move(session));
}
