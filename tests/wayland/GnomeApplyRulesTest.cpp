// When the GNOME backend's change is refused before it is made: a system policy that forbids changes over D-Bus
// (a private mutter with such a policy), and a serial that has gone stale by the time the change arrives (a
// stand-in for mutter on a bus of its own, as no real mutter can be made to race on demand).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/FakeDisplayConfig.h"
#include "tests/wayland/MutterOracle.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(GnomeApplyRulesTest, SystemPolicyAgainstChangesGivesFailedAndChangesNothing) {
    vantrel_test::TempDir dir;
    vantrel_test::WriteFileBytes(
        dir.Path() / "monitors.xml",
        "<monitors version=\"2\">\n  <policy>\n    <dbus>no</dbus>\n  </policy>\n</monitors>\n");
    setenv("VANTREL_MUTTER_SYSTEM_CONFIG", (dir.Path() / "monitors.xml").c_str(), 1);
    vantrel_test::PrivateCompositor mutter("mutter");
    unsetenv("VANTREL_MUTTER_SYSTEM_CONFIG");
    if (!mutter.Running()) {
        VANTREL_SKIP_OR_FAIL("a private mutter did not start (scripts/compositor mutter start)");
    }
    vantrel_test::UseSession(mutter.vars());
    ASSERT_NE(vantrel_test::CommandOutput("gdbus introspect --session -d org.gnome.Mutter.DisplayConfig -o "
                                          "/org/gnome/Mutter/DisplayConfig -p")
                  .value_or("")
                  .find("ApplyMonitorsConfigAllowed = false"),
              std::string::npos)
        << "the policy did not reach mutter";
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr);
    // The rates are still listed; only the change is refused.
    EXPECT_EQ(GetAvailableFrequencies(*device), "120\r\n144\r\n60");
    const unsigned serial = vantrel_test::mutter::AskGdbus().serial;
    const auto start = Clock::now();
    EXPECT_EQ(SetDisplayFrequency(*device, 144), DisplayChangeResult::Failed);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_EQ(vantrel_test::mutter::PrimaryRate(), 60);
    EXPECT_EQ(vantrel_test::mutter::AskGdbus().serial, serial);
}

TEST(GnomeApplyRulesTest, StaleSerialIsTriedOnceMoreThenFails) {
    struct Case {
        const char* what;
        int staleApplies;
        bool allowed;
        DisplayChangeResult expected;
        int applies;
    };
    const Case cases[] = {
        {"a fresh serial", 0, true, DisplayChangeResult::Successful, 1},
        {"stale once, then fresh", 1, true, DisplayChangeResult::Successful, 2},
        {"stale twice in a row", 1000, true, DisplayChangeResult::Failed, 2},
        {"changes not allowed", 0, false, DisplayChangeResult::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel_test::FakeDisplayConfig fake(c.staleApplies, c.allowed);
        if (!fake.Running()) {
            VANTREL_SKIP_OR_FAIL("the stand-in for mutter did not start (dbus-daemon; Debian: dbus)");
        }
        vantrel_test::UseNoSession();
        setenv("DBUS_SESSION_BUS_ADDRESS", fake.address().c_str(), 1);
        auto device = OpenGnomeDisplayDevice();
        ASSERT_NE(device, nullptr);
        const auto start = Clock::now();
        EXPECT_EQ(SetDisplayFrequency(*device, 144), c.expected);
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_EQ(fake.applies(), c.applies);
        if (c.expected == DisplayChangeResult::Successful) {
            // For now only: a stored (persistent) change would make GNOME Shell ask the user and revert.
            EXPECT_EQ(fake.takenMethod(), 1);
            EXPECT_EQ(GetCurrentFrequency(*device), 144);
        }
    }
}

TEST(GnomeApplyRulesTest, RateInForceIsNoChangeButAModeHandedOverIsAlwaysApplied) {
    vantrel_test::FakeDisplayConfig fake(0, true);
    if (!fake.Running()) {
        VANTREL_SKIP_OR_FAIL("the stand-in for mutter did not start (dbus-daemon; Debian: dbus)");
    }
    vantrel_test::UseNoSession();
    setenv("DBUS_SESSION_BUS_ADDRESS", fake.address().c_str(), 1);
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Successful);
    EXPECT_EQ(fake.applies(), 0);
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(device->ChangeMode(outputs[0], outputs[0].Current), DisplayChangeResult::Successful);
    EXPECT_EQ(fake.applies(), 1);
}

}  // namespace
