// The display backend for KDE Plasma (KWin): the output devices of kde_output_device_v2, their order from
// kde_output_order_v1 where KWin offers it, and changes through kde_output_management_v2.
//
// One connection serves the program's life: the probe's connection is kept with its globals bound, and every
// call first reads what KWin sent since (a bounded roundtrip), so the state it works on is KWin's of that
// moment. A compositor that hangs or goes away makes the call fail; the next call opens a new connection.
//
// The kept connection is also the display's change events: an output device whose state (on or off, its modes,
// the mode in force) differs at its done from the one before, a device added or removed, and another output
// order.

#include <wayland-client.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"
#include "platform/display/DisplayBackends.h"
#include "platform/display/wayland/WaylandConnection.h"
#include "platform/display/wayland/WaylandSession.h"
#include "platform/display/wayland/kde/KdeIdentity.h"

namespace {

// These versions must match the listener tables below. If KWin offers version 5 of the device
// interface, it is bound at 2 and sends no event for which the table has no slot.
constexpr uint32_t kDeviceVersion = 2;
constexpr uint32_t kManagementVersion = 3;
constexpr uint32_t kOrderVersion = 1;

class KdeSession;

// A KWin output device; its maker and model come from the geometry event, the monitor's EDID, EISA code and
// serial from events of their own.
struct KdeDevice : WaylandHead<kde_output_device_v2, kde_output_device_mode_v2, kde_output_device_mode_v2_listener> {
    KdeSession* session = nullptr;
    uint32_t global = 0;
    std::string uuid;
    std::string edid;  // base64, as KWin sends it
    std::string eisaId;
    bool done = false;
    std::string doneState;  // State() at the last done; empty before the first

    // The key of the output: its connector name, or its UUID where KWin sends no name.
    const std::string& Key() const { return name.empty() ? uuid : name; }

    // The output as the backend hands it over, with the monitor's identity from its EDID where KWin sends one.
    DisplayOutput Output() const {
        DisplayOutput output = ToOutput(Key());
        output.Identity = KdeMonitorIdentity({edid, make, eisaId, model, serial});
        return output;
    }
};

// ---- listeners -----------------------------------------------------------------------------------------------

void DeviceGeometry(void* data, kde_output_device_v2*, int32_t, int32_t, int32_t, int32_t, int32_t, const char* make,
                    const char* model, int32_t) {
    auto* device = static_cast<KdeDevice*>(data);
    device->make = make != nullptr ? make : "";
    device->model = model != nullptr ? model : "";
}
void DeviceCurrentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    static_cast<KdeDevice*>(data)->modes.SetCurrent(proxy);
}
void DeviceMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    static_cast<KdeDevice*>(data)->modes.Add(proxy);
}
void DeviceDone(void* data, kde_output_device_v2*);
void DeviceScale(void*, kde_output_device_v2*, wl_fixed_t) {}
void DeviceEdid(void* data, kde_output_device_v2*, const char* raw) {
    static_cast<KdeDevice*>(data)->edid = raw != nullptr ? raw : "";
}
void DeviceSerialNumber(void* data, kde_output_device_v2*, const char* serial) {
    static_cast<KdeDevice*>(data)->serial = serial != nullptr ? serial : "";
}
void DeviceEisaId(void* data, kde_output_device_v2*, const char* eisaId) {
    static_cast<KdeDevice*>(data)->eisaId = eisaId != nullptr ? eisaId : "";
}
void DeviceEnabled(void* data, kde_output_device_v2*, int32_t enabled) {
    static_cast<KdeDevice*>(data)->enabled = enabled != 0;
}
void DeviceUuid(void* data, kde_output_device_v2*, const char* uuid) {
    static_cast<KdeDevice*>(data)->uuid = uuid;
}
void DeviceNumber(void*, kde_output_device_v2*, uint32_t) {}
void DeviceName(void* data, kde_output_device_v2*, const char* name) {
    static_cast<KdeDevice*>(data)->name = name;
}
const kde_output_device_v2_listener kDeviceListener = {
    DeviceGeometry, DeviceCurrentMode, DeviceMode,   DeviceDone,         DeviceScale,
    DeviceEdid,     DeviceEnabled,     DeviceUuid,   DeviceSerialNumber, DeviceEisaId,
    DeviceNumber,   DeviceNumber,      DeviceNumber, DeviceNumber,       DeviceName};

// ---- one session -------------------------------------------------------------------------------------------

void ReleaseDevice(const KdeDevice& device) {
    device.modes.ReleaseAll(kde_output_device_mode_v2_destroy);
    kde_output_device_v2_destroy(device.proxy);
}

// One connection with KWin's output globals bound and their state kept up to date by KWin's events.
class KdeSession final : public WaylandSession {
public:
    ~KdeSession() override {
        for (const auto& device : m_devices) {
            ReleaseDevice(*device);
        }
        if (m_order != nullptr) {
            kde_output_order_v1_destroy(m_order);
        }
        if (m_management != nullptr) {
            kde_output_management_v2_destroy(m_management);
        }
    }

    kde_output_management_v2* management() const { return m_management; }

    // A device's done: KWin has sent all of a state, a change where it differs from the one before.
    void DeviceDone(KdeDevice& device) {
        device.done = true;
        std::string state = device.State() + device.uuid + "\n" + device.eisaId + "\n" + device.edid;
        if (!device.doneState.empty() && state != device.doneState) {
            Changed();
        }
        device.doneState = std::move(state);
    }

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

