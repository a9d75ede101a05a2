// The resume watch on Linux: logind's PrepareForSleep signal on the system bus, through sd-bus.
//
// logind sends PrepareForSleep(true) before the machine sleeps and PrepareForSleep(false) once it is awake
// again; the second one is the resume. Only the current owner of logind's name is listened to: its unique name
// is asked of the bus once and then followed through the bus's NameOwnerChanged, the bus passes on
// PrepareForSleep only from that name's owner (sender= in the match rule), and each signal's sender is checked
// against that unique name again, so another program on the bus cannot fake a resume. The connection sits in
// one epoll descriptor of its own, which is what the event loop watches and stays the same while the watch
// lives; a bus that closes (it was restarted) is taken out of it, and the watch then stays quiet.

#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/os/ResumeWatch.h"
#include "platform/os/linux/SdBus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kService[] = "org.freedesktop.login1";
constexpr const char kBusName[] = "org.freedesktop.DBus";
// The bound of the bus's greeting and of the calls made while the watch opens.
constexpr uint64_t kCallTimeoutUsec = 1'000'000;

struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

class LogindResumeWatch final : public ResumeWatch {
public:
    LogindResumeWatch() {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll >= 0 && !Open()) {
            m_bus.reset();
            close(m_epoll);
            m_epoll = -1;
        }
    }

    ~LogindResumeWatch() override {
        m_bus.reset();
        if (m_epoll >= 0) {
            close(m_epoll);
        }
    }

    LogindResumeWatch(const LogindResumeWatch&) = delete;
    LogindResumeWatch& operator=(const LogindResumeWatch&) = delete;

    int EventDescriptor() const override { return m_epoll; }

    bool TakeResumed() override {
        Process();
        return std::exchange(m_resumed, false);
    }

private:
    // Connects, subscribes and asks who owns logind's name; false when any of it fails.
    bool Open() {
        sd_bus* bus = nullptr;
        if (sd_bus_open_system(&bus) < 0) {
            return false;
        }
        m_bus.reset(bus);
        if (sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec) < 0 || !WaitBusReady(bus, kCallTimeoutUsec)) {
            return false;
        }
        if (sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
                             "member='PrepareForSleep',path='/org/freedesktop/login1'",
                             &LogindResumeWatch::OnPrepareForSleep, this) < 0 ||
            sd_bus_add_match(bus, nullptr,
                             "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.freedesktop.login1'",
                             &LogindResumeWatch::OnNameOwnerChanged, this) < 0) {
            return false;
        }
        SdBusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner", &error.error, &reply,
                               "s", kService) >= 0) {
            const MessagePtr owned(reply);
            const char* owner = nullptr;
            if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) {
                m_owner = owner;
            }
        } else if (!error.Is("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            return false;
        }
        const int fd = sd_bus_get_fd(bus);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (fd < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) < 0) {
            return false;
        }
        // Signals that came while the calls above were waiting sit in sd-bus's queue, not on the socket.
        Process();
        return true;
    }

    // Handles every message that is waiting; a bus that has closed is let go.
    void Process() {
        if (!m_bus) {
            return;
        }
        int processed = 0;
        while ((processed = sd_bus_process(m_bus.get(), nullptr)) > 0) {
        }
        if (processed < 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, sd_bus_get_fd(m_bus.get()), nullptr);
            m_bus.reset();
            m_owner.clear();
        }
    }

    // PrepareForSleep(b start) from the owner: false is the resume. Anything else is dropped unread.
    static int OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& watch = *static_cast<LogindResumeWatch*>(self);
        const char* sender = sd_bus_message_get_sender(message);
        if (watch.m_owner.empty() || sender == nullptr || watch.m_owner != sender ||
            sd_bus_message_has_signature(message, "b") == 0) {
            return 0;
        }
        int start = 0;
        if (sd_bus_message_read(message, "b", &start) >= 0 && start == 0) {
            watch.m_resumed = true;
        }
        return 0;
    }

    // NameOwnerChanged(s name, s old owner, s new owner) from the bus: logind has left, or has come (back).
    static int OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error*) {
        auto& watch = *static_cast<LogindResumeWatch*>(self);
        const std::optional<std::string> newOwner = NewOwnerOf(message, kService);
        if (!newOwner) {
            return 0;
        }
        watch.m_owner = *newOwner;
        return 0;
    }

    int m_epoll = -1;
    BusPtr m_bus;
    std::string m_owner;  // the unique name that owns logind's name; empty when nobody does
    bool m_resumed = false;
};

}  // namespace

std::unique_ptr<ResumeWatch> OpenResumeWatch() {
    return std::make_unique<LogindResumeWatch>();
}
