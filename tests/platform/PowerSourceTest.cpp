// The Linux power source against a real upowerd over a simulated Mains supply and Battery, on a private
// system bus; signals forged by another connection on that bus; a UPower that comes late, answers late or
// whose bus restarts. And the settle time on its own.
#include "platform/os/PowerSource.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/PowerSettle.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/UPowerBed.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel_test::UPowerBed;

// The bound of every wait for the power source: far beyond the settle time and the back-offs, so only a fault
// reaches it.
constexpr auto kPatience = 30000ms;

// True when `fd` turns readable within `limit`.
bool Readable(int fd, std::chrono::milliseconds limit) {
    pollfd wait{fd, POLLIN, 0};
    return fd >= 0 && poll(&wait, 1, static_cast<int>(limit.count())) == 1;
}

// Asks `source` until it answers `expected` or `limit` has passed; true when it answered.
bool Answers(PowerSource& source, std::optional<bool> expected, std::chrono::milliseconds limit = kPatience) {
    const auto end = Clock::now() + limit;
    while (Clock::now() <= end) {
        if (source.OnBattery() == expected) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string Show(std::optional<bool> value) {
    return !value ? "unknown" : *value ? "battery" : "mains";
}

TEST(PowerSettle, ReportsAChangeAtMostOncePerSettleTimeAndTheLastStateWins) {
    struct Step {
        int atMs;
        std::optional<bool> latest;
        std::optional<bool> reported;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the first answer at once", {{0, std::nullopt, std::nullopt}, {5, false, false}}},
        {"a change after a quiet spell at once", {{0, false, false}, {2000, true, true}, {4500, false, false}}},
        {"a flapping charger: one change, then the last state after the settle time",
         {{0, false, false},
          {3000, true, true},
          {3300, false, true},
          {3600, true, true},
          {3900, false, true},
          {4999, false, true},
          {5000, false, false},
          {5100, true, false},
          {7000, true, true}}},
        {"there and back within the settle time reports nothing",
         {{0, false, false}, {10000, true, true}, {10500, false, true}, {11000, true, true}, {13000, true, true}}},
        {"UPower leaving settles like any change", {{0, true, true}, {500, std::nullopt, true}, {2000, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PowerSettle settle;
        const auto start = Clock::now();
        for (const Step& step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.atMs) + " ms");
            EXPECT_EQ(Show(settle.Report(step.latest, start + std::chrono::milliseconds(step.atMs))),
                      Show(step.reported));
        }
    }
}

class PowerSourceTest : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    // Points the system bus at `bed`'s; the test is skipped or failed when the bed cannot run.
    void UseBed(const UPowerBed& bed) {
        if (!bed.Missing().empty()) {
            VANTREL_SKIP_OR_FAIL("the simulated power supply needs " + bed.Missing());
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bed.BusAddress().c_str(), 1);
    }
};

#define USE_BED(bed)                      \
    ASSERT_NO_FATAL_FAILURE(UseBed(bed)); \
    if (IsSkipped()) {                    \
        return;                           \
    }

TEST_F(PowerSourceTest, OnBatteryFollowsTheAdapter) {
    UPowerBed bed;
    USE_BED(bed);
    const auto source = OpenPowerSource();
    EXPECT_EQ(source->EventDescriptor(), -1) << "nothing is opened before the first question";
    EXPECT_EQ(source->OnBattery(), std::optional<bool>(false));
    const int descriptor = source->EventDescriptor();
    for (const bool onBattery : {true, false, true, false}) {
        SCOPED_TRACE(onBattery ? "adapter off" : "adapter on");
        bed.SetOnBattery(onBattery);
        // The event loop hears of the change through the descriptor, then a question takes it in (once the
        // settle time since the last change is over).
        EXPECT_TRUE(Readable(descriptor, kPatience)) << "no news on the descriptor";
        ASSERT_TRUE(Answers(*source, onBattery)) << "the change was not seen";
    }
}

// A charger that flaps while the source is asked all along: what it reports changes at most once per settle
// time, and ends at the adapter's last state.
TEST_F(PowerSourceTest, AFlappingChargerIsReportedAtMostOncePerSettleTime) {
    UPowerBed bed;
    USE_BED(bed);
    const auto source = OpenPowerSource();
    ASSERT_EQ(source->OnBattery(), std::optional<bool>(false));

    struct Change {
        Clock::time_point askedAt;     // before the question that reported it
        Clock::time_point answeredAt;  // after it
        std::optional<bool> value;
    };
    std::vector<Change> changes;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        std::optional<bool> last = false;
        while (!stop) {
            const auto asked = Clock::now();
            const auto value = source->OnBattery();
            if (value != last) {
                const std::lock_guard<std::mutex> hold(lock);
                changes.push_back({asked, Clock::now(), value});
                last = value;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    // Half a second apart: upowerd itself folds flips that come closer into one signal.
    for (const bool onBattery : {true, false, true, false, true}) {
        bed.SetOnBattery(onBattery);
        std::this_thread::sleep_for(500ms);
    }
    // The last state comes through, and nothing follows it within twice the settle time.
    const auto settled = [&] {
        const std::lock_guard<std::mutex> hold(lock);
        return !changes.empty() && changes.back().value == true &&
               Clock::now() - changes.back().answeredAt > 2 * PowerSettle::kSettleTime;
    };
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end && !settled()) {
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    asker.join();

    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(Show(changes.back().value), "battery") << "the last state did not win";
    for (std::size_t i = 1; i < changes.size(); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        EXPECT_GE(changes[i].answeredAt - changes[i - 1].askedAt, PowerSettle::kSettleTime)
            << "two changes within the settle time";
    }
}

TEST_F(PowerSourceTest, UPowerLeavingMakesItUnknownAndItsReturnKnownAgain) {
    UPowerBed bed;
    USE_BED(bed);
    const auto source = OpenPowerSource();
    bed.SetOnBattery(true);
    ASSERT_TRUE(Answers(*source, true));

    bed.StopUPower();
    EXPECT_TRUE(Answers(*source, std::nullopt)) << "a value from a UPower that has gone stayed";
    EXPECT_EQ(source->UnknownReason(), "no UPower on the system bus");

    // A new upowerd reads the adapter afresh: still offline.
    bed.StartUPower();
    EXPECT_TRUE(Answers(*source, true)) << "the returned UPower was not asked";
}

TEST_F(PowerSourceTest, NoUPowerOrNoBusGivesNothingWithTheReason) {
    UPowerBed busOnly(false);
    USE_BED(busOnly);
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

// Signals sent by another connection on the bus, which does not own UPower's name, change nothing and do not
// even wake the event loop: the bus does not pass them on.
TEST_F(PowerSourceTest, ForgedSignalsFromAnotherConnectionChangeNothing) {
    UPowerBed bed;
    USE_BED(bed);
    const auto source = OpenPowerSource();
    ASSERT_EQ(source->OnBattery(), std::optional<bool>(false));
    const struct {
        const char* what;
        const char* kind;
        int count;
    } cases[] = {
        {"OnBattery=true on UPower's path", "on-battery", 1},
        {"a flood of them", "on-battery", 20000},
        {"a flood of malformed ones", "malformed", 20000},
        {"UPower's name claimed, then OnBattery=true", "owner-changed", 1},
        {"after the claim", "on-battery", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int descriptor = source->EventDescriptor();
        ASSERT_GE(descriptor, 0);
        bed.Forge(c.kind, c.count);
        // The bus has passed on all it would pass on before Forge returns.
        EXPECT_FALSE(Readable(descriptor, 200ms)) << "a forged signal reached the power source";
        EXPECT_EQ(Show(source->OnBattery()), "mains");
    }
    // UPower itself is still heard.
    bed.SetOnBattery(true);
    EXPECT_TRUE(Answers(*source, true));
}

// After UPower restarts under a new unique name, the new owner is heard and others still are not.
TEST_F(PowerSourceTest, SenderIsFollowedToUPowersNewOwner) {
    UPowerBed bed;
    USE_BED(bed);
    const auto source = OpenPowerSource();
    ASSERT_EQ(source->OnBattery(), std::optional<bool>(false));
    bed.StopUPower();
    bed.StartUPower();
    ASSERT_TRUE(Answers(*source, false));
    bed.Forge("on-battery", 1);
    EXPECT_EQ(Show(source->OnBattery()), "mains");
    bed.SetOnBattery(true);
    EXPECT_TRUE(Answers(*source, true)) << "the new owner was not heard";
}

// A UPower that is not there yet, or owns its name but answers nothing for 10 s, when the first question comes:
// the power source reads again when the name gets an owner and after a failed read, and follows once UPower
// answers.
TEST_F(PowerSourceTest, ALateUPowerIsReadOnceItAnswers) {
    const struct {
        const char* what;
        bool startsBeforeTheQuestion;
        int slowMs;  // 0: UPower answers at once
        const char* reasonMeanwhile;
    } cases[] = {
        {"UPower starts after the first question", false, 0, "no UPower on the system bus"},
        {"UPower answers 10 s late, started before the first question", true, 10000, "UPower does not answer"},
        {"UPower answers 10 s late, started after the first question", false, 10000, "no UPower on the system bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UPowerBed bed(false);
        USE_BED(bed);
        const auto start = [&] { c.slowMs > 0 ? bed.StartUPowerSlow(c.slowMs) : bed.StartUPower(); };
        if (c.startsBeforeTheQuestion) {
            start();
        }
        const auto source = OpenPowerSource();
        EXPECT_EQ(source->OnBattery(), std::nullopt);
        EXPECT_EQ(source->UnknownReason(), c.reasonMeanwhile);
        if (!c.startsBeforeTheQuestion) {
            start();
        }
        EXPECT_TRUE(Answers(*source, false)) << "UPower's answer was never taken";
        bed.SetOnBattery(true);
        EXPECT_TRUE(Answers(*source, true)) << "UPower's signals were not followed afterwards";
    }
}

// The system bus restarts (and UPower with it): the connection is opened again and the power source follows
// the new UPower.
TEST_F(PowerSourceTest, ARestartedBusIsOpenedAgain) {
    UPowerBed bed;
    USE_BED(bed);
    const auto source = OpenPowerSource();
    ASSERT_EQ(source->OnBattery(), std::optional<bool>(false));
    bed.RestartBus();
    // Only a new connection hears the new UPower. (A short outage may go unreported: it is shorter than the
    // settle time.)
    bed.SetOnBattery(true);
    EXPECT_TRUE(Answers(*source, true)) << "the bus was not opened again";
    EXPECT_GE(source->EventDescriptor(), 0);
}

}  // namespace
