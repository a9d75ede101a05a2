// The display backend for KDE Plasma (KWin): the output devices of kde_output_device_v2, their order from
// kde_output_order_v1 where KWin offers it, and changes through kde_output_management_v2.
//
// One connection serves the program's life: the probe's connection is kept with its globals bound, and every
// call first reads what KWin sent since (a bounded roundtrip), so the state it works on is KWin's of that
// moment. A compositor that hangs or goes away makes the call fail; the next call opens a new connection.

#include <wayland-client.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"
#include "platform/display/DisplayBackends.h"
#include "platform/display/wayland/WaylandConnection.h"

using namespace std::chrono_literals;

namespace {

// Each call turns this into one deadline that all its waits share: if refreshing takes 1000 ms, a
// mode change has 2000 ms left for its answer.
constexpr auto kCallBudget = 3000ms;
// These versions must match the listener tables below. If KWin offers version 5 of the device
// interface, it is bound at 2 and sends no event for which the table has no slot.
constexpr uint32_t kDeviceVersion = 2;
constexpr uint32_t kManagementVersion = 3;
constexpr uint32_t kOrderVersion = 1;

// The address of a KdeMode is its listener's data pointer, so it must not move while the proxy
// lives; hence the unique_ptr in KdeDevice.
struct KdeMode {
    kde_output_device_mode_v2* proxy = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t refreshMilliHz = 0;
    // Only marks the mode. Settle frees it later, once no handler is running on it.
    bool removed = false;
};

struct KdeDevice {
    kde_output_device_v2* proxy = nullptr;
    // The registry's number for this output, by which GlobalRemove finds it again.
    uint32_t global = 0;
    std::string name;
    std::string uuid;
    std::string make;  // the monitor's maker and model, from the geometry event
    std::string model;
    std::vector<std::unique_ptr<KdeMode>> modes;
    // Borrowed from modes, and null when no current mode is known. It must be cleared before the
    // mode it points to is erased.
    KdeMode* current = nullptr;
    bool enabled = false;
    // Set by the first done event and never cleared, so it tells that the device has been
    // described once, not that an update is complete.
    bool done = false;

