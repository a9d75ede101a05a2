// The GNOME backend against a real bare mutter (the `mutter` fixture: two dummy monitors, each offering 1920x1080
// at 60, 120 and 144 Hz and 2560x1440 at 144 Hz), with gdbus as the independent oracle: the display contract, then
// what only mutter gives and the GNOME Shell fixture (one monitor) does not: the second monitor left as it was,
// the primary first. The rate list against the Shell's oracle is GnomeShellDisplayTest's.

#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cmath>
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
#include "tests/platform/DisplayContract.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/ChangeEvents.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/FakeDisplayConfig.h"
#include "tests/wayland/MutterOracle.h"
#include "tests/wayland/PrivateCompositorAbsence.h"

namespace fs = std::filesystem;
using vantrel_test::CommandOutput;
using namespace vantrel_test::mutter;

namespace {

// Joins the fixture's mutter and puts its start mode (1920x1080 at 60 Hz) on the primary monitor.
void JoinMutter(vantrel_test::SessionVars& vars) {
    const auto read = vantrel_test::ReadSessionVars(VANTREL_MUTTER_DIR);
    if (!read || read->count("DBUS_SESSION_BUS_ADDRESS") == 0) {
        VANTREL_SKIP_OR_FAIL("no mutter: " VANTREL_MUTTER_DIR "/env is missing (scripts/compositor mutter start)");
    }
    if (!CommandOutput("command -v gdbus")) {
        VANTREL_SKIP_OR_FAIL("gdbus not found (Debian: libglib2.0-bin)");
    }
    vars = *read;
    vantrel_test::UseSession(vars);
    ASSERT_TRUE(SetThroughGdbus("1920x1080@60.000")) << "the fixture's mutter does not take its start mode";
    ASSERT_EQ(PrimaryRate(), 60);
}

// The GNOME backend's side of the contract suites.
class GnomeBackend {
public:
    static constexpr const char* kName = "GNOME";
    static constexpr int32_t kRateTolerance = 1;  // gdbus prints mutter's own rate
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() { JoinMutter(m_vars); }
    void TearDown() { SetThroughGdbus("1920x1080@60.000"); }
    std::unique_ptr<DisplayDevice> Open() { return OpenGnomeDisplayDevice(); }

    // The monitors of the logical monitors, the primary one first, each placed as its logical monitor is.
    std::vector<vantrel_test::OracleOutput> Ask() {
        const GdbusState state = AskGdbus();
        std::vector<vantrel_test::OracleOutput> outputs;
        for (const bool primary : {true, false}) {
            for (const GdbusLogical& logical : state.logical) {
                const GdbusMonitor* monitor = state.Monitor(logical.connector);
                if (logical.primary != primary || monitor == nullptr) {
                    continue;
                }
                vantrel_test::OracleOutput output;
                output.name = monitor->connector;
                output.place = std::to_string(logical.x) + "," + std::to_string(logical.y) + " scale " + logical.scale +
                               " transform " + std::to_string(logical.transform) + (logical.primary ? " primary" : "");
                for (const GdbusMode& mode : monitor->modes) {
                    const vantrel_test::OracleMode shown{mode.width, mode.height,
                                                         static_cast<int32_t>(std::lround(mode.rate * 1000))};
                    output.modes.push_back(shown);
                    if (mode.current) {
                        output.current = shown;
                    }
                }
                outputs.push_back(output);
            }
        }
        return outputs;
    }

    // mutter's state shows nothing that moves when it applies a configuration equal to the one in force (its
    // serial moves only when the monitors do).
    std::string Stamp() { return ""; }

    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 75000;
        mode.NativeId = "1920x1080@75.000";
        return mode;
    }

    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        vantrel_test::StartPrivateCompositor("mutter", m_vars, away);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Gnome, DisplayContract, GnomeBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Gnome, DisplayChangeContract, GnomeBackend);
}  // namespace vantrel_test

namespace {

class GnomeDisplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(JoinMutter(m_vars));
        if (IsSkipped()) {
            return;
        }
        m_device = OpenGnomeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the GNOME probe did not answer under mutter";
    }

    void TearDown() override { SetThroughGdbus("1920x1080@60.000"); }

    vantrel_test::SessionVars m_vars;
    std::unique_ptr<DisplayDevice> m_device;
};

