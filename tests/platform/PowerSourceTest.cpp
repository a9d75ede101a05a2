// The Linux power source against a real upowerd over a simulated Mains supply and Battery, on a private
// system bus.
#include "platform/os/PowerSource.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/UPowerBed.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel_test::UPowerBed;

// True when `fd` turns readable within `limit`.
bool Readable(int fd, std::chrono::milliseconds limit) {
    pollfd wait{fd, POLLIN, 0};
    return fd >= 0 && poll(&wait, 1, static_cast<int>(limit.count())) == 1;
}

// Asks `source` until it answers `expected` or `limit` has passed; returns how long that took, or nothing.
std::optional<std::chrono::milliseconds> TimeUntil(PowerSource& source, std::optional<bool> expected,
                                                   std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start <= limit) {
        if (source.OnBattery() == expected) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

class PowerSourceTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    // Points the system bus at `bed`'s; false (with the test skipped or failed) when the bed cannot run.
    void UseBed(const UPowerBed& bed) {
        if (!bed.Missing().empty()) {
            VANTREL_SKIP_OR_FAIL("the simulated power supply needs " + bed.Missing());
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bed.BusAddress().c_str(), 1);
    }
};

TEST_F(PowerSourceTest, OnBatteryFollowsTheAdapterWithinASecond) {
    UPowerBed bed;
    ASSERT_NO_FATAL_FAILURE(UseBed(bed));
    if (IsSkipped()) {
        return;
    }
    const auto source = OpenPowerSource();
    EXPECT_EQ(source->EventDescriptor(), -1) << "nothing is opened before the first question";
    EXPECT_EQ(source->OnBattery(), std::optional<bool>(false));
    const int descriptor = source->EventDescriptor();
    for (const bool onBattery : {true, false, true, false}) {
        SCOPED_TRACE(onBattery ? "adapter off" : "adapter on");
        bed.SetOnBattery(onBattery);
        // The event loop hears of the change through the descriptor, then the next question takes it in.
        EXPECT_TRUE(Readable(descriptor, 1000ms)) << "no news on the descriptor";
        const auto took = TimeUntil(*source, onBattery, 1000ms);
        ASSERT_TRUE(took) << "the change was not seen within a second";
        std::printf("seen after %lld ms\n", static_cast<long long>(took->count()));
    }
}

TEST_F(PowerSourceTest, UPowerLeavingMakesItUnknownAndItsReturnKnownAgain) {
    UPowerBed bed;
    ASSERT_NO_FATAL_FAILURE(UseBed(bed));
    if (IsSkipped()) {
        return;
    }
    const auto source = OpenPowerSource();
    bed.SetOnBattery(true);
    ASSERT_TRUE(TimeUntil(*source, true, 1000ms));

    bed.StopUPower();
    EXPECT_TRUE(TimeUntil(*source, std::nullopt, 1000ms)) << "a value from a UPower that has gone stayed";
    EXPECT_EQ(source->UnknownReason(), "no UPower on the system bus");

    // A new upowerd reads the adapter afresh: still offline.
    bed.StartUPower();
    EXPECT_TRUE(TimeUntil(*source, true, 2000ms)) << "the returned UPower was not asked";
}

TEST_F(PowerSourceTest, NoUPowerOrNoBusGivesNothingWithTheReason) {
    UPowerBed busOnly(false);
    ASSERT_NO_FATAL_FAILURE(UseBed(busOnly));
    if (IsSkipped()) {
        return;
    }
    vantrel_test::TempDir dir;
    const struct {
        const char* what;
        std::string address;
        const char* reason;
    } cases[] = {
        {"a bus without UPower", busOnly.BusAddress(), "no UPower on the system bus"},
        {"no bus at that address", "unix:path=" + (dir.Path() / "no-bus").string(), "no system bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
        const auto source = OpenPowerSource();
        const auto start = Clock::now();
        EXPECT_EQ(source->OnBattery(), std::nullopt);
        EXPECT_LT(Clock::now() - start, 1500ms) << "the first question is bounded";
        EXPECT_EQ(source->OnBattery(), std::nullopt);
        EXPECT_EQ(source->UnknownReason(), c.reason);
    }
}

}  // namespace