    std::vector<DisplayOutput> Outputs() const {
        std::vector<DisplayOutput> outputs;
        for (const KdeDevice* device : Ordered()) {
            outputs.push_back(device->Output());
        }
        return outputs;
    }

private:
    kde_output_management_v2* m_management = nullptr;
    kde_output_order_v1* m_order = nullptr;
    std::vector<std::unique_ptr<KdeDevice>> m_devices;
    std::vector<std::string> m_orderNames;
    std::vector<std::string> m_pendingOrder;
    bool m_orderDone = false;

    bool HasGlobals() const override { return m_management != nullptr && !m_devices.empty(); }

    // Every device (a new one too) and the order have sent their state.
    bool Settled() const override {
        for (const auto& device : m_devices) {
            if (!device->done) {
                return false;
            }
        }
        return m_order == nullptr || m_orderDone;
    }

    // Lets go of the modes KWin has removed.
    void Prune() override {
        for (const auto& device : m_devices) {
            device->modes.Prune(kde_output_device_mode_v2_destroy);
        }
    }

    bool Global(wl_registry* registry, uint32_t name, std::string_view interface, uint32_t version) override {
        if (interface == kde_output_device_v2_interface.name) {
            auto device = std::make_unique<KdeDevice>();
            device->session = this;
            device->global = name;
            device->proxy = BindGlobal<kde_output_device_v2>(registry, name, kde_output_device_v2_interface, version,
                                                             kDeviceVersion);
            kde_output_device_v2_add_listener(device->proxy, &kDeviceListener, device.get());
            m_devices.push_back(std::move(device));
            return true;
        } else if (interface == kde_output_management_v2_interface.name && m_management == nullptr) {
            m_management = BindGlobal<kde_output_management_v2>(registry, name, kde_output_management_v2_interface,
                                                                version, kManagementVersion);
        } else if (interface == kde_output_order_v1_interface.name && m_order == nullptr) {
            m_order =
                BindGlobal<kde_output_order_v1>(registry, name, kde_output_order_v1_interface, version, kOrderVersion);
            kde_output_order_v1_add_listener(m_order, &kOrderListener, this);
        }
        return false;
    }
    bool GlobalRemove(uint32_t name) override {
        for (auto device = m_devices.begin(); device != m_devices.end(); ++device) {
            if ((*device)->global == name) {
                ReleaseDevice(**device);
                m_devices.erase(device);
                return true;
            }
        }
        return false;
    }

    static void OrderOutput(void* data, kde_output_order_v1*, const char* name) {
        static_cast<KdeSession*>(data)->m_pendingOrder.emplace_back(name);
    }
    static void OrderDone(void* data, kde_output_order_v1*) {
        auto* self = static_cast<KdeSession*>(data);
        // Another primary, or outputs that came or went, change the order.
        if (self->m_orderDone && self->m_pendingOrder != self->m_orderNames) {
            self->Changed();
        }
        self->m_orderNames = std::move(self->m_pendingOrder);
        self->m_pendingOrder.clear();
        self->m_orderDone = true;
    }
    static constexpr kde_output_order_v1_listener kOrderListener = {OrderOutput, OrderDone};
};

void DeviceDone(void* data, kde_output_device_v2*) {
    auto* device = static_cast<KdeDevice*>(data);
    device->session->DeviceDone(*device);
}

const kde_output_configuration_v2_listener kConfigListener = {
    SetApplyOutcome<ApplyOutcome::Succeeded, kde_output_configuration_v2>,
    SetApplyOutcome<ApplyOutcome::Failed, kde_output_configuration_v2>};

class KdeDisplayDevice final : public WaylandDisplayDevice<KdeSession> {
public:
    using WaylandDisplayDevice::WaylandDisplayDevice;

    const char* BackendName() const override { return "KDE"; }

    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        const auto deadline = WaylandSession::Clock::now() + kWaylandCallBudget;
        KdeSession* session = m_session.Now(deadline);
        if (session == nullptr) {
            return DisplayChangeResult::Failed;
        }
        const KdeDevice* target = nullptr;
        for (const KdeDevice* device : session->Ordered()) {
            if (device->Key() == output.Id) {
                target = device;
            }
        }
        if (target == nullptr) {
            return DisplayChangeResult::Failed;
        }
        const KdeDevice::Modes::Mode* wanted = target->modes.Find(mode.NativeId);
        if (wanted == nullptr) {
            return DisplayChangeResult::BadMode;
        }
        // A KWin configuration holds only what changes: every other output and setting stays as it is.
        ApplyOutcome outcome = ApplyOutcome::Pending;
        kde_output_configuration_v2* config = kde_output_management_v2_create_configuration(session->management());
        kde_output_configuration_v2_add_listener(config, &kConfigListener, &outcome);
        kde_output_configuration_v2_mode(config, target->proxy, wanted->proxy);
        kde_output_configuration_v2_apply(config);
        const ApplyOutcome answer = AwaitApplyOutcome(session->connection(), outcome, deadline,
                                                      [&] { kde_output_configuration_v2_destroy(config); });
        return answer == ApplyOutcome::Succeeded ? DisplayChangeResult::Successful : DisplayChangeResult::Failed;
    }
};

}  // namespace

std::unique_ptr<DisplayDevice> OpenKdeDisplayDevice() {
    return OpenWaylandDevice<KdeDisplayDevice, KdeSession>();
}
