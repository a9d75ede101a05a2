#pragma once

#include <optional>
#include <string>

#include "platform/os/PowerSource.h"

// A power source whose answer the test sets; it counts the questions.
//
//   FakePowerSource power;
//   power.Answer = true;          // on battery; false: mains power; std::nullopt: unknown
//   ... power.Asked == 3
class FakePowerSource : public PowerSource {
public:
    std::optional<bool> Answer = false;
    std::string Reason = "no UPower on the system bus";
    int Descriptor = -1;  // what EventDescriptor gives
    int Asked = 0;

    std::optional<bool> OnBattery() override {
        ++Asked;
        return Answer;
    }
    std::string UnknownReason() const override { return Reason; }
    int EventDescriptor() const override { return Descriptor; }
};
