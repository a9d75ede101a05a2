// The GNOME backend against a real bare mutter (the `mutter` fixture: two dummy monitors, each offering 1920x1080
// at 60, 120 and 144 Hz and 2560x1440 at 144 Hz), with gdbus as the independent oracle, for what the GNOME Shell
// fixture (one monitor) does not give: the second monitor left as it was, the primary first, and a mutter of the
// test's own that freezes and ends. The rate list against the oracle is GnomeShellDisplayTest's.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel_test::CommandOutput;
using namespace vantrel_test::mutter;

namespace {

class GnomeDisplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto vars = vantrel_test::ReadSessionVars(VANTREL_MUTTER_DIR);
        if (!vars || vars->count("DBUS_SESSION_BUS_ADDRESS") == 0) {
            VANTREL_SKIP_OR_FAIL("no mutter: " VANTREL_MUTTER_DIR "/env is missing (scripts/compositor mutter start)");
        }
        if (!CommandOutput("command -v gdbus")) {
            VANTREL_SKIP_OR_FAIL("gdbus not found (Debian: libglib2.0-bin)");
        }
        vantrel_test::UseSession(*vars);
        ASSERT_TRUE(SetThroughGdbus("1920x1080@60.000")) << "the fixture's mutter does not take its start mode";
        ASSERT_EQ(PrimaryRate(), 60);
        m_device = OpenGnomeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the GNOME probe did not answer under mutter";
    }

    void TearDown() override { SetThroughGdbus("1920x1080@60.000"); }

    std::unique_ptr<DisplayDevice> m_device;
};

TEST_F(GnomeDisplayDeviceTest, ListsEveryMonitorWithItsModesPrimaryFirst) {
    EXPECT_STREQ(m_device->BackendName(), "GNOME");
    const GdbusState oracle = AskGdbus();
    ASSERT_EQ(oracle.monitors.size(), 2u) << "the fixture's mutter should show two monitors";
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), oracle.monitors.size());
    EXPECT_EQ(outputs[0].Id, oracle.Primary()->connector);
    for (const DisplayOutput& output : outputs) {
        SCOPED_TRACE(output.Id);
        const GdbusMonitor* monitor = oracle.Monitor(output.Id);
        ASSERT_NE(monitor, nullptr);
        ASSERT_EQ(output.Modes.size(), monitor->modes.size());
        for (size_t i = 0; i < output.Modes.size(); ++i) {
            SCOPED_TRACE(monitor->modes[i].id);
            EXPECT_EQ(output.Modes[i].NativeId, monitor->modes[i].id);
            EXPECT_EQ(output.Modes[i].Width, monitor->modes[i].width);
            EXPECT_EQ(output.Modes[i].Height, monitor->modes[i].height);
            EXPECT_EQ(output.Modes[i].RefreshMilliHz, std::lround(monitor->modes[i].rate * 1000));
        }
        ASSERT_NE(monitor->Current(), nullptr);
        EXPECT_EQ(output.Current.NativeId, monitor->Current()->id);
        EXPECT_FALSE(output.CustomModes);
    }
}

TEST_F(GnomeDisplayDeviceTest, ChangeToAnOfferedRateIsInForceNotStoredAndLeavesTheOtherMonitor) {
    const GdbusState before = AskGdbus();
    const GdbusMonitor* second = before.Monitor(before.logical.at(1).connector);
    ASSERT_NE(second, nullptr);
    const std::string secondMode = second->Current()->id;
    const fs::path stored = fs::path(VANTREL_MUTTER_DIR) / "home/.config/monitors.xml";

    for (const int hz : {144, 120, 60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::Successful);
        EXPECT_EQ(PrimaryRate(), hz);
        EXPECT_EQ(GetCurrentFrequency(*m_device), hz);
        const GdbusState after = AskGdbus();
        // Positions, scales, transforms and the primary flag stay; the other monitor keeps its mode.
        EXPECT_EQ(after.logical, before.logical);
        EXPECT_EQ(after.Monitor(second->connector)->Current()->id, secondMode);
        // A change for now only: the user's stored configuration is not written.
        EXPECT_FALSE(fs::exists(stored)) << CommandOutput("cat '" + stored.string() + "'").value_or("");
    }
}

TEST_F(GnomeDisplayDeviceTest, AbsentRateIsBadModeAndChangesNothing) {
    const GdbusState before = AskGdbus();
    // 75 Hz is offered nowhere; 144 Hz at 2560x1440 is not at the current size.
    for (const int hz : {75, 0, -1, 1000}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
    }
    // A mode the monitor does not list, handed straight to the backend.
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    DisplayMode madeUp = outputs[0].Current;
    madeUp.RefreshMilliHz = 75000;
    madeUp.NativeId = "1920x1080@75.000";
    EXPECT_EQ(m_device->ChangeMode(outputs[0], madeUp), DisplayChangeResult::BadMode);
    EXPECT_EQ(PrimaryRate(), 60);
    const GdbusState after = AskGdbus();
    EXPECT_EQ(after.logical, before.logical);
    EXPECT_EQ(after.Primary()->Current()->id, before.Primary()->Current()->id);
}

// How long a call took, run through `call`.
template <typename Call>
std::chrono::milliseconds Took(Call call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(GnomeGoneTest, FrozenOrEndedMutterGivesNoOutputsAndFailedChangesInBoundedTime) {
    vantrel_test::PrivateCompositor mutter("mutter");
    if (!mutter.Running()) {
        VANTREL_SKIP_OR_FAIL("a private mutter did not start (scripts/compositor mutter start)");
    }
    vantrel_test::UseSession(mutter.vars());
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr);
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_FALSE(outputs.empty());
    DisplayMode mode144 = outputs[0].Current;
    for (const DisplayMode& mode : outputs[0].Modes) {
        if (mode.Width == outputs[0].Current.Width && mode.RefreshMilliHz == 144000) {
            mode144 = mode;
        }
    }

    // A mutter that no longer answers: every call gives up after its timeout.
    ASSERT_EQ(kill(mutter.pid(), SIGSTOP), 0);
    EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), 5s);
    EXPECT_LT(Took([&] { EXPECT_EQ(device->ChangeMode(outputs[0], mode144), DisplayChangeResult::Failed); }), 5s);
    EXPECT_LT(Took([&] { EXPECT_EQ(SetDisplayFrequency(*device, 144), DisplayChangeResult::Failed); }), 5s);
    kill(mutter.pid(), SIGCONT);

    // A mutter that has gone, with its session bus.
    mutter.Stop();
    EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), 1s);
    EXPECT_EQ(device->ChangeMode(outputs[0], mode144), DisplayChangeResult::Failed);
    EXPECT_EQ(GetAvailableFrequencies(*device), "");
    EXPECT_EQ(OpenGnomeDisplayDevice(), nullptr);
}

}  // namespace
