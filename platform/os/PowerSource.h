#pragma once

#include <memory>
#include <optional>
#include <string>

// Whether the machine runs on battery or on mains power. On Linux the answer is UPower's OnBattery property on
// the system bus; on Windows it is GetSystemPowerStatus's AC line status.
class PowerSource {
public:
    virtual ~PowerSource() = default;

    // Returns true while the machine runs on battery, false on mains power, and nothing while the system does
    // not say (no UPower on the bus, an unknown line status). Never blocks longer than one bounded call to the
    // system. What it returns settles (platform/os/PowerSettle.h): it changes at most once per 2 s and the last
    // state wins, so a change that comes within 2 s of the last one is returned by the first call after those
    // 2 s (the program's once-a-second tick makes that call); any other change of power source is returned by
    // the next call.
    virtual std::optional<bool> OnBattery() = 0;
    // Says why OnBattery gives nothing, in a few words for the log ("no UPower on the system bus").
    virtual std::string UnknownReason() const = 0;
    // A descriptor that turns readable when the system has news of the power source, for the event loop to
    // watch; the next OnBattery call takes the news in. -1 while there is none (the system's answers are then
    // only seen at the next call). It can change with each OnBattery call.
    virtual int EventDescriptor() const { return -1; }
};

// Opens the platform's power source. Nothing is asked of the system before the first OnBattery call.
std::unique_ptr<PowerSource> OpenPowerSource();
