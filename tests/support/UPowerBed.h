#pragma once

#include <sys/types.h>

#include <string>

namespace vantrel_test {

// A real upowerd over a simulated Mains supply and Battery on a private system bus: the fixture
// tests/support/upower-testbed.py, started as a child and driven through its standard input.
//
//   UPowerBed bed;
//   if (!bed.Missing().empty()) VANTREL_SKIP_OR_FAIL(bed.Missing());
//   setenv("DBUS_SYSTEM_BUS_ADDRESS", bed.BusAddress().c_str(), 1);
//   bed.SetOnBattery(true);  // returns once UPower's OnBattery reads true
//
// The fixture stops upowerd and its bus by their process ids when it ends; the destructor ends the fixture
// (and kills it by its process id when it does not end in time). The fixture also dies with the test process.
class UPowerBed {
public:
    // Starts the fixture and waits until UPower answers on its bus; with `withUPower` false, only the bus runs.
    // Throws std::runtime_error when it fails for a reason other than a missing part.
    explicit UPowerBed(bool withUPower = true);
    ~UPowerBed();
    UPowerBed(const UPowerBed&) = delete;
    UPowerBed& operator=(const UPowerBed&) = delete;

    // What the machine lacks for the fixture (with the Debian package); empty when it runs.
    const std::string& Missing() const { return m_missing; }
    // The private system bus, as DBUS_SYSTEM_BUS_ADDRESS takes it.
    const std::string& BusAddress() const { return m_address; }

    // Takes the adapter offline (true) or back online (false) and returns once UPower says so. Throws
    // std::runtime_error when UPower does not follow.
    void SetOnBattery(bool onBattery);
    // Stops upowerd (UPower leaves the bus) or starts it again; returns once the bus says so.
    void StopUPower();
    void StartUPower();
    // Starts upowerd held still from the moment it owns its name, so that it answers nothing until `delayMs`
    // milliseconds later; returns at once.
    void StartUPowerSlow(int delayMs);
    // Ends the bus and upowerd, then starts a new bus at the same address and upowerd on it; returns once
    // UPower answers there.
    void RestartBus();
    // Sends `count` signals of `kind` from a connection of the fixture's own (not UPower's) and returns once
    // the bus has passed them on: "on-battery" (PropertiesChanged saying OnBattery=true on UPower's path),
    // "malformed" (the same with a body of the wrong types), "owner-changed" (NameOwnerChanged giving UPower's
    // name to that connection).
    void Forge(const std::string& kind, int count);

private:
    void Obey(const std::string& command);
    std::string Ask(const std::string& command);
    std::string ReadLine();

    pid_t m_pid = -1;
    int m_in = -1;   // the fixture's standard input
    int m_out = -1;  // its standard output
    std::string m_pending;
    std::string m_missing;
    std::string m_address;
};

}  // namespace vantrel_test
