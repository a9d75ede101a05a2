// The display backend for wlroots compositors (sway and others): the heads, modes and configurations of
// zwlr_output_manager_v1, with wl_output for the rate in force where a head names no current mode.
//
// One connection serves the program's life: the probe's connection is kept, with the manager bound, and every
// call first reads what the compositor sent since (a bounded roundtrip), so the state it works on is the
// compositor's of that moment. A compositor that hangs or goes away makes the call fail; the next call opens a
// new connection. Keeping the manager bound matters: some compositors (Hyprland) keep a client's output
// configuration only while that client still has the manager bound.
//
// The kept connection is also the display's change events: the manager's done with a new serial (it closes
// every change of the heads), and a wl_output added or removed.

#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/DisplayBackends.h"
#include "platform/display/wayland/WaylandConnection.h"
#include "platform/display/wayland/WaylandSession.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"

namespace {

constexpr uint32_t kManagerVersion = 4;
constexpr uint32_t kOutputVersion = 4;

// A head of the output manager; the monitor's maker, model and serial come where the compositor sends them.
struct WlrHead : WaylandHead<zwlr_output_head_v1, zwlr_output_mode_v1, zwlr_output_mode_v1_listener> {
    uint32_t version = 0;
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

// ---- listeners -----------------------------------------------------------------------------------------------

void HeadName(void* data, zwlr_output_head_v1*, const char* name) {
    static_cast<WlrHead*>(data)->name = name;
}
void HeadDescription(void*, zwlr_output_head_v1*, const char*) {}
void HeadPhysicalSize(void*, zwlr_output_head_v1*, int32_t, int32_t) {}
void HeadMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    static_cast<WlrHead*>(data)->modes.Add(proxy);
}
void HeadEnabled(void* data, zwlr_output_head_v1*, int32_t enabled) {
    static_cast<WlrHead*>(data)->enabled = enabled != 0;
}
void HeadCurrentMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
    static_cast<WlrHead*>(data)->modes.SetCurrent(proxy);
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
void HeadSerialNumber(void* data, zwlr_output_head_v1*, const char* serial) {
    static_cast<WlrHead*>(data)->serial = serial;
}
void HeadAdaptiveSync(void*, zwlr_output_head_v1*, uint32_t) {}
const zwlr_output_head_v1_listener kHeadListener = {
    HeadName,      HeadDescription, HeadPhysicalSize, HeadMode, HeadEnabled, HeadCurrentMode,  HeadPosition,
    HeadTransform, HeadScale,       HeadFinished,     HeadMake, HeadModel,   HeadSerialNumber, HeadAdaptiveSync};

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
    head.modes.ReleaseAll([&](zwlr_output_mode_v1* mode) { ReleaseMode(head, mode); });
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
class WlrSession final : public WaylandSession {
public:
    ~WlrSession() override {
        for (const auto& head : m_heads) {
            ReleaseHead(*head);
        }
        for (const auto& output : m_outputs) {
            ReleaseOutput(output->proxy);
        }
        if (m_manager != nullptr) {
            zwlr_output_manager_v1_destroy(m_manager);
        }
    }

    const std::vector<std::unique_ptr<WlrHead>>& heads() const { return m_heads; }
    uint32_t serial() const { return m_serial; }
    zwlr_output_manager_v1* manager() const { return m_manager; }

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

    std::vector<DisplayOutput> Outputs() const;

private:
    zwlr_output_manager_v1* m_manager = nullptr;
    uint32_t m_managerVersion = 0;
    std::vector<std::unique_ptr<WlrHead>> m_heads;
    std::vector<std::unique_ptr<WlOutput>> m_outputs;
    uint32_t m_serial = 0;
    bool m_done = false;

    bool HasGlobals() const override { return m_manager != nullptr; }

    // The manager's first state and every wl_output's have come.
    bool Settled() const override {
        if (!m_done) {
            return false;
        }
        for (const auto& output : m_outputs) {
            // wl_output sends done from version 2 on; before, its first events are all there is.
            if (!output->done && wl_output_get_version(output->proxy) >= WL_OUTPUT_DONE_SINCE_VERSION) {
                return false;
            }
        }
        return true;
    }

    // Lets go of the heads and modes the compositor has finished.
    void Prune() override {
        for (auto head = m_heads.begin(); head != m_heads.end();) {
            if ((*head)->finished) {
                ReleaseHead(**head);
                head = m_heads.erase(head);
                continue;
            }
            const WlrHead& kept = **head;
            (*head)->modes.Prune([&](zwlr_output_mode_v1* mode) { ReleaseMode(kept, mode); });
            ++head;
        }
    }

