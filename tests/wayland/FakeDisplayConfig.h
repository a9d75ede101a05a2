#pragma once

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace vantrel_test {

// A stand-in for mutter's org.gnome.Mutter.DisplayConfig on a private bus daemon of its own, for the cases a real
// mutter cannot be made to show on demand: a serial that has gone stale by the time the change arrives, mutter's
// name changing hands. It offers one monitor, DP-1, at 1920x1080 with 60 Hz (in force) and 144 Hz, and records
// what it is asked. Another connection may take its name (it owns it allowing replacement, and waits in
// the queue to have it back) and leave it again.
class FakeDisplayConfig {
public:
    // `staleApplies`: how many ApplyMonitorsConfig calls in a row find the serial moved on (the serial moves on
    // with each, as when another client applied meanwhile); `allowed`: the ApplyMonitorsConfigAllowed property.
    FakeDisplayConfig(int staleApplies, bool allowed);
    ~FakeDisplayConfig();
    FakeDisplayConfig(const FakeDisplayConfig&) = delete;
    FakeDisplayConfig& operator=(const FakeDisplayConfig&) = delete;

    // True when the bus daemon started and the fake owns its name; `address` is the bus to use then.
    bool Running() const { return m_running; }
    const std::string& address() const { return m_address; }

    int applies() const { return m_applies; }
    // The method of the last ApplyMonitorsConfig that was taken (1 temporary, 2 persistent); -1 when none was.
    int takenMethod() const { return m_takenMethod; }

    // Handlers of the bus calls; public for the vtable only.
    int OnGetCurrentState(sd_bus_message* call);
    int OnApply(sd_bus_message* call, sd_bus_error* error);
    bool allowed() const { return m_allowed; }

private:
    std::filesystem::path m_dir;
    pid_t m_daemon = -1;
    std::string m_address;
    sd_bus* m_bus = nullptr;
    std::thread m_loop;
    std::atomic<bool> m_stop{false};
    bool m_running = false;
    const bool m_allowed;
    std::atomic<int> m_staleLeft;
    std::atomic<int> m_applies{0};
    std::atomic<int> m_takenMethod{-1};
    std::atomic<unsigned> m_serial{1};
    bool m_at144 = false;
};

}  // namespace vantrel_test