// mutter's mode ids are what the backend hands on, and the list keeps mutter's order.
TEST_F(GnomeDisplayDeviceTest, ModesCarryMuttersIdsInMuttersOrder) {
    const GdbusState oracle = AskGdbus();
    ASSERT_EQ(oracle.monitors.size(), 2u) << "the fixture's mutter should show two monitors";
    for (const DisplayOutput& output : m_device->Outputs()) {
        SCOPED_TRACE(output.Id);
        const GdbusMonitor* monitor = oracle.Monitor(output.Id);
        ASSERT_NE(monitor, nullptr);
        ASSERT_EQ(output.Modes.size(), monitor->modes.size());
        for (size_t i = 0; i < output.Modes.size(); ++i) {
            EXPECT_EQ(output.Modes[i].NativeId, monitor->modes[i].id);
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

TEST_F(GnomeDisplayDeviceTest, ARateOrModeIdMutterDoesNotOfferIsABadMode) {
    // 75 and 1000 Hz are offered at no size.
    for (const int hz : {75, 1000}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
    }
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    DisplayMode otherSize = outputs[0].Current;
    otherSize.NativeId = "2560x1440@120.000";  // a size mutter offers, at a rate it does not offer there
    EXPECT_EQ(m_device->ChangeMode(outputs[0], otherSize), DisplayChangeResult::BadMode);
    EXPECT_EQ(PrimaryRate(), 60);
}

// The second monitor chosen by its connector: the rate list, the current rate and the changes are its own, the
// primary keeps its mode, and the monitor's own name comes with the connector.
TEST_F(GnomeDisplayDeviceTest, AChosenSecondMonitorIsTheOneChanged) {
    class Log : public EventLog {
    public:
        std::vector<std::string> lines;
        void AddLog(const std::string& message) override { lines.push_back(message); }
    } log;
    const GdbusState before = AskGdbus();
    ASSERT_EQ(before.monitors.size(), 2u);
    const std::string primary = before.Primary()->connector;
    const std::string second =
        before.monitors[0].connector == primary ? before.monitors[1].connector : before.monitors[0].connector;
    const std::string secondMode = before.Monitor(second)->Current()->id;
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_FALSE(outputs[1].MonitorName.empty()) << "mutter names its dummy monitors";
    const std::vector<DisplayChoice> choices = DisplayChoices(outputs, "");
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].Name, second);

    RateController rate(*m_device, log);
    rate.SetChosenOutput(second);
    for (const int hz : {144, 120}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(rate.PickedByHand(WholeRate(hz)), DisplayChangeResult::Successful);
        const GdbusState after = AskGdbus();
        EXPECT_EQ(std::lround(after.Monitor(second)->Current()->rate), hz);
        EXPECT_EQ(after.Primary()->connector, primary);
        EXPECT_EQ(PrimaryRate(), 60) << "the primary keeps its mode";
        EXPECT_EQ(CurrentOn(rate), hz);
        EXPECT_EQ(after.logical, before.logical);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Frequency was set to: 144Hz", "Frequency was set to: 120Hz"}));

    // Back to where the fixture left the second monitor.
    for (const DisplayOutput& output : m_device->Outputs()) {
        for (const DisplayMode& mode : output.Modes) {
            if (output.Name == second && mode.NativeId == secondMode) {
                EXPECT_EQ(m_device->ChangeMode(output, mode), DisplayChangeResult::Successful);
            }
        }
    }
    EXPECT_EQ(AskGdbus().Monitor(second)->Current()->id, secondMode);
}

using DisplayIdentityGnomeTest = GnomeDisplayDeviceTest;

// Each monitor's identity is the vendor, product and serial mutter reads from its EDID, as gdbus shows them. The
// fixture's dummy monitors tell "MetaProducts Inc.", "MetaMonitor" and a serial of each one's own, so the two
// monitors have two identities; a monitor on kernel mode setting tells its EDID's.
TEST_F(DisplayIdentityGnomeTest, EachMonitorHasTheVendorProductAndSerialMutterTells) {
    const GdbusState oracle = AskGdbus();
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    for (const DisplayOutput& output : outputs) {
        SCOPED_TRACE(output.Id);
        const GdbusMonitor* monitor = oracle.Monitor(output.Id);
        ASSERT_NE(monitor, nullptr);
        ASSERT_NE(monitor->vendor, "unknown") << "mutter's dummy monitors tell their vendor";
        EXPECT_EQ(output.Identity, monitor->vendor + ":" + monitor->product + ":" + monitor->serial);
    }
    EXPECT_NE(outputs[0].Identity, outputs[1].Identity);
}

// What mutter tells of monitors the fixture cannot show, told by the stand-in for mutter: "unknown" for each part
// the monitor's EDID does not give (all three for a monitor without an EDID), and empty texts. Neither is a part
// of an identity, and a monitor that tells nothing has none.
TEST(DisplayIdentityMutterSpecTest, UnknownOrEmptyPartsAreNoPartOfTheIdentity) {
    const struct {
        const char* what;
        vantrel_test::FakeMonitorSpec spec;
        std::string identity;
    } cases[] = {
        {"no EDID", {"unknown", "unknown", "unknown"}, ""},
        {"empty texts", {"", "", ""}, ""},
        {"an EDID without a serial", {"DEL", "DELL U2720Q", "unknown"}, "DEL:DELL U2720Q:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel_test::FakeDisplayConfig fake(0, true, c.spec);
        if (!fake.Running()) {
            VANTREL_SKIP_OR_FAIL("the stand-in for mutter did not start (Debian: dbus)");
        }
        vantrel_test::UseNoSession();
        setenv("DBUS_SESSION_BUS_ADDRESS", fake.address().c_str(), 1);
        auto device = OpenGnomeDisplayDevice();
        ASSERT_NE(device, nullptr) << "the GNOME probe did not answer on the stand-in's bus";
        const std::vector<DisplayOutput> outputs = device->Outputs();
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0].Identity, c.identity);
        EXPECT_NE(outputs[0].MonitorName, "unknown");
    }
}

using DisplayChangeGnomeTest = GnomeDisplayDeviceTest;

// A mode set through mutter's D-Bus interface from another connection (gdbus): the change descriptor turns
// readable and the device tells of the change once; the list read after it shows the mode. A change of the
// device's own is told as well.
TEST_F(DisplayChangeGnomeTest, AModeSetByAnotherClientIsToldOnce) {
    EXPECT_FALSE(m_device->TakeChanges()) << "nothing has changed since the device was opened";
    const int descriptor = m_device->ChangeDescriptor();
    ASSERT_GE(descriptor, 0);
    struct Case {
        const char* modeId;
        int rate;
    } cases[] = {{"1920x1080@144.000", 144}, {"1920x1080@120.000", 120}, {"1920x1080@60.000", 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modeId);
        ASSERT_TRUE(SetThroughGdbus(c.modeId));
        EXPECT_TRUE(vantrel_test::TurnsReadable(m_device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device));
        vantrel_test::Settle(*m_device);
        EXPECT_FALSE(m_device->TakeChanges()) << "the change is told once";
        EXPECT_EQ(GetCurrentFrequency(*m_device), c.rate);
        EXPECT_EQ(m_device->ChangeDescriptor(), descriptor) << "the watch is kept throughout";
    }

    ASSERT_EQ(SetDisplayFrequency(*m_device, 144), DisplayChangeResult::Successful);
    EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device)) << "a change of the device's own";
    vantrel_test::Settle(*m_device);
    EXPECT_FALSE(m_device->TakeChanges());
}

