#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/TempDir.h"

struct sd_bus;

namespace vantrel_test {

// A stand-in for logind on a private system bus: a dbus-daemon of the test's own, a connection that owns
// org.freedesktop.login1 and sends logind's PrepareForSleep signal, and a second connection that does not own
// it, for forged signals.
//
//   LogindBed bed;
//   if (!bed.Missing().empty()) VANTREL_SKIP_OR_FAIL(bed.Missing());
//   setenv("DBUS_SYSTEM_BUS_ADDRESS", bed.BusAddress().c_str(), 1);
//   bed.PrepareForSleep(false);  // returns once the bus has passed the signal on
//
// The bus is stopped by its process id when the bed ends; it also dies with the test process.
class LogindBed {
public:
    // Which connection sends: the owner of logind's name, or the other one.
    enum class From { Logind, Other };

    // Starts the bus and takes logind's name. Throws std::runtime_error when that fails for a reason other than
    // a missing part.
    LogindBed();
    ~LogindBed();
    LogindBed(const LogindBed&) = delete;
    LogindBed& operator=(const LogindBed&) = delete;

    // What the machine lacks for the bed (with the Debian package); empty when it runs.
    const std::string& Missing() const { return m_missing; }
    // The private system bus, as DBUS_SYSTEM_BUS_ADDRESS takes it.
    const std::string& BusAddress() const { return m_address; }

    // Sends PrepareForSleep(start) on logind's path and interface from `from`; returns once the bus has passed
    // it on to everyone it matches.
    void PrepareForSleep(bool start, From from = From::Logind);
    // The same signal from logind's name's owner with a body of the wrong type (a string).
    void SendMalformed();
    // logind's name leaves its owner and goes to the other connection, as when logind starts again; returns once
    // the bus has told everyone.
    void HandOver();

private:
    sd_bus* Connect();
    sd_bus* Of(From from) const { return from == From::Logind ? m_logind : m_other; }
    // A call answered by the bus itself: the bus has handled everything `bus` sent before it.
    void RoundTrip(sd_bus* bus);

    std::unique_ptr<TempDir> m_dir;
    pid_t m_pid = -1;
    sd_bus* m_logind = nullptr;
    sd_bus* m_other = nullptr;
    std::string m_missing;
    std::string m_address;
};

}  // namespace vantrel_test