    bool Global(wl_registry* registry, uint32_t name, std::string_view interface, uint32_t version) override {
        if (interface == zwlr_output_manager_v1_interface.name && m_manager == nullptr) {
            m_managerVersion = BindVersion(version, kManagerVersion);
            m_manager = BindGlobal<zwlr_output_manager_v1>(registry, name, zwlr_output_manager_v1_interface,
                                                           m_managerVersion, m_managerVersion);
            zwlr_output_manager_v1_add_listener(m_manager, &kManagerListener, this);
        } else if (interface == wl_output_interface.name) {
            auto output = std::make_unique<WlOutput>();
            output->global = name;
            output->proxy = BindGlobal<wl_output>(registry, name, wl_output_interface, version, kOutputVersion);
            wl_output_add_listener(output->proxy, &kOutputListener, output.get());
            m_outputs.push_back(std::move(output));
            return true;
        }
        return false;
    }
    bool GlobalRemove(uint32_t name) override {
        for (auto output = m_outputs.begin(); output != m_outputs.end(); ++output) {
            if ((*output)->global == name) {
                ReleaseOutput((*output)->proxy);
                m_outputs.erase(output);
                return true;
            }
        }
        return false;
    }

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
        // The manager's done closes every change of the heads with a serial of its own.
        if (self->m_done && serial != self->m_serial) {
            self->Changed();
        }
        self->m_serial = serial;
        self->m_done = true;
    }
    static void ManagerFinished(void* data, zwlr_output_manager_v1*) { static_cast<WlrSession*>(data)->Lost(); }
    static constexpr zwlr_output_manager_v1_listener kManagerListener = {ManagerHead, ManagerDone, ManagerFinished};
};

const zwlr_output_configuration_v1_listener kConfigListener = {
    SetApplyOutcome<ApplyOutcome::Succeeded, zwlr_output_configuration_v1>,
    SetApplyOutcome<ApplyOutcome::Failed, zwlr_output_configuration_v1>,
    SetApplyOutcome<ApplyOutcome::Cancelled, zwlr_output_configuration_v1>};

// The output a head shows.
DisplayOutput ToOutput(const WlrSession& session, const WlrHead& head) {
    DisplayOutput output = head.ToOutput(head.name);
    output.CustomModes = true;
    // NOTE: outputs in a custom mode (sway's headless outputs among them) name no current mode here; wl_output
    // still tells the mode in force.
    if (!head.modes.HasCurrent()) {
        if (const WlOutput* shown = session.OutputOf(head); shown != nullptr && shown->width > 0) {
            output.Current.Width = shown->width;
            output.Current.Height = shown->height;
            output.Current.RefreshMilliHz = shown->refreshMilliHz;
        }
    }
    return output;
}

std::vector<DisplayOutput> WlrSession::Outputs() const {
    std::vector<DisplayOutput> outputs;
    for (const WlrHead* head : Ordered()) {
        outputs.push_back(ToOutput(*this, *head));
    }
    return outputs;
}

class WlrDisplayDevice final : public WaylandDisplayDevice<WlrSession> {
public:
    using WaylandDisplayDevice::WaylandDisplayDevice;

    const char* BackendName() const override { return "wlroots"; }

    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        // The compositor cancels a configuration built on a state that changed meanwhile; one more try on the
        // fresh state settles that. Both tries share one deadline.
        const auto deadline = WaylandSession::Clock::now() + kWaylandCallBudget;
        DisplayChangeResult result = DisplayChangeResult::Failed;
        for (int attempt = 0; attempt < 2; ++attempt) {
            WlrSession* session = m_session.Now(deadline);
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
    static DisplayChangeResult ChangeOnce(WlrSession& session, WaylandSession::Clock::time_point deadline,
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
        const WlrHead::Modes::Mode* listed = nullptr;
        if (!mode.NativeId.empty()) {
            listed = target->modes.Find(mode.NativeId);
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
        const ApplyOutcome answer = AwaitApplyOutcome(session.connection(), outcome, deadline, [&] {
            for (zwlr_output_configuration_head_v1* configHead : configHeads) {
                zwlr_output_configuration_head_v1_destroy(configHead);
            }
            zwlr_output_configuration_v1_destroy(config);
        });
        switch (answer) {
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
    return OpenWaylandDevice<WlrDisplayDevice, WlrSession>();
}
