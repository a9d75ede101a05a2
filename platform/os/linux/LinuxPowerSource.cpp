// The power source on Linux: UPower's OnBattery property on the system bus, through sd-bus.
//
// One connection stays open from the first question on. Only the current owner of UPower's name is listened
// to: its unique name is asked of the bus and followed through the bus's NameOwnerChanged, the bus passes on
// PropertiesChanged only from that name's owner (sender= in the match rule), and every signal and reply is
// checked against that unique name again, so another program on the bus cannot drive the power source. The
// property is read when UPower's name gets an owner, and again with a back-off after a read that failed (a
// UPower that is slow to start, or stalled); a connection the bus has closed (the bus restarted) is opened
// again with a back-off. Each question only handles the messages already waiting, so it never waits on
// UPower, except for the first connection's bounded greeting and read. The event loop watches the
// connection's socket, so a change is taken in as soon as UPower signals it; what OnBattery reports settles
// as PowerSettle says.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/PowerSettle.h"
#include "platform/os/PowerSource.h"
#include "platform/os/linux/SdBus.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char kService[] = "org.freedesktop.UPower";
constexpr const char kPath[] = "/org/freedesktop/UPower";
constexpr const char kInterface[] = "org.freedesktop.UPower";
constexpr const char kProperty[] = "OnBattery";
constexpr const char kBusName[] = "org.freedesktop.DBus";
// The bound of the bus's greeting and of the first connection's calls, which the first question waits for.
constexpr uint64_t kCallTimeoutUsec = 1'000'000;
// The bound of a read made later, which nobody waits for: a slow UPower still answers it.
constexpr uint64_t kLaterReadTimeoutUsec = 5'000'000;
// The back-off after a failed read, and after a connection that failed or was closed: doubled each time.
constexpr std::chrono::milliseconds kFirstBackOff = 1s;
constexpr std::chrono::milliseconds kReadBackOffLimit = 4s;
constexpr std::chrono::milliseconds kReopenBackOffLimit = 16s;

constexpr const char kNoUPower[] = "no UPower on the system bus";
constexpr const char kNoAnswer[] = "UPower does not answer";
constexpr const char kNoBus[] = "no system bus";
constexpr const char kBusClosed[] = "the system bus has closed";

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Reads the boolean out of a variant holding one; false when the variant holds something else.
bool ReadBoolVariant(sd_bus_message* message, std::optional<bool>& value) {
    if (sd_bus_message_enter_container(message, 'v', "b") <= 0) {
        return false;
    }
    int flag = 0;
    if (sd_bus_message_read(message, "b", &flag) < 0 || sd_bus_message_exit_container(message) < 0) {
        return false;
    }
    value = flag != 0;
    return true;
}

// True when `message` comes from the unique name `owner`.
bool SentBy(sd_bus_message* message, const std::string& owner) {
    const char* sender = sd_bus_message_get_sender(message);
    return !owner.empty() && sender != nullptr && owner == sender;
}

std::chrono::milliseconds Doubled(std::chrono::milliseconds backOff, std::chrono::milliseconds limit) {
    return std::min(backOff * 2, limit);
}

class UPowerSource : public PowerSource {
public:
    std::optional<bool> OnBattery() override {
        const auto now = Clock::now();
        if (!m_bus && now >= m_reopenAt) {
            Open(now);
        }
        if (m_bus) {
            int processed = 0;
            while ((processed = sd_bus_process(m_bus.get(), nullptr)) > 0) {
            }
            if (processed < 0) {
                // The bus itself has gone (it was restarted, or ended); it is opened again after a while.
                Close(now, kBusClosed);
            }
        }
        if (m_bus && !m_owner.empty() && !m_onBattery && !m_reading && now >= m_readAt) {
            StartRead(kLaterReadTimeoutUsec);
        }
        return m_settle.Report(m_onBattery, now);
    }

    std::string UnknownReason() const override { return m_reason; }