    // The key of the output: its connector name, or its UUID where KWin sends no name.
    const std::string& Key() const { return name.empty() ? uuid : name; }
};

// Index 3 with 2560x1440 at 143998 mHz gives "3:2560x1440@143998". The index keeps two modes of
// equal size and rate apart. ToOutput and ChangeMode must count it the same way, over the whole
// modes vector.
std::string ModeId(size_t index, const KdeMode& mode) {
    return std::to_string(index) + ":" + std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
           std::to_string(mode.refreshMilliHz);
}

// ---- listeners -----------------------------------------------------------------------------------------------

void ModeSize(void* data, kde_output_device_mode_v2*, int32_t width, int32_t height) {
    auto* mode = static_cast<KdeMode*>(data);
    mode->width = width;
    mode->height = height;
}
void ModeRefresh(void* data, kde_output_device_mode_v2*, int32_t refresh) {
    static_cast<KdeMode*>(data)->refreshMilliHz = refresh;
}
// Unused events still need a function, because libwayland aborts when an event arrives for a null
// listener slot.
void ModePreferred(void*, kde_output_device_mode_v2*) {}
void ModeRemoved(void* data, kde_output_device_mode_v2*) {
    static_cast<KdeMode*>(data)->removed = true;
}
// The slots follow the order of the events in the protocol, not their names, so they must not be
// rearranged.
const kde_output_device_mode_v2_listener kModeListener = {ModeSize, ModeRefresh, ModePreferred, ModeRemoved};

void DeviceGeometry(void* data, kde_output_device_v2*, int32_t, int32_t, int32_t, int32_t, int32_t, const char* make,
                    const char* model, int32_t) {
    auto* device = static_cast<KdeDevice*>(data);
    device->make = make != nullptr ? make : "";
    device->model = model != nullptr ? model : "";
}
void DeviceCurrentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    auto* device = static_cast<KdeDevice*>(data);
    // Cleared first, so a proxy that matches no known mode leaves no current mode rather than the
    // old one.
    device->current = nullptr;
    for (const auto& mode : device->modes) {
        if (mode->proxy == proxy) {
            device->current = mode.get();
        }
    }
}
void DeviceMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    auto* device = static_cast<KdeDevice*>(data);
    auto mode = std::make_unique<KdeMode>();
    mode->proxy = proxy;
    // The listener is attached while the mode is being announced, before its size and refresh
    // events can be dispatched. Growing the vector later moves the unique_ptr, not the KdeMode
    // that the listener points to.
    kde_output_device_mode_v2_add_listener(proxy, &kModeListener, mode.get());
    device->modes.push_back(std::move(mode));
}
void DeviceDone(void* data, kde_output_device_v2*) {
    static_cast<KdeDevice*>(data)->done = true;
}
void DeviceScale(void*, kde_output_device_v2*, wl_fixed_t) {}
void DeviceText(void*, kde_output_device_v2*, const char*) {}
void DeviceEnabled(void* data, kde_output_device_v2*, int32_t enabled) {
    static_cast<KdeDevice*>(data)->enabled = enabled != 0;
}
void DeviceUuid(void* data, kde_output_device_v2*, const char* uuid) {
    // The string belongs to the event and is gone after the handler returns, so the device keeps a
    // copy.
    static_cast<KdeDevice*>(data)->uuid = uuid;
}
void DeviceNumber(void*, kde_output_device_v2*, uint32_t) {}
void DeviceName(void* data, kde_output_device_v2*, const char* name) {
    static_cast<KdeDevice*>(data)->name = name;
}
// DeviceText and DeviceNumber fill several slots whose values are not used. Keep the position of
// each entry when replacing a stub with a real handler.
const kde_output_device_v2_listener kDeviceListener = {DeviceGeometry, DeviceCurrentMode, DeviceMode,    DeviceDone,
                                                       DeviceScale,    DeviceText,        DeviceEnabled, DeviceUuid,
                                                       DeviceText,     DeviceText,        DeviceNumber,  DeviceNumber,
                                                       DeviceNumber,   DeviceNumber,      DeviceName};

// ---- one session -------------------------------------------------------------------------------------------

void ReleaseDevice(const KdeDevice& device) {
    // Destroys the proxies only; the KdeDevice and its KdeMode objects remain the caller's to
    // free. The connection must still be open here.
    for (const auto& mode : device.modes) {
        kde_output_device_mode_v2_destroy(mode->proxy);
    }
    kde_output_device_v2_destroy(device.proxy);
}

// One connection with KWin's output globals bound and their state kept up to date by KWin's events.
class KdeSession {
public:
    // Opens the session in two steps. The roundtrip brings the globals, and Global binds them as
    // they arrive. Those binds go out after the sync request, so its answer does not cover their
    // state, and Settle waits for that. A compositor without output management or without any
    // output device leaves the session not ready.
    explicit KdeSession(WaylandConnection::Clock::time_point deadline) {
        if (!m_connection.Ok()) {
            return;
        }
        m_registry = wl_display_get_registry(m_connection.display());
        wl_registry_add_listener(m_registry, &kRegistryListener, this);
        if (!m_connection.Roundtrip(deadline) || m_management == nullptr || m_devices.empty()) {
            return;
        }
        m_ready = Settle(deadline);
    }

    // The body runs before m_connection is destroyed, so the proxies go while their display still
    // exists. The null checks cover a session that stopped partway through its constructor.
    ~KdeSession() {
        for (const auto& device : m_devices) {
            ReleaseDevice(*device);
        }
        if (m_order != nullptr) {
            kde_output_order_v1_destroy(m_order);
        }
        if (m_management != nullptr) {
            kde_output_management_v2_destroy(m_management);
        }
        if (m_registry != nullptr) {
            wl_registry_destroy(m_registry);
        }
    }

    // The registry and order listeners hold this object's address, so a session stays where it was
    // built.
    KdeSession(const KdeSession&) = delete;
    KdeSession& operator=(const KdeSession&) = delete;

