/*
 * Stands in for GNOME's display configuration service on a private D-Bus daemon, with one monitor
 * that is at either 60 or 144 Hz. The constructor starts the daemon, connects, registers the
 * object and then hands the connection to a thread that serves the calls; the destructor takes
 * these down in reverse. GetCurrentState gives out a serial that ApplyMonitorsConfig must present
 * again. An accepted change or a staged stale one moves the serial on, so a client has to read the
 * state anew before its next apply.
 */
#include "tests/wayland/FakeDisplayConfig.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace vantrel_test {

namespace fs = std::filesystem;

namespace {

constexpr const char kPath[] = "/org/gnome/Mutter/DisplayConfig";
constexpr const char kInterface[] = "org.gnome.Mutter.DisplayConfig";

// sd-bus hands back as `data` the object pointer registered with the vtable, which is how the C
// callbacks reach the instance.
int GetCurrentState(sd_bus_message* call, void* data, sd_bus_error*) {
    return static_cast<FakeDisplayConfig*>(data)->OnGetCurrentState(call);
}

int Apply(sd_bus_message* call, void* data, sd_bus_error* error) {
    return static_cast<FakeDisplayConfig*>(data)->OnApply(call, error);
}

int GetAllowed(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*) {
    // For type "b" sd-bus takes an int from the variable arguments, not a bool.
    return sd_bus_message_append(reply, "b", static_cast<int>(static_cast<FakeDisplayConfig*>(data)->allowed()));
}

// These signatures have to agree with what OnGetCurrentState appends and OnApply reads. The
// unprivileged flag lets ordinary callers use the methods.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCurrentState", "", "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}", GetCurrentState,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ApplyMonitorsConfig", "uua(iiduba(ssa{sv}))a{sv}", "", Apply, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("ApplyMonitorsConfigAllowed", "b", GetAllowed, 0, 0), SD_BUS_VTABLE_END};

// Appends one mode of GetCurrentState's monitor list.
int AppendMode(sd_bus_message* m, const char* id, double rate, bool current) {
    // On an error the struct may be left open, so the caller has to drop the whole message and not
    // append further.
    int r = sd_bus_message_open_container(m, 'r', "siiddada{sv}");
    if (r < 0 || (r = sd_bus_message_append(m, "siidd", id, 1920, 1080, rate, 1.0)) < 0 ||
        (r = sd_bus_message_append(m, "ad", 1, 1.0)) < 0) {
        return r;
    }
    // Only the mode in force carries "is-current"; the other gets an empty dictionary, not a false
    // value.
    if (current) {
        r = sd_bus_message_append(m, "a{sv}", 1, "is-current", "b", 1);
    } else {
        r = sd_bus_message_append(m, "a{sv}", 0);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

}  // namespace

// The object serves calls only if every step succeeds: m_running is set after the last one. An
// early return leaves cleaning up to the destructor, which checks each resource on its own.
FakeDisplayConfig::FakeDisplayConfig(int staleApplies, bool allowed) : m_allowed(allowed), m_staleLeft(staleApplies) {
    char pattern[] = "/tmp/vantrel-fake-mutter.XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    m_dir = pattern;
    const fs::path socket = m_dir / "bus";
    {
        // The inner scope closes the stream, so the whole configuration is on disk before the
        // daemon reads it.
        std::ofstream config(m_dir / "bus.conf");
        config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path="
               << socket.string()
               << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                  "eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n";
    }
    const std::string configArg = "--config-file=" + (m_dir / "bus.conf").string();
    m_daemon = fork();
    if (m_daemon == 0) {
        // With --nofork the daemon stays this direct child, so m_daemon is the process that the
        // destructor signals and reaps.
        execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--nosyslog", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The socket file shows that the daemon has got as far as listening; running out of the 10 s
    // is not reported here but shows when the connection below fails.
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < end) {
        usleep(20'000);
    }
    m_address = "unix:path=" + socket.string();
    // The order matters: address and client mode must be set before the start, and a daemon
    // expects the greeting that client mode sends. The object is added before the name is
    // requested, so no call that comes in under the name finds it missing.
    if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, m_address.c_str()) < 0 ||
        sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0 ||
        sd_bus_add_object_vtable(m_bus, nullptr, kPath, kInterface, kVtable, this) < 0 ||
        sd_bus_request_name(m_bus, kInterface, SD_BUS_NAME_ALLOW_REPLACEMENT | SD_BUS_NAME_QUEUE) < 0) {
        return;
    }
    m_running = true;
    m_loop = std::thread([this] {
        while (!m_stop) {
            const int r = sd_bus_process(m_bus, nullptr);
            if (r < 0) {
                return;
            }
            // sd_bus_process gives a positive number while there is work, so the thread sleeps
            // only when idle, and for at most 50 ms, which bounds how late it sees m_stop.
            if (r == 0) {
                sd_bus_wait(m_bus, 50'000);
            }
        }
    });
}

FakeDisplayConfig::~FakeDisplayConfig() {
    // The thread must be joined before the connection is closed, as it uses m_bus without a lock.
    m_stop = true;
    if (m_loop.joinable()) {
        m_loop.join();
    }
    if (m_bus != nullptr) {
        sd_bus_flush_close_unref(m_bus);
    }
    if (m_daemon > 0) {
        kill(m_daemon, SIGTERM);
        waitpid(m_daemon, nullptr, 0);
    }
    if (!m_dir.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

int FakeDisplayConfig::OnGetCurrentState(sd_bus_message* call) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r < 0) {
        return r;
    }
    sd_bus_message* m = reply;
    // Appends in the order of the signature in kVtable: serial, the monitor with its two modes,
    // the logical monitor showing it, then empty properties. m_at144 marks exactly one of the
    // modes as current. The chain stops at the first error and leaves it in `r`.
    if ((r = sd_bus_message_append(m, "u", m_serial.load())) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0 ||
        (r = sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) < 0 ||
        (r = sd_bus_message_append(m, "(ssss)", "DP-1", "Vendor", "Product", "0001")) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "(siiddada{sv})")) < 0 ||
        (r = AppendMode(m, "1920x1080@60.000", 60.0, !m_at144)) < 0 ||
        (r = AppendMode(m, "1920x1080@144.000", 144.0, m_at144)) < 0 || (r = sd_bus_message_close_container(m)) < 0 ||
        (r = sd_bus_message_append(m, "a{sv}", 0)) < 0 || (r = sd_bus_message_close_container(m)) < 0 ||
        (r = sd_bus_message_close_container(m)) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0 ||
        (r = sd_bus_message_open_container(m, 'r', "iiduba(ssss)a{sv}")) < 0 ||
        (r = sd_bus_message_append(m, "iidub", 0, 0, 1.0, 0u, 1)) < 0 ||
        (r = sd_bus_message_append(m, "a(ssss)", 1, "DP-1", "Vendor", "Product", "0001")) < 0 ||
        (r = sd_bus_message_append(m, "a{sv}", 0)) < 0 || (r = sd_bus_message_close_container(m)) < 0 ||
        (r = sd_bus_message_close_container(m)) < 0 || (r = sd_bus_message_append(m, "a{sv}", 0)) < 0) {
        sd_bus_message_unref(reply);
        return r;
    }
    r = sd_bus_send(nullptr, reply, nullptr);
    // Sending takes its own reference, so the one from creating the reply is given up whether or
    // not the send worked.
    sd_bus_message_unref(reply);
    return r;
}