    // The bus connection's socket: UPower's signals and the bus's word arrive on it.
    int EventDescriptor() const override {
        const int fd = m_bus ? sd_bus_get_fd(m_bus.get()) : -1;
        return fd < 0 ? -1 : fd;
    }

private:
    void Open(Clock::time_point now) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            Close(now, kNoBus);
            return;
        }
        m_bus.reset(bus);
        if (sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec) < 0 || !WaitBusReady(bus, kCallTimeoutUsec)) {
            Close(now, kNoBus);
            return;
        }
        // PropertiesChanged only from the owner of UPower's name (the bus filters on it), and the bus's own
        // word when that name changes hands.
        if (sd_bus_add_match(
                bus, nullptr,
                "type='signal',sender='org.freedesktop.UPower',interface='org.freedesktop.DBus.Properties',"
                "member='PropertiesChanged',path='/org/freedesktop/UPower',arg0='org.freedesktop.UPower'",
                &UPowerSource::OnPropertiesChanged, this) < 0 ||
            sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.freedesktop.UPower'",
                             &UPowerSource::OnNameOwnerChanged, this) < 0) {
            Close(now, "the system bus refused to pass UPower's signals");
            return;
        }
        // Who owns UPower's name now; later changes come as NameOwnerChanged.
        SdBusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", &error.error, &reply,
                               "s", kService) < 0) {
            if (!error.Is("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                Close(now, kNoBus);
                return;
            }
        } else {
            MessagePtr owned(reply);
            const char* owner = nullptr;
            if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) {
                m_owner = owner;
            }
        }
        m_reopenBackOff = kFirstBackOff;
        m_reason = kNoUPower;
        if (!m_owner.empty()) {
            ReadNow();
        }
    }

    // Lets the connection go; it is opened again after the back-off.
    void Close(Clock::time_point now, const char* reason) {
        m_readSlot.reset();
        m_bus.reset();
        m_owner.clear();
        m_onBattery.reset();
        m_reading = false;
        m_reason = reason;
        m_reopenAt = now + m_reopenBackOff;
        m_reopenBackOff = Doubled(m_reopenBackOff, kReopenBackOffLimit);
    }

    // The first connection's read, which the first question waits for (bounded).
    void ReadNow() {
        SdBusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(m_bus.get(), m_owner.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get",
                               &error.error, &reply, "ss", kInterface, kProperty) >= 0) {
            MessagePtr owned(reply);
            if (TakeReply(reply)) {
                return;
            }
        }
        ReadFailed(Clock::now());
    }

    // A read nobody waits for; its answer is taken in by a later question.
    void StartRead(uint64_t timeoutUsec) {
        m_readSlot.reset();
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(m_bus.get(), &call, m_owner.c_str(), kPath,
                                           "org.freedesktop.DBus.Properties", "Get") < 0) {
            ReadFailed(Clock::now());
            return;
        }
        MessagePtr owned(call);
        sd_bus_slot* slot = nullptr;
        if (sd_bus_message_append(call, "ss", kInterface, kProperty) < 0 ||
            sd_bus_call_async(m_bus.get(), &slot, call, &UPowerSource::OnGetReply, this, timeoutUsec) < 0) {
            ReadFailed(Clock::now());
            return;
        }
        m_readSlot.reset(slot);
        m_reading = true;
    }

    // Takes OnBattery out of a reply from the owner; false for an error or anything else.
    bool TakeReply(sd_bus_message* reply) {
        if (sd_bus_message_is_method_error(reply, nullptr) != 0 || !SentBy(reply, m_owner) ||
            !ReadBoolVariant(reply, m_onBattery)) {
            return false;
        }
        m_readBackOff = kFirstBackOff;
        return true;
    }

    void ReadFailed(Clock::time_point now) {
        m_reason = kNoAnswer;
        m_readAt = now + m_readBackOff;
        m_readBackOff = Doubled(m_readBackOff, kReadBackOffLimit);
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated) from the owner: OnBattery's new value, when
    // it is there. Anything else is dropped at the first field that does not fit.
    static int OnPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& source = *static_cast<UPowerSource*>(self);
        const char* interface = nullptr;
        if (!SentBy(message, source.m_owner) || sd_bus_message_read(message, "s", &interface) < 0 ||
            std::strcmp(interface, kInterface) != 0 || sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) {
            return 0;
        }
        std::optional<bool> value;
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) {
                return 0;
            }
            if (std::strcmp(name, kProperty) == 0) {
                if (!ReadBoolVariant(message, value)) {
                    return 0;
                }
            } else if (sd_bus_message_skip(message, "v") < 0) {
                return 0;
            }
            if (sd_bus_message_exit_container(message) < 0) {
                return 0;
            }
        }
        if (value) {
            source.m_onBattery = value;
        }
        return 0;
    }

    // NameOwnerChanged(s name, s old owner, s new owner) from the bus: UPower has left, or has come (back) and
    // is asked anew.
    static int OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& source = *static_cast<UPowerSource*>(self);
        const std::optional<std::string> newOwner = NewOwnerOf(message, kService);
        if (!newOwner) {
            return 0;
        }
        source.m_readSlot.reset();
        source.m_reading = false;
        source.m_onBattery.reset();
        source.m_owner = *newOwner;
        source.m_readBackOff = kFirstBackOff;
        source.m_reason = kNoUPower;
        if (!source.m_owner.empty()) {
            source.StartRead(kLaterReadTimeoutUsec);
        }
        return 0;
    }

    static int OnGetReply(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto& source = *static_cast<UPowerSource*>(self);
        // NOTE: the slot stays ours until the next read replaces it; sd-bus has already let go of the call.
        source.m_reading = false;
        if (!source.TakeReply(reply)) {
            source.ReadFailed(Clock::now());
        }
        return 0;
    }

    BusPtr m_bus;
    SlotPtr m_readSlot;  // the read under way (declared after the bus: it goes first)
    bool m_reading = false;
    std::string m_owner;  // the unique name that owns UPower's name; empty when nobody does
    std::optional<bool> m_onBattery;
    std::string m_reason = kNoUPower;
    Clock::time_point m_readAt{};
    std::chrono::milliseconds m_readBackOff = kFirstBackOff;
    Clock::time_point m_reopenAt{};
    std::chrono::milliseconds m_reopenBackOff = kFirstBackOff;
    PowerSettle m_settle;
};

}  // namespace

std::unique_ptr<PowerSource> OpenPowerSource() {
    return std::make_unique<UPowerSource>();
}