    // Reads everything KWin has sent since the last call; false when the connection fails or the deadline
    // passes first.
    bool Refresh(WaylandConnection::Clock::time_point deadline) {
        // Settle comes after the roundtrip because that may have bound a newly plugged output
        // whose description is still on its way. Once m_ready is false, it stays false and the
        // owner has to replace the session.
        m_ready = m_ready && m_connection.Roundtrip(deadline) && Settle(deadline);
        return Ready();
    }

    // The connection is asked too, since it can fail after the last Refresh, for example while a
    // mode change waits for its answer.
    bool Ready() const { return m_ready && m_connection.Ok(); }
    kde_output_management_v2* management() const { return m_management; }
    WaylandConnection& connection() { return m_connection; }

    // The enabled devices, the primary first: KWin's output order where it sends one (priority 1 first), else
    // the order of the globals.
    std::vector<const KdeDevice*> Ordered() const {
        // With devices HDMI-1, DP-1 and DP-2 all enabled and the order DP-2, HDMI-1, the result is
        // DP-2, HDMI-1, DP-1. The pointers are borrowed and hold only until events are dispatched
        // again, as GlobalRemove may free a device.
        std::vector<const KdeDevice*> ordered;
        auto add = [&](const KdeDevice* device) {
            for (const KdeDevice* present : ordered) {
                if (present == device) {
                    return;
                }
            }
            ordered.push_back(device);
        };
        for (const std::string& name : m_orderNames) {
            for (const auto& device : m_devices) {
                if (device->enabled && device->name == name) {
                    add(device.get());
                }
            }
        }
        // Picks up enabled devices that the order does not name, including those without a
        // connector name; add skips the ones already placed.
        for (const auto& device : m_devices) {
            if (device->enabled) {
                add(device.get());
            }
        }
        return ordered;
    }

private:
    WaylandConnection m_connection;
    wl_registry* m_registry = nullptr;
    kde_output_management_v2* m_management = nullptr;
    kde_output_order_v1* m_order = nullptr;
    std::vector<std::unique_ptr<KdeDevice>> m_devices;
    std::vector<std::string> m_orderNames;
    // Collects names until the order's done event, so that Ordered never sees half a list.
    std::vector<std::string> m_pendingOrder;
    // Like a device's done flag, stays set after the first complete order.
    bool m_orderDone = false;
    bool m_ready = false;

    // Waits until every device (a new one too) and the order have sent their state, then lets go of the modes
    // KWin has removed.
    bool Settle(WaylandConnection::Clock::time_point deadline) {
        if (!m_connection.DispatchUntil([this] { return AllDone(); }, deadline)) {
            return false;
        }
        for (const auto& device : m_devices) {
            // Modes are dropped here because ModeRemoved receives only the mode, not the device
            // that owns it. Current is cleared before the erase so that it cannot dangle, and
            // erase already returns the next mode, so only the other branch advances.
            for (auto mode = device->modes.begin(); mode != device->modes.end();) {
                if ((*mode)->removed) {
                    if (device->current == mode->get()) {
                        device->current = nullptr;
                    }
                    kde_output_device_mode_v2_destroy((*mode)->proxy);
                    mode = device->modes.erase(mode);
                } else {
                    ++mode;
                }
            }
        }
        return true;
    }

    bool AllDone() const {
        for (const auto& device : m_devices) {
            if (!device->done) {
                return false;
            }
        }
        // Without an order global there is nothing to wait for, and Ordered falls back to the
        // order of the globals.
        return m_order == nullptr || m_orderDone;
    }

