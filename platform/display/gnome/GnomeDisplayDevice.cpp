// The display backend for GNOME: mutter's org.gnome.Mutter.DisplayConfig interface on the session bus,
// through sd-bus.
//
// Every call opens its own bus connection and closes it before returning, and every method call has a
// timeout, so a mutter that hangs or goes away makes the call fail instead of blocking the program. A change is
// applied for now only (temporary): it is never stored in the user's monitors.xml.
//
// The display's change events come on a connection of their own, kept open: mutter's MonitorsChanged, taken only
// from the current owner of mutter's name (its unique name is asked of the bus and followed through the bus's
// NameOwnerChanged, the bus passes the signal only from that owner, and each signal is checked against it
// again), so another program on the bus cannot make the display seem to change. mutter coming or going is a
// change too. A connection the bus has closed is let go and opened again at a later call.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/DisplayBackends.h"
#include "platform/display/Edid.h"
#include "platform/os/linux/SdBus.h"

namespace {

constexpr const char kService[] = "org.gnome.Mutter.DisplayConfig";
constexpr const char kPath[] = "/org/gnome/Mutter/DisplayConfig";
constexpr const char kInterface[] = "org.gnome.Mutter.DisplayConfig";
constexpr uint64_t kCallTimeoutUsec = 3'000'000;
// The most a whole change may take, however many calls it makes.
constexpr auto kChangeBudget = std::chrono::milliseconds(4500);
// ApplyMonitorsConfig's method: temporary. The change belongs to the profile's run and the user's stored
// configuration stays theirs; a persistent change (2) would make GNOME Shell ask the user to keep it and revert
// it when no answer comes.
constexpr uint32_t kMethodTemporary = 1;
// A change whose serial has gone stale is tried once more on the state read afresh; after that it fails.
constexpr int kApplyAttempts = 2;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Opens a connection to the user's session bus with every method call bounded; nullptr when there is none or
// it does not finish its greeting in time.
BusPtr OpenSessionBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return nullptr;
    }
    BusPtr owned(bus);
    if (sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec) < 0) {
        return nullptr;
    }
    // NOTE: sd-bus would wait for the bus's greeting as long as its own authentication timeout (90 s); a bus
    // that does not answer within our call timeout counts as gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kCallTimeoutUsec);
    while (sd_bus_is_ready(bus) <= 0) {
        const int processed = sd_bus_process(bus, nullptr);
        if (processed < 0) {
            return nullptr;
        }
        if (processed > 0) {
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(bus, static_cast<uint64_t>(left.count())) < 0) {
            return nullptr;
        }
    }
    return owned;
}

struct MutterMode {
    std::string id;
    int32_t width = 0;
    int32_t height = 0;
    double refresh = 0.0;
    bool current = false;
};

struct MutterMonitor {
    std::string connector;
    std::string vendor;  // the monitor's identity as mutter gives it: vendor, product and serial
    std::string product;
    std::string serial;
    std::string displayName;  // the name GNOME shows for it ("display-name"), where mutter gives one
    std::vector<MutterMode> modes;
    // Underscanning is a monitor setting that ApplyMonitorsConfig resets unless it is sent again.
    bool hasUnderscanning = false;
    bool underscanning = false;

    const MutterMode* Current() const {
        for (const MutterMode& mode : modes) {
            if (mode.current) {
                return &mode;
            }
        }
        return nullptr;
    }
};

struct MutterLogicalMonitor {
    int32_t x = 0;
    int32_t y = 0;
    double scale = 1.0;
    uint32_t transform = 0;
    bool primary = false;
    std::vector<std::string> connectors;
};

struct MutterState {
    uint32_t serial = 0;
    std::vector<MutterMonitor> monitors;
    std::vector<MutterLogicalMonitor> logicalMonitors;

    const MutterMonitor* Monitor(const std::string& connector) const {
        for (const MutterMonitor& monitor : monitors) {
            if (monitor.connector == connector) {
                return &monitor;
            }
        }
        return nullptr;
    }
};

// The identity mutter gives a monitor: its connector, vendor, product and serial.
struct MonitorNaming {
    std::string connector;
    std::string vendor;
    std::string product;
    std::string serial;
};

