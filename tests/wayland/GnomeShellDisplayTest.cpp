// The GNOME backend against a real GNOME Shell (the `gnome-shell` fixture: GNOME Shell 43 nested on Xvfb, one
// dummy monitor offering 2560x1440 at 60, 165 and 100 Hz and 1920x1080 at 60 Hz), with gdbus as the oracle.
// Unlike bare mutter, the Shell asks the user to keep a stored (persistent) configuration and reverts it when
// no answer comes; a change of ours must hold without anyone answering.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/DisplayChoices.h"
#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel_test::mutter;

namespace {

const char kStartMode[] = "2560x1440@60.000";

class GnomeShellDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto vars = vantrel_test::ReadSessionVars(VANTREL_GNOME_SHELL_DIR);
        if (!vars || vars->count("DBUS_SESSION_BUS_ADDRESS") == 0) {
            VANTREL_SKIP_OR_FAIL("no GNOME Shell: " VANTREL_GNOME_SHELL_DIR
                                 "/env is missing (scripts/compositor gnome-shell start)");
        }
        if (!vantrel_test::CommandOutput("command -v gdbus")) {
            VANTREL_SKIP_OR_FAIL("gdbus not found (Debian: libglib2.0-bin)");
        }
        vantrel_test::UseSession(*vars);
        ASSERT_TRUE(SetThroughGdbus(kStartMode)) << "the fixture's GNOME Shell does not take its start mode";
        ASSERT_EQ(PrimaryRate(), 60);
        m_device = OpenGnomeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the GNOME probe did not answer under GNOME Shell";
    }

    void TearDown() override { SetThroughGdbus(kStartMode); }

    // The user's stored monitor configuration in the Shell's own HOME.
    static fs::path StoredConfig() { return fs::path(VANTREL_GNOME_SHELL_DIR) / "home/.config/monitors.xml"; }

    std::unique_ptr<DisplayDevice> m_device;
};

TEST_F(GnomeShellDisplayTest, ModesAndRateListAreTheOracles) {
    const GdbusState oracle = AskGdbus();
    const GdbusMonitor* primary = oracle.Primary();
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(primary->Current(), nullptr);
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), oracle.monitors.size());
    EXPECT_EQ(outputs[0].Id, primary->connector);
    ASSERT_EQ(outputs[0].Modes.size(), primary->modes.size());
    for (size_t i = 0; i < primary->modes.size(); ++i) {
        SCOPED_TRACE(primary->modes[i].id);
        EXPECT_EQ(outputs[0].Modes[i].NativeId, primary->modes[i].id);
        EXPECT_EQ(outputs[0].Modes[i].Width, primary->modes[i].width);
        EXPECT_EQ(outputs[0].Modes[i].Height, primary->modes[i].height);
        EXPECT_EQ(outputs[0].Modes[i].RefreshMilliHz, std::lround(primary->modes[i].rate * 1000));
    }
    EXPECT_EQ(outputs[0].Current.NativeId, primary->Current()->id);

    // The rates at the size in force, as the oracle lists them: 1920x1080's 60 Hz is not among them twice.
    std::vector<std::string> expected;
    for (const GdbusMode& mode : primary->modes) {
        if (mode.width == primary->Current()->width && mode.height == primary->Current()->height) {
            expected.push_back(std::to_string(std::lround(mode.rate)));
        }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(SplitRateList(GetAvailableFrequencies(*m_device)), expected);
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "100\r\n165\r\n60");
    EXPECT_EQ(GetCurrentFrequency(*m_device), 60);
}

TEST_F(GnomeShellDisplayTest, ChangeHoldsWithoutConfirmationAndIsNeverStored) {
    const GdbusState before = AskGdbus();
    ASSERT_EQ(SetDisplayFrequency(*m_device, 165), DisplayChangeResult::Successful);
    ASSERT_EQ(PrimaryRate(), 165);
    // GNOME Shell reverts a change it asked the user to keep after about 20 s; ours is not such a change.
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(PrimaryRate(), 165) << "the Shell took the change back";
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(AskGdbus().logical, before.logical) << "position, scale, transform and primary stay as they were";

    for (const int hz : {100, 60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::Successful);
        EXPECT_EQ(PrimaryRate(), hz);
    }
    // The user's stored configuration stays theirs: nothing is written for a change of ours.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(StoredConfig()))
        << vantrel_test::CommandOutput("cat " + StoredConfig().string()).value_or("");
}

TEST_F(GnomeShellDisplayTest, RateOfAnotherSizeIsBadModeAndChangesNothing) {
    const unsigned serial = AskGdbus().serial;
    // 1920x1080 offers 60 Hz only; 144 Hz is offered at no size.
    for (const int hz : {144, 75, 0}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
    }
    EXPECT_EQ(PrimaryRate(), 60);
    EXPECT_EQ(AskGdbus().serial, serial) << "nothing was applied";
}

// A GNOME Shell of the test's own with two monitors (LVDS1, the primary, and LVDS2): the second one chosen by its
// connector is the one changed, for now only, and the Shell's name for it comes with the connector.
TEST(GnomeShellTwoMonitorsTest, AChosenSecondMonitorIsTheOneChanged) {
    setenv("VANTREL_SHELL_MONITORS", "2", 1);
    vantrel_test::PrivateCompositor shell("gnome-shell");
    unsetenv("VANTREL_SHELL_MONITORS");
    if (!shell.Running()) {
        VANTREL_SKIP_OR_FAIL("a private GNOME Shell did not start (scripts/compositor gnome-shell start)");
    }
    vantrel_test::UseSession(shell.vars());
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr);
    const GdbusState before = AskGdbus();
    ASSERT_EQ(before.monitors.size(), 2u);
    ASSERT_EQ(before.Primary()->connector, "LVDS1");

    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].Name, "LVDS1");
    EXPECT_EQ(outputs[1].Name, "LVDS2");
    EXPECT_EQ(outputs[1].MonitorName, "Built-in display") << "the Shell's display-name";
    const std::vector<DisplayChoice> choices = DisplayChoices(outputs, "");
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].Caption, "LVDS2 (Built-in display)");

    class Log : public EventLog {
    public:
        std::vector<std::string> lines;
        void AddLog(const std::string& message) override { lines.push_back(message); }
    } log;
    RateController rate(*device, log);
    rate.SetChosenOutput("LVDS2");
    EXPECT_EQ(RatesOn(rate), "100\r\n165\r\n60");
    for (const int hz : {165, 100}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(rate.PickedByHand(WholeRate(hz)), DisplayChangeResult::Successful);
        const GdbusState after = AskGdbus();
        EXPECT_EQ(std::lround(after.Monitor("LVDS2")->Current()->rate), hz);
        EXPECT_EQ(std::lround(after.Monitor("LVDS1")->Current()->rate), 60) << "the primary keeps its mode";
        EXPECT_EQ(after.logical, before.logical);
        EXPECT_EQ(CurrentOn(rate), hz);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Frequency was set to: 165Hz", "Frequency was set to: 100Hz"}));
    EXPECT_FALSE(fs::exists(shell.vars().at("HOME") + "/.config/monitors.xml")) << "nothing was stored";
}

}  // namespace