    // Runs for the globals present at the start and again for outputs plugged in later, as the
    // registry listener stays attached. Each output device gets its own entry, while only the
    // first management and order globals are bound.
    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        auto* self = static_cast<KdeSession*>(data);
        const std::string_view which(interface);
        if (which == kde_output_device_v2_interface.name) {
            auto device = std::make_unique<KdeDevice>();
            device->global = name;
            device->proxy = static_cast<kde_output_device_v2*>(wl_registry_bind(
                registry, name, &kde_output_device_v2_interface, BindVersion(version, kDeviceVersion)));
            // Added before control returns to the dispatcher, so no event of the new device is
            // missed. The KdeDevice is on the heap and keeps its address when m_devices grows.
            kde_output_device_v2_add_listener(device->proxy, &kDeviceListener, device.get());
            self->m_devices.push_back(std::move(device));
        } else if (which == kde_output_management_v2_interface.name && self->m_management == nullptr) {
            self->m_management = static_cast<kde_output_management_v2*>(wl_registry_bind(
                registry, name, &kde_output_management_v2_interface, BindVersion(version, kManagementVersion)));
        } else if (which == kde_output_order_v1_interface.name && self->m_order == nullptr) {
            self->m_order = static_cast<kde_output_order_v1*>(
                wl_registry_bind(registry, name, &kde_output_order_v1_interface, BindVersion(version, kOrderVersion)));
            kde_output_order_v1_add_listener(self->m_order, &kOrderListener, self);
        }
    }
    static void GlobalRemove(void* data, wl_registry*, uint32_t name) {
        auto* self = static_cast<KdeSession*>(data);
        // The number may belong to a global that is not an output, in which case nothing matches.
        // The proxies are released before the erase frees the modes that hold them, and the return
        // is needed because the erase invalidates the iterator.
        for (auto device = self->m_devices.begin(); device != self->m_devices.end(); ++device) {
            if ((*device)->global == name) {
                ReleaseDevice(**device);
                self->m_devices.erase(device);
                return;
            }
        }
    }
    static constexpr wl_registry_listener kRegistryListener = {Global, GlobalRemove};

    static void OrderOutput(void* data, kde_output_order_v1*, const char* name) {
        static_cast<KdeSession*>(data)->m_pendingOrder.emplace_back(name);
    }
    static void OrderDone(void* data, kde_output_order_v1*) {
        auto* self = static_cast<KdeSession*>(data);
        // A moved-from vector has no guaranteed content, so it is cleared before the next order is
        // collected.
        self->m_orderNames = std::move(self->m_pendingOrder);
        self->m_pendingOrder.clear();
        self->m_orderDone = true;
    }
    static constexpr kde_output_order_v1_listener kOrderListener = {OrderOutput, OrderDone};
};

// Pending means that no answer has come yet, which lets ChangeMode tell silence from a refusal.
enum class ApplyOutcome { Pending, Applied, Failed };

void ConfigApplied(void* data, kde_output_configuration_v2*) {
    *static_cast<ApplyOutcome*>(data) = ApplyOutcome::Applied;
}
void ConfigFailed(void* data, kde_output_configuration_v2*) {
    *static_cast<ApplyOutcome*>(data) = ApplyOutcome::Failed;
}
// The data pointer is ChangeMode's local outcome, so the configuration must be destroyed before
// that function returns.
const kde_output_configuration_v2_listener kConfigListener = {ConfigApplied, ConfigFailed};

DisplayOutput ToOutput(const KdeDevice& device) {
    DisplayOutput output;
    output.Id = device.Key();
    output.Name = device.name.empty() ? device.uuid : device.name;
    output.MonitorName = MonitorName(device.make, device.model);
    // Skipped modes still count in the index, which keeps each id equal to the one ChangeMode
    // computes. Current keeps its default value when the device has no current mode.
    for (size_t i = 0; i < device.modes.size(); ++i) {
        const KdeMode& mode = *device.modes[i];
        if (mode.removed) {
            continue;
        }
        DisplayMode entry;
        entry.Width = mode.width;
        entry.Height = mode.height;
        entry.RefreshMilliHz = mode.refreshMilliHz;
        entry.NativeId = ModeId(i, mode);
        output.Modes.push_back(entry);
        if (device.current == &mode) {
            output.Current = entry;
        }
    }
    return output;
}

// Holds the session between calls. Outputs and ChangeMode both get it through Session, which
// refreshes or replaces it, so neither works on state left from an earlier call.
class KdeDisplayDevice final : public DisplayDevice {
public:
    explicit KdeDisplayDevice(std::unique_ptr<KdeSession> session) : m_session(std::move(session)) {}

    const char* BackendName() const override { return "KDE"; }