// Reads how mutter names a monitor: its connector, vendor, product and serial.
int ReadMonitorNaming(sd_bus_message* m, MonitorNaming& naming) {
    const char* connector = nullptr;
    const char* vendor = nullptr;
    const char* product = nullptr;
    const char* serial = nullptr;
    const int r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial);
    if (r > 0) {
        naming = {connector, vendor, product, serial};
    }
    return r;
}

// Reads a monitor's a{sv} of properties, keeping "is-underscanning" and "display-name".
int ReadMonitorProperties(sd_bus_message* m, MutterMonitor& monitor) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
            return r;
        }
        const std::string key = name;
        const char* type = nullptr;
        if ((r = sd_bus_message_peek_type(m, nullptr, &type)) < 0) {
            return r;
        }
        const std::string contents = type != nullptr ? type : "";
        if (key == "is-underscanning" && contents == "b") {
            int flag = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &flag)) < 0) {
                return r;
            }
            monitor.hasUnderscanning = true;
            monitor.underscanning = flag != 0;
        } else if (key == "display-name" && contents == "s") {
            const char* text = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &text)) < 0) {
                return r;
            }
            monitor.displayName = text;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// Reads an a{sv} of properties, keeping the boolean `key`: `found` tells whether it was there.
int ReadFlag(sd_bus_message* m, const char* key, bool& found, bool& value) {
    found = false;
    value = false;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
            return r;
        }
        if (std::string(name) == key) {
            int flag = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &flag)) < 0) {
                return r;
            }
            found = true;
            value = flag != 0;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// Reads GetCurrentState's answer: (u serial, a((ssss)a(siiddada{sv})a{sv}) monitors,
// a(iiduba(ssss)a{sv}) logical monitors, a{sv} properties).
int ReadState(sd_bus_message* m, MutterState& state) {
    int r = sd_bus_message_read(m, "u", &state.serial);
    if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
        MutterMonitor monitor;
        MonitorNaming naming;
        if ((r = ReadMonitorNaming(m, naming)) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) {
            return r;
        }
        monitor.connector = std::move(naming.connector);
        monitor.vendor = std::move(naming.vendor);
        monitor.product = std::move(naming.product);
        monitor.serial = std::move(naming.serial);
        while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
            MutterMode mode;
            const char* id = nullptr;
            double preferredScale = 0.0;
            bool found = false;
            if ((r = sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &mode.refresh, &preferredScale)) <
                    0 ||
                (r = sd_bus_message_skip(m, "ad")) < 0 || (r = ReadFlag(m, "is-current", found, mode.current)) < 0 ||
                (r = sd_bus_message_exit_container(m)) < 0) {
                return r;
            }
            mode.id = id;
            monitor.modes.push_back(mode);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = ReadMonitorProperties(m, monitor)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        state.monitors.push_back(std::move(monitor));
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }

    if ((r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
        MutterLogicalMonitor logical;
        int primary = 0;
        if ((r = sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &logical.transform,
                                     &primary)) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0) {
            return r;
        }
        logical.primary = primary != 0;
        MonitorNaming naming;
        while ((r = ReadMonitorNaming(m, naming)) > 0) {
            logical.connectors.push_back(naming.connector);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_skip(m, "a{sv}")) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        state.logicalMonitors.push_back(std::move(logical));
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

using Clock = std::chrono::steady_clock;

// Bounds the next method call on `bus` by what is left until `deadline` (at most the call timeout); false when
// nothing is left.
bool Within(sd_bus* bus, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return false;
    }
    const uint64_t usec = std::min<uint64_t>(static_cast<uint64_t>(left), kCallTimeoutUsec);
    return sd_bus_set_method_call_timeout(bus, usec) >= 0;
}

// Reads mutter's current state; false when the bus or mutter does not answer in time.
bool GetCurrentState(sd_bus* bus, MutterState& state) {
    SdBusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, kService, kPath, kInterface, "GetCurrentState", &error.error, &reply, "") < 0) {
        return false;
    }
    MessagePtr owned(reply);
    return ReadState(reply, state) >= 0;
}

DisplayMode ToMode(const MutterMode& mode) {
    DisplayMode result;
    result.Width = mode.width;
    result.Height = mode.height;
    result.RefreshMilliHz = static_cast<int32_t>(std::lround(mode.refresh * 1000.0));
    result.NativeId = mode.id;
    return result;
}

