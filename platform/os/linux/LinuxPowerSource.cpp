// The power source on Linux: UPower's OnBattery property on the system bus, through sd-bus.
//
// One connection stays open from the first question on. The property is read once, then kept up to date by
// UPower's PropertiesChanged signals and by the bus's word when UPower leaves or comes back; each question only
// handles the messages already waiting, so it never waits on UPower. The event loop watches the connection's
// socket, so a change is taken in as soon as UPower signals it.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/PowerSource.h"

namespace {

constexpr const char kService[] = "org.freedesktop.UPower";
constexpr const char kPath[] = "/org/freedesktop/UPower";
constexpr const char kInterface[] = "org.freedesktop.UPower";
constexpr const char kProperty[] = "OnBattery";
// The bound of the first read and of the bus's greeting.
constexpr uint64_t kCallTimeoutUsec = 1'000'000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct BusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without the C compound literal that macro is
    ~BusError() { sd_bus_error_free(&error); }
};

// Reads the boolean out of a variant holding one; false when the variant holds something else.
bool ReadBoolVariant(sd_bus_message* message, std::optional<bool>& value) {
    if (sd_bus_message_enter_container(message, 'v', "b") <= 0) {
        return sd_bus_message_skip(message, "v") >= 0;
    }
    int flag = 0;
    if (sd_bus_message_read(message, "b", &flag) < 0 || sd_bus_message_exit_container(message) < 0) {
        return false;
    }
    value = flag != 0;
    return true;
}

class UPowerSource : public PowerSource {
public:
    std::optional<bool> OnBattery() override {
        if (!m_opened) {
            m_opened = true;
            Open();
        }
        if (m_bus) {
            int processed = 0;
            while ((processed = sd_bus_process(m_bus.get(), nullptr)) > 0) {
            }
            if (processed < 0) {
                // The system bus itself has gone; nothing more will be heard from it.
                m_bus.reset();
                m_onBattery.reset();
                m_reason = "the system bus has closed";
            }
        }
        return m_onBattery;
    }

    std::string UnknownReason() const override { return m_reason; }

    // The bus connection's socket: UPower's signals and the bus's word arrive on it.
    int EventDescriptor() const override {
        const int fd = m_bus ? sd_bus_get_fd(m_bus.get()) : -1;
        return fd < 0 ? -1 : fd;
    }

private:
    void Open() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            m_reason = "no system bus";
            return;
        }
        BusPtr owned(bus);
        if (sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec) < 0 || !WaitReady(bus)) {
            m_reason = "no system bus";
            return;
        }
        // UPower's own signals, and the bus's word when its name changes hands.
        if (sd_bus_add_match(bus, nullptr,
                             "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                             "path='/org/freedesktop/UPower',arg0='org.freedesktop.UPower'",
                             &UPowerSource::OnPropertiesChanged, this) < 0 ||
            sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.freedesktop.UPower'",
                             &UPowerSource::OnNameOwnerChanged, this) < 0) {
            m_reason = "the system bus refused to pass UPower's signals";
            return;
        }
        m_bus = std::move(owned);
        m_reason = "no UPower on the system bus";
        BusError error;
        int flag = 0;
        if (sd_bus_get_property_trivial(bus, kService, kPath, kInterface, kProperty, &error.error, 'b', &flag) >= 0) {
            m_onBattery = flag != 0;
        }
    }

    // NOTE: sd-bus would wait for the bus's greeting as long as its own authentication timeout (90 s).
    static bool WaitReady(sd_bus* bus) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kCallTimeoutUsec);
        while (sd_bus_is_ready(bus) <= 0) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) {
                return false;
            }
            if (processed > 0) {
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || sd_bus_wait(bus, static_cast<uint64_t>(left.count())) < 0) {
                return false;
            }
        }
        return true;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated): OnBattery's new value, when it is there.
    static int OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& source = *static_cast<UPowerSource*>(self);
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, kInterface) != 0 ||
            sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
            return 0;
        }
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) {
                return 0;
            }
            if (std::strcmp(name, kProperty) == 0) {
                if (!ReadBoolVariant(message, source.m_onBattery)) {
                    return 0;
                }
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return 0;
            }
            if (sd_bus_message_exit_container(message) < 0) {
                return 0;
            }
        }
        return 0;
    }

    // NameOwnerChanged(s name, s old owner, s new owner): UPower has left, or has come (back) and is asked anew.
    static int OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& source = *static_cast<UPowerSource*>(self);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
            return 0;
        }
        source.m_onBattery.reset();
        if (newOwner[0] != '\0') {
            sd_bus_call_method_async(source.m_bus.get(), nullptr, kService, kPath, "org.freedesktop.DBus.Properties",
                                     "Get", &UPowerSource::OnGetReply, self, "ss", kInterface, kProperty);
        }
        return 0;
    }

    static int OnGetReply(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto& source = *static_cast<UPowerSource*>(self);
        if (sd_bus_message_is_method_error(reply, nullptr) == 0) {
            ReadBoolVariant(reply, source.m_onBattery);
        }
        return 0;
    }

    bool m_opened = false;
    BusPtr m_bus;
    std::optional<bool> m_onBattery;
    std::string m_reason = "no UPower on the system bus";
};

}  // namespace

std::unique_ptr<PowerSource> OpenPowerSource() {
    return std::make_unique<UPowerSource>();
}