    std::vector<DisplayOutput> Outputs() override {
        std::vector<DisplayOutput> outputs;
        KdeSession* session = Session(WaylandConnection::Clock::now() + kCallBudget);
        // A failed session yields an empty list, the same answer as when no output is enabled.
        if (session == nullptr) {
            return outputs;
        }
        for (const KdeDevice* device : session->Ordered()) {
            outputs.push_back(ToOutput(*device));
        }
        return outputs;
    }

    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        const auto deadline = WaylandConnection::Clock::now() + kCallBudget;
        KdeSession* kept = Session(deadline);
        if (kept == nullptr) {
            return DisplayChangeResult::Failed;
        }
        KdeSession& session = *kept;
        const KdeDevice* target = nullptr;
        // Only enabled outputs are searched, so one that was disabled or unplugged since the
        // caller listed it gives Failed.
        for (const KdeDevice* device : session.Ordered()) {
            if (device->Key() == output.Id) {
                target = device;
            }
        }
        if (target == nullptr) {
            return DisplayChangeResult::Failed;
        }
        const KdeMode* wanted = nullptr;
        for (size_t i = 0; i < target->modes.size(); ++i) {
            // The id must match in full. If the mode list has changed so that the index, size or
            // rate differs, nothing matches and the caller gets BadMode, as it does for an empty
            // NativeId.
            if (!target->modes[i]->removed && !mode.NativeId.empty() && ModeId(i, *target->modes[i]) == mode.NativeId) {
                wanted = target->modes[i].get();
            }
        }
        if (wanted == nullptr) {
            return DisplayChangeResult::BadMode;
        }
        // A KWin configuration holds only what changes: every other output and setting stays as it is.
        ApplyOutcome outcome = ApplyOutcome::Pending;
        kde_output_configuration_v2* config = kde_output_management_v2_create_configuration(session.management());
        // Attached before any events are dispatched, so the answer cannot arrive unheard.
        kde_output_configuration_v2_add_listener(config, &kConfigListener, &outcome);
        kde_output_configuration_v2_mode(config, target->proxy, wanted->proxy);
        kde_output_configuration_v2_apply(config);
        // This wait also sends the queued requests. It may dispatch events that free the target or
        // the wanted mode, so neither pointer may be used after it.
        const bool answered =
            session.connection().DispatchUntil([&] { return outcome != ApplyOutcome::Pending; }, deadline);
        // Destroying the configuration on every outcome also drops a late answer, which would
        // otherwise write to outcome after this function has returned.
        kde_output_configuration_v2_destroy(config);
        // The destroy goes out now; the state the change leads to is read by the next call.
        wl_display_flush(session.connection().display());
        // Running out of time marks the connection as failed too, so the next call starts with a
        // new session.
        if (!answered || outcome != ApplyOutcome::Applied) {
            return DisplayChangeResult::Failed;
        }
        return DisplayChangeResult::Successful;
    }

private:
    std::unique_ptr<KdeSession> m_session;

    // The kept session with KWin's state of now, or a new one where the kept one has failed (KWin went away or
    // did not answer in time); nullptr when no KWin answers before `deadline`.
    KdeSession* Session(WaylandConnection::Clock::time_point deadline) {
        if (m_session != nullptr && m_session->Refresh(deadline)) {
            return m_session.get();
        }
        // The old session is closed before a new one is opened, so two are not held at once.
        m_session.reset();
        // If the refresh used up the budget, give up here. The next call finds no session and can
        // spend its whole budget on connecting.
        if (WaylandConnection::Clock::now() >= deadline) {
            return nullptr;
        }
        auto fresh = std::make_unique<KdeSession>(deadline);
        // A session that is not ready is discarded and m_session stays null, so the next call
        // tries again.
        if (!fresh->Ready()) {
            return nullptr;
        }
        m_session = std::move(fresh);
        return m_session.get();
    }
};

}  // namespace

// Can wait for up to the call budget. A null result means that no usable KWin session was found,
// whether the connection failed, the needed globals were absent or their state did not arrive in
// time.
std::unique_ptr<DisplayDevice> OpenKdeDisplayDevice() {
    // The probe's connection becomes the backend's.
    auto session = std::make_unique<KdeSession>(WaylandConnection::Clock::now() + kCallBudget);
    if (!session->Ready()) {
        return nullptr;
    }
    return std::make_unique<KdeDisplayDevice>(std::move(session));
}