// One part of a monitor's identity as mutter gives it; mutter says "unknown" for what the monitor does not tell
// (no EDID, or an EDID without it), which is no part of an identity.
std::string ToldPart(const std::string& text) {
    return text == "unknown" ? std::string() : text;
}

DisplayOutput ToOutput(const MutterMonitor& monitor) {
    DisplayOutput output;
    output.Id = monitor.connector;
    output.Name = monitor.connector;
    output.MonitorName = !monitor.displayName.empty() ? monitor.displayName : ToldPart(monitor.product);
    // mutter reads the vendor (the EDID's manufacturer code), the product (the monitor's name, else its product
    // code) and the serial from the EDID itself; a monitor without any gives no identity.
    output.Identity = IdentityOf(ToldPart(monitor.vendor), ToldPart(monitor.product), ToldPart(monitor.serial));
    for (const MutterMode& mode : monitor.modes) {
        output.Modes.push_back(ToMode(mode));
    }
    if (const MutterMode* current = monitor.Current(); current != nullptr) {
        output.Current = ToMode(*current);
    }
    return output;
}

// Builds ApplyMonitorsConfig(u serial, u method, a(iiduba(ssa{sv})) logical monitors, a{sv} properties) that
// keeps every logical monitor as it is and puts `modeId` in force on `connector`.
int BuildApply(sd_bus_message* m, const MutterState& state, const std::string& connector, const std::string& modeId) {
    int r = sd_bus_message_append(m, "uu", state.serial, kMethodTemporary);
    if (r < 0 || (r = sd_bus_message_open_container(m, 'a', "(iiduba(ssa{sv}))")) < 0) {
        return r;
    }
    for (const MutterLogicalMonitor& logical : state.logicalMonitors) {
        if ((r = sd_bus_message_open_container(m, 'r', "iiduba(ssa{sv})")) < 0 ||
            (r = sd_bus_message_append(m, "iidub", logical.x, logical.y, logical.scale, logical.transform,
                                       static_cast<int>(logical.primary))) < 0 ||
            (r = sd_bus_message_open_container(m, 'a', "(ssa{sv})")) < 0) {
            return r;
        }
        for (const std::string& name : logical.connectors) {
            const MutterMonitor* monitor = state.Monitor(name);
            const MutterMode* current = monitor != nullptr ? monitor->Current() : nullptr;
            if (monitor == nullptr || (name != connector && current == nullptr)) {
                return -EINVAL;
            }
            const std::string& mode = name == connector ? modeId : current->id;
            if ((r = sd_bus_message_open_container(m, 'r', "ssa{sv}")) < 0 ||
                (r = sd_bus_message_append(m, "ss", name.c_str(), mode.c_str())) < 0) {
                return r;
            }
            if (monitor->hasUnderscanning) {
                r = sd_bus_message_append(m, "a{sv}", 1, "underscanning", "b",
                                          static_cast<int>(monitor->underscanning));
            } else {
                r = sd_bus_message_append(m, "a{sv}", 0);
            }
            if (r < 0 || (r = sd_bus_message_close_container(m)) < 0) {
                return r;
            }
        }
        if ((r = sd_bus_message_close_container(m)) < 0 || (r = sd_bus_message_close_container(m)) < 0) {
            return r;
        }
    }
    if ((r = sd_bus_message_close_container(m)) < 0) {
        return r;
    }
    return sd_bus_message_append(m, "a{sv}", 0);
}

constexpr const char kBusName[] = "org.freedesktop.DBus";