int FakeDisplayConfig::OnApply(sd_bus_message* call, sd_bus_error* error) {
    // Counts each call that arrives, refused and malformed ones included.
    ++m_applies;
    uint32_t serial = 0;
    uint32_t method = 0;
    int r = sd_bus_message_read(call, "uu", &serial, &method);
    if (r < 0) {
        return r;
    }
    if (!m_allowed) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Monitor configuration via D-Bus is disabled");
    }
    // Stages a change that happens between the client's read and its apply. If the client read
    // serial 5, the serial becomes 6 here and the check below refuses the call; once m_staleLeft
    // is 0, an apply with a freshly read serial passes.
    if (m_staleLeft > 0) {
        --m_staleLeft;
        ++m_serial;
    }
    // This refusal has the same error name as the disabled case above; only the message text tells
    // them apart.
    if (serial != m_serial) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "The requested configuration is based on stale information");
    }
    // The connector and mode of the one logical monitor's one monitor.
    const char* connector = nullptr;
    const char* mode = nullptr;
    // Goes into the first logical monitor and its first monitor only; the strings read belong to
    // `call` and are not kept.
    if ((r = sd_bus_message_enter_container(call, 'a', "(iiduba(ssa{sv}))")) < 0 ||
        (r = sd_bus_message_enter_container(call, 'r', "iiduba(ssa{sv})")) < 0 ||
        (r = sd_bus_message_skip(call, "iidub")) < 0 ||
        (r = sd_bus_message_enter_container(call, 'a', "(ssa{sv})")) < 0 ||
        (r = sd_bus_message_enter_container(call, 'r', "ssa{sv}")) < 0 ||
        (r = sd_bus_message_read(call, "ss", &connector, &mode)) < 0) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "malformed configuration");
    }
    // Any id other than the 144 Hz one counts as 60 Hz.
    m_at144 = std::strcmp(mode, "1920x1080@144.000") == 0;
    ++m_serial;
    // Set only for an accepted apply, so a refused one leaves the earlier value in place.
    m_takenMethod = static_cast<int>(method);
    return sd_bus_reply_method_return(call, "");
}

}  // namespace vantrel_test