// Another program on the bus sends mutter's signal under its own name: it is no change of the display.
// NOTE: what must not come can only be waited for a while; the wait is no measure of speed.
TEST_F(DisplayChangeGnomeTest, MonitorsChangedFromAnotherProgramIsNoChange) {
    ASSERT_FALSE(m_device->TakeChanges());
    ASSERT_TRUE(
        CommandOutput("gdbus emit --session --object-path /org/gnome/Mutter/DisplayConfig --signal "
                      "org.gnome.Mutter.DisplayConfig.MonitorsChanged"));
    pollfd in{m_device->ChangeDescriptor(), POLLIN, 0};
    poll(&in, 1, 2000);
    EXPECT_FALSE(m_device->TakeChanges());
    // The watch still takes mutter's own word.
    ASSERT_TRUE(SetThroughGdbus("1920x1080@120.000"));
    EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device));
}

// mutter's name changing hands (on the bus of a stand-in for mutter, as a real mutter's name cannot be taken from
// it): another program taking it is a change, the new owner's word is taken, and its leaving is a change again.
TEST(DisplayChangeMutterOwnerTest, TheWatchFollowsTheOwnerOfMuttersName) {
    vantrel_test::FakeDisplayConfig fake(0, true);
    if (!fake.Running()) {
        VANTREL_SKIP_OR_FAIL("the stand-in for mutter did not start (Debian: dbus)");
    }
    vantrel_test::UseNoSession();
    setenv("DBUS_SESSION_BUS_ADDRESS", fake.address().c_str(), 1);
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the GNOME probe did not answer on the stand-in's bus";
    EXPECT_FALSE(device->TakeChanges()) << "nothing has changed since the device was opened";

    sd_bus* other = nullptr;
    ASSERT_GE(sd_bus_new(&other), 0);
    struct BusClose {
        sd_bus*& bus;
        ~BusClose() { sd_bus_flush_close_unref(bus); }
    } closeOther{other};
    ASSERT_GE(sd_bus_set_address(other, fake.address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(other, 1), 0);
    ASSERT_GE(sd_bus_start(other), 0);

    struct Case {
        const char* what;
        bool (*act)(sd_bus*& bus);
    } cases[] = {
        {"another program takes mutter's name",
         [](sd_bus*& bus) {
             return sd_bus_request_name(bus, "org.gnome.Mutter.DisplayConfig", SD_BUS_NAME_REPLACE_EXISTING) > 0;
         }},
        {"the new owner tells of a change",
         [](sd_bus*& bus) {
             return sd_bus_emit_signal(bus, "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                                       "MonitorsChanged", "") >= 0 &&
                    sd_bus_flush(bus) >= 0;
         }},
        {"it leaves, and the name goes back to the one before",
         [](sd_bus*& bus) {
             sd_bus_flush_close_unref(bus);
             bus = nullptr;
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.act(other));
        EXPECT_TRUE(vantrel_test::TurnsReadable(device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*device));
        EXPECT_FALSE(device->TakeChanges()) << "the change is told once";
    }
    EXPECT_FALSE(device->Outputs().empty()) << "the stand-in answers again";
}

}  // namespace