// mutter's change events on a session-bus connection of their own.
class MutterWatch {
public:
    // Opens the connection with its matches and learns who owns mutter's name; false when the bus does not
    // answer in time or refuses the matches (the watch is then closed). The calls after the greeting share one
    // call timeout.
    bool Open() {
        m_bus = OpenSessionBus();
        if (m_bus == nullptr) {
            return false;
        }
        sd_bus* bus = m_bus.get();
        const auto deadline = Clock::now() + std::chrono::microseconds(kCallTimeoutUsec);
        // MonitorsChanged only from the owner of mutter's name (the bus filters on it), and the bus's own word
        // when that name changes hands.
        if (!Within(bus, deadline) ||
            sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.gnome.Mutter.DisplayConfig',"
                             "interface='org.gnome.Mutter.DisplayConfig',member='MonitorsChanged',"
                             "path='/org/gnome/Mutter/DisplayConfig'",
                             &MutterWatch::OnMonitorsChanged, this) < 0 ||
            !Within(bus, deadline) ||
            sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',path='/org/freedesktop/DBus',"
                             "arg0='org.gnome.Mutter.DisplayConfig'",
                             &MutterWatch::OnNameOwnerChanged, this) < 0) {
            m_bus.reset();
            return false;
        }
        // Who owns mutter's name now; later changes come as NameOwnerChanged, which the match above already
        // passes on.
        SdBusError error;
        sd_bus_message* reply = nullptr;
        m_owner.clear();
        if (!Within(bus, deadline)) {
            m_bus.reset();
            return false;
        }
        if (sd_bus_call_method(bus, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", &error.error, &reply,
                               "s", kService) < 0) {
            if (!error.Is("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                m_bus.reset();
                return false;
            }
        } else {
            MessagePtr owned(reply);
            const char* owner = nullptr;
            if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) {
                m_owner = owner;
            }
        }
        // What arrived with the answer is older than the state read from now on.
        if (!Drain()) {
            return false;
        }
        m_changed = false;
        return true;
    }

    bool IsOpen() const { return m_bus != nullptr; }

    int Descriptor() const {
        const int fd = m_bus != nullptr ? sd_bus_get_fd(m_bus.get()) : -1;
        return fd < 0 ? -1 : fd;
    }

    // Handles every message that has arrived, without waiting; false when the bus has closed the connection
    // (the watch is then closed).
    bool Drain() {
        int processed = 0;
        while ((processed = sd_bus_process(m_bus.get(), nullptr)) > 0) {
        }
        if (processed < 0) {
            m_bus.reset();
            m_owner.clear();
            return false;
        }
        return true;
    }

    // True when mutter has told of a change since the last call; clears what it tells.
    bool TakeChanged() { return std::exchange(m_changed, false); }

private:
    // MonitorsChanged from the owner of mutter's name.
    static int OnMonitorsChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& watch = *static_cast<MutterWatch*>(self);
        const char* sender = sd_bus_message_get_sender(message);
        if (!watch.m_owner.empty() && sender != nullptr && watch.m_owner == sender) {
            watch.m_changed = true;
        }
        return 0;
    }

    // NameOwnerChanged(s name, s old owner, s new owner) from the bus: mutter has left, or has come (back); the
    // monitors it shows now are another's.
    static int OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& watch = *static_cast<MutterWatch*>(self);
        const std::optional<std::string> newOwner = NewOwnerOf(message, kService);
        if (!newOwner) {
            return 0;
        }
        watch.m_owner = *newOwner;
        watch.m_changed = true;
        return 0;
    }

    BusPtr m_bus;
    std::string m_owner;  // the unique name that owns mutter's name; empty when nobody does
    bool m_changed = false;
};

class GnomeDisplayDevice final : public DisplayDevice {
public:
    GnomeDisplayDevice() { m_watch.Open(); }

    const char* BackendName() const override { return "GNOME"; }

    int ChangeDescriptor() override { return m_watch.Descriptor(); }

    // A watch that closed, and one opened again, tell of a change: what happened meanwhile is unknown.
    bool TakeChanges() override {
        KeepWatching();
        const bool changed = m_watch.TakeChanged();
        return std::exchange(m_watchLost, false) || changed;
    }

    std::vector<DisplayOutput> Outputs() override {
        KeepWatching();
        std::vector<DisplayOutput> outputs;
        const BusPtr bus = OpenSessionBus();
        MutterState state;
        if (bus == nullptr || !GetCurrentState(bus.get(), state)) {
            return outputs;
        }
        // The monitors of the primary logical monitor come first, then the others that show something, in
        // mutter's order; a monitor in no logical monitor is off and offers nothing to change.
        for (const bool primary : {true, false}) {
            for (const MutterLogicalMonitor& logical : state.logicalMonitors) {
                if (logical.primary != primary) {
                    continue;
                }
                for (const std::string& connector : logical.connectors) {
                    if (const MutterMonitor* monitor = state.Monitor(connector); monitor != nullptr) {
                        outputs.push_back(ToOutput(*monitor));
                    }
                }
            }
        }
        return outputs;
    }

    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        KeepWatching();
        const auto deadline = Clock::now() + kChangeBudget;
        const BusPtr bus = OpenSessionBus();
        if (bus == nullptr || !Within(bus.get(), deadline) || !ApplyAllowed(bus.get())) {
            return DisplayChangeResult::Failed;
        }
        DisplayChangeResult result = DisplayChangeResult::Failed;
        for (int attempt = 0; attempt < kApplyAttempts; ++attempt) {
            bool stale = false;
            result = ChangeOnce(bus.get(), deadline, output, mode, stale);
            if (!stale) {
                break;
            }
        }
        return result;
    }

private:
    MutterWatch m_watch;
    bool m_watchLost = false;  // the watch closed, or opened again, since the last TakeChanges

    // Takes in what the watch has received, so that the bus's closing is seen and a closed watch is opened
    // again; the changes stay for TakeChanges.
    void KeepWatching() {
        if (!m_watch.IsOpen()) {
            m_watchLost = m_watch.Open() || m_watchLost;
        } else if (!m_watch.Drain()) {
            m_watchLost = true;
        }
    }

    // False when mutter says that no client may apply a configuration (a system policy forbids it). A mutter
    // without the property allows it.
    static bool ApplyAllowed(sd_bus* bus) {
        SdBusError error;
        int allowed = 1;
        if (sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "ApplyMonitorsConfigAllowed", &error.error,
                                        'b', &allowed) < 0) {
            return error.Is(SD_BUS_ERROR_UNKNOWN_PROPERTY) || error.Is(SD_BUS_ERROR_INVALID_ARGS);
        }
        return allowed != 0;
    }

    // One apply built on the state read just before it. `stale` tells that mutter refused it because its
    // serial moved on meanwhile (another client changed the configuration).
    static DisplayChangeResult ChangeOnce(sd_bus* bus, Clock::time_point deadline, const DisplayOutput& output,
                                          const DisplayMode& mode, bool& stale) {
        stale = false;
        // The serial is read fresh for every change: mutter refuses a configuration built on an older one.
        MutterState state;
        if (!Within(bus, deadline) || !GetCurrentState(bus, state)) {
            return DisplayChangeResult::Failed;
        }
        const MutterMonitor* monitor = state.Monitor(output.Id);
        bool shown = false;
        for (const MutterLogicalMonitor& logical : state.logicalMonitors) {
            for (const std::string& connector : logical.connectors) {
                shown = shown || connector == output.Id;
            }
        }
        if (monitor == nullptr || !shown) {
            return DisplayChangeResult::Failed;
        }
        const MutterMode* wanted = nullptr;
        for (const MutterMode& offered : monitor->modes) {
            if (!mode.NativeId.empty() && offered.id == mode.NativeId) {
                wanted = &offered;
            }
        }
        if (wanted == nullptr) {
            return DisplayChangeResult::BadMode;
        }
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "ApplyMonitorsConfig") < 0) {
            return DisplayChangeResult::Failed;
        }
        MessagePtr ownedCall(call);
        if (BuildApply(call, state, output.Id, wanted->id) < 0) {
            return DisplayChangeResult::Failed;
        }
        SdBusError error;
        sd_bus_message* reply = nullptr;
        if (!Within(bus, deadline) || sd_bus_call(bus, call, 0, &error.error, &reply) < 0) {
            // mutter answers InvalidArgs for a mode the monitor does not take, and AccessDenied both for a stale
            // serial and for a change it does not allow; a serial that moved on tells the first.
            if (error.Is(SD_BUS_ERROR_INVALID_ARGS)) {
                return DisplayChangeResult::BadMode;
            }
            MutterState now;
            stale = error.Is(SD_BUS_ERROR_ACCESS_DENIED) && Within(bus, deadline) && GetCurrentState(bus, now) &&
                    now.serial != state.serial;
            return DisplayChangeResult::Failed;
        }
        sd_bus_message_unref(reply);
        return DisplayChangeResult::Successful;
    }
};

// True when the session bus answers and some program owns mutter's display-configuration name.
bool MutterOnTheBus() {
    const BusPtr bus = OpenSessionBus();
    if (bus == nullptr) {
        return false;
    }
    SdBusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error.error, &reply, "s", kService) < 0) {
        return false;
    }
    MessagePtr owned(reply);
    int has = 0;
    return sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
}

}  // namespace

std::unique_ptr<DisplayDevice> OpenGnomeDisplayDevice() {
    if (!MutterOnTheBus()) {
        return nullptr;
    }
    return std::make_unique<GnomeDisplayDevice>();
}
