// The wlroots backend against a real sway (the `sway` fixture: headless, HEADLESS-1 at 1920x1080@144Hz beside
// HEADLESS-2 at 1280x720@60Hz, both custom modes). wlr-randr is the independent oracle for the heads' mode lists
// and sets modes from outside; the rates in force are read back through Xwayland, whose RandR outputs mirror
// the compositor's wl_outputs. The display contract, then what only wlroots has.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "platform/display/wayland/WaylandConnection.h"
#include "tests/platform/DisplayContract.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/ChangeEvents.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/PrivateCompositorAbsence.h"

using vantrel_test::CommandOutput;

namespace {

struct ShownOutput {
    std::string name;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int rate = 0;  // rounded
    bool operator==(const ShownOutput&) const = default;
};

std::string g_xwayland;

// The outputs as Xwayland shows them (XWAYLAND0 is HEADLESS-1, XWAYLAND1 is HEADLESS-2).
std::vector<ShownOutput> AskXwayland() {
    std::vector<ShownOutput> outputs;
    std::istringstream lines(CommandOutput("DISPLAY=" + g_xwayland + " xrandr --current").value_or(""));
    const std::regex head(R"(^(\S+) connected (primary )?(\d+)x(\d+)\+(\d+)\+(\d+))");
    const std::regex current(R"(([0-9.]+)\*)");
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, head)) {
            outputs.push_back(
                {match[1], std::stoi(match[3]), std::stoi(match[4]), std::stoi(match[5]), std::stoi(match[6]), 0});
        } else if (!outputs.empty() && std::regex_search(line, match, current)) {
            outputs.back().rate = static_cast<int>(std::lround(std::stod(match[1])));
        }
    }
    return outputs;
}

struct RandrHead {
    std::string name;
    std::vector<DisplayMode> modes;
};

// The heads and their mode lines ("    1920x1080 px, 60.000000 Hz") as wlr-randr prints them; a line with no
// rate ("0x0 px", a headless output's empty mode) is no mode.
std::vector<RandrHead> AskWlrRandr() {
    std::vector<RandrHead> heads;
    std::istringstream lines(CommandOutput("wlr-randr").value_or(""));
    const std::regex mode(R"(^\s+(\d+)x(\d+) px, ([0-9.]+) Hz)");
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!line.empty() && line[0] != ' ') {
            heads.push_back({line.substr(0, line.find(' ')), {}});
        } else if (!heads.empty() && std::regex_search(line, match, mode)) {
            DisplayMode entry;
            entry.Width = std::stoi(match[1]);
            entry.Height = std::stoi(match[2]);
            entry.RefreshMilliHz = static_cast<int32_t>(std::lround(std::stod(match[3]) * 1000));
            heads.back().modes.push_back(entry);
        }
    }
    return heads;
}

// Sets both heads from outside with wlr-randr; both stay on and in place.
bool SetThroughWlrRandr(int firstHz) {
    return CommandOutput("wlr-randr --output HEADLESS-1 --on --custom-mode 1920x1080@" + std::to_string(firstHz) +
                         "Hz --pos 0,0 --output HEADLESS-2 --on --custom-mode 1280x720@60Hz --pos 1920,0")
        .has_value();
}

const std::vector<ShownOutput> kStart = {{"XWAYLAND0", 1920, 1080, 0, 0, 144}, {"XWAYLAND1", 1280, 720, 1920, 0, 60}};

// Joins the fixture's sway with both heads at their start modes.
void JoinSway(vantrel_test::SessionVars& vars) {
    const auto read = vantrel_test::ReadSessionVars(VANTREL_SWAY_DIR);
    if (!read || read->count("XWAYLAND_DISPLAY") == 0) {
        VANTREL_SKIP_OR_FAIL("no sway: " VANTREL_SWAY_DIR "/env is missing (scripts/compositor sway start)");
    }
    for (const char* tool : {"wlr-randr", "xrandr"}) {
        if (!CommandOutput(std::string("command -v ") + tool)) {
            VANTREL_SKIP_OR_FAIL(std::string(tool) + " not found (Debian: wlr-randr, x11-xserver-utils)");
        }
    }
    vars = *read;
    vantrel_test::UseSession(vars);
    g_xwayland = vars.at("XWAYLAND_DISPLAY");
    ASSERT_TRUE(SetThroughWlrRandr(144));
    ASSERT_EQ(AskXwayland(), kStart);
}

// The wlroots backend's side of the contract suites.
class WlrBackend {
public:
    static constexpr const char* kName = "wlroots";
    static constexpr int32_t kRateTolerance = 500;  // Xwayland shows the rate in force of its own timings
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {60, 120, 75}; }

    void SetUp() { JoinSway(m_vars); }
    void TearDown() { SetThroughWlrRandr(144); }
    std::unique_ptr<DisplayDevice> Open() { return OpenWlrDisplayDevice(); }

    // The heads as wlr-randr lists them, each with the rate in force and the place Xwayland's matching output
    // shows.
    std::vector<vantrel_test::OracleOutput> Ask() {
        const std::vector<RandrHead> heads = AskWlrRandr();
        const std::vector<ShownOutput> shown = AskXwayland();
        std::vector<vantrel_test::OracleOutput> outputs;
        for (size_t i = 0; i < heads.size(); ++i) {
            vantrel_test::OracleOutput output;
            output.name = heads[i].name;
            for (const DisplayMode& mode : heads[i].modes) {
                output.modes.push_back(vantrel_test::AsOracleMode(mode));
            }
            if (i < shown.size()) {
                output.current = {shown[i].width, shown[i].height, shown[i].rate * 1000};
                output.place = "+" + std::to_string(shown[i].x) + "+" + std::to_string(shown[i].y);
            }
            outputs.push_back(output);
        }
        return outputs;
    }
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        return {output.Current.Width, output.Current.Height, 75000, 0, "0:1920x1080@75000"};
    }

    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        vantrel_test::StartPrivateCompositor("sway", m_vars, away);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(Wlr, DisplayContract, WlrBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(Wlr, DisplayChangeContract, WlrBackend);
}  // namespace vantrel_test

namespace {

class WlrDisplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(JoinSway(m_vars));
        if (IsSkipped()) {
            return;
        }
        m_device = OpenWlrDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the wlroots probe did not answer under sway";
    }

    void TearDown() override { SetThroughWlrRandr(144); }

    vantrel_test::SessionVars m_vars;
    std::unique_ptr<DisplayDevice> m_device;
};

// The heads offer no listed mode at their size: every rate is a custom mode, which the program's path reaches.
TEST_F(WlrDisplayDeviceTest, EveryRateIsACustomModeAtTheCurrentSize) {
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].Id, "HEADLESS-1") << "the first output the compositor made comes first";
    EXPECT_TRUE(outputs[0].CustomModes);
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "");
    for (const int hz : {60, 120, 75, 144}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::Successful);
        std::vector<ShownOutput> expected = kStart;
        expected[0].rate = hz;
        EXPECT_EQ(AskXwayland(), expected);
        EXPECT_EQ(GetCurrentFrequency(*m_device), hz);
    }
}

// The second head chosen by name: the changes are its own and the first head keeps its rate.
TEST_F(WlrDisplayDeviceTest, AChosenSecondHeadIsTheOneChanged) {
    class Log : public EventLog {
    public:
        std::vector<std::string> lines;
        void AddLog(const std::string& message) override { lines.push_back(message); }
    } log;
    RateController rate(*m_device, log);
    rate.SetChosenOutput("HEADLESS-2");
    EXPECT_EQ(CurrentOn(rate), 60);
    for (const int hz : {75, 120, 60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(rate.PickedByHand(WholeRate(hz)), DisplayChangeResult::Successful);
        std::vector<ShownOutput> expected = kStart;
        expected[1].rate = hz;
        EXPECT_EQ(AskXwayland(), expected);
        EXPECT_EQ(CurrentOn(rate), hz);
    }
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Frequency was set to: 75Hz", "Frequency was set to: 120Hz",
                                                   "Frequency was set to: 60Hz"}));
    // The monitor's own name: sway's headless outputs give "headless" as maker and as model.
    for (const DisplayOutput& output : m_device->Outputs()) {
        EXPECT_EQ(output.MonitorName, "headless") << output.Name;
    }
}

TEST_F(WlrDisplayDeviceTest, ReadsARateSetFromOutside) {
    ASSERT_TRUE(SetThroughWlrRandr(120));
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs[0].Current.RefreshMilliHz, 120000);
    EXPECT_EQ(GetCurrentFrequency(*m_device), 120);
}

// A refusal leaves the connection to the compositor usable.
TEST_F(WlrDisplayDeviceTest, AChangeIsTakenAfterARefusedOne) {
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(m_device->ChangeMode(outputs[0], {1920, 1080, 75000, 0, "0:1920x1080@75000"}),
              DisplayChangeResult::BadMode);
    EXPECT_EQ(SetDisplayFrequency(*m_device, 60), DisplayChangeResult::Successful);
    std::vector<ShownOutput> expected = kStart;
    expected[0].rate = 60;
    EXPECT_EQ(AskXwayland(), expected);
}

// A command to sway through its own tool, at the IPC socket sway made in the runtime directory.
bool Swaymsg(const std::string& command) {
    return CommandOutput("SWAYSOCK=$(ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock | head -n 1) swaymsg -- " + command)
        .has_value();
}

// What sway's own tool tells of each output's monitor ("make", "model" and "serial" of get_outputs), by the output's
// name.
struct SwayMonitor {
    std::string make;
    std::string model;
    std::string serial;
};
std::map<std::string, SwayMonitor> AskSwayMonitors() {
    const std::string json =
        CommandOutput("SWAYSOCK=$(ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock | head -n 1) swaymsg -r -t get_outputs")
            .value_or("");
    std::map<std::string, SwayMonitor> monitors;
    const std::regex field(R"re("(name|make|model|serial)": "([^"]*)")re");
    std::string name;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), field); it != std::sregex_iterator(); ++it) {
        const std::string key = (*it)[1];
        const std::string value = (*it)[2];
        if (key == "name") {
            name = value;
            monitors[name];
        } else if (!name.empty()) {
            SwayMonitor& monitor = monitors[name];
            (key == "make" ? monitor.make : key == "model" ? monitor.model : monitor.serial) = value;
        }
    }
    return monitors;
}

using DisplayIdentityWlrTest = WlrDisplayDeviceTest;

// sway's headless outputs show no monitor: swaymsg tells "headless" for make and model alike and no serial, as
// their heads do, and neither head has an identity. sway on kernel mode setting (the test VM's, with its EDID)
// tells the monitor's make, model and serial, which then make the identity.
TEST_F(DisplayIdentityWlrTest, HeadlessOutputsHaveNoIdentity) {
    const std::map<std::string, SwayMonitor> shown = AskSwayMonitors();
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    for (const DisplayOutput& output : outputs) {
        SCOPED_TRACE(output.Name);
        const auto monitor = shown.find(output.Name);
        ASSERT_NE(monitor, shown.end()) << "swaymsg shows every head";
        EXPECT_EQ(monitor->second.make, "headless");
        EXPECT_EQ(monitor->second.model, "headless");
        EXPECT_EQ(monitor->second.serial, "");
        EXPECT_EQ(output.Identity, "");
    }
}

// The identity from what a Wayland compositor tells of an output's monitor: its maker, model and serial, unless
// it tells of none.
TEST(DisplayIdentityWaylandTexts, MakeModelAndSerialUnlessNoMonitorIsTold) {
    const struct {
        const char* make;
        const char* model;
        const char* serial;
        std::string identity;
    } cases[] = {
        {"Dell Inc.", "DELL U2720Q", "CN0ABC123", "Dell Inc.:DELL U2720Q:CN0ABC123"},
        {"Dell Inc.", "DELL U2720Q", "", "Dell Inc.:DELL U2720Q:"},
        {"Unknown", "DELL U2720Q", "Unknown", ":DELL U2720Q:"},
        {"headless", "headless", "", ""},  // wlroots' outputs without a monitor
        {"wayland", "wayland", "", ""},
        {"Unknown", "Unknown", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.make) + "|" + c.model + "|" + c.serial);
        EXPECT_EQ(MonitorIdentity(c.make, c.model, c.serial), c.identity);
    }
}

int32_t RateOf(const std::vector<DisplayOutput>& outputs, const std::string& name) {
    for (const DisplayOutput& output : outputs) {
        if (output.Name == name) {
            return output.Current.RefreshMilliHz;
        }
    }
    return 0;
}

// A mode set by another tool: the change descriptor turns readable and the device tells of the change once; the
// list read after it shows the mode. A change of the device's own is told as well.
// NOTE: sway 1.7 cannot turn a headless output off (the commit fails and the output stays on), nor unplug one:
// the outputs that come and go are the private compositor's case (KeptConnectionTest).
using DisplayChangeWlrTest = WlrDisplayDeviceTest;

TEST_F(DisplayChangeWlrTest, AModeSetByAnotherToolIsToldOnce) {
    EXPECT_FALSE(m_device->TakeChanges()) << "nothing has changed since the device was opened";
    const int descriptor = m_device->ChangeDescriptor();
    ASSERT_GE(descriptor, 0);
    struct Case {
        const char* what;
        const char* command;
        const char* output;
        int32_t rateMilliHz;
        int xwaylandRate[2];
    } cases[] = {
        {"the first output's rate", "output HEADLESS-1 mode --custom 1920x1080@120Hz", "HEADLESS-1", 120000, {120, 60}},
        {"the second output's rate", "output HEADLESS-2 mode --custom 1280x720@75Hz", "HEADLESS-2", 75000, {120, 75}},
        {"the first output's rate back",
         "output HEADLESS-1 mode --custom 1920x1080@144Hz",
         "HEADLESS-1",
         144000,
         {144, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Swaymsg(c.command));
        EXPECT_TRUE(vantrel_test::TurnsReadable(m_device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device));
        vantrel_test::Settle(*m_device);
        EXPECT_FALSE(m_device->TakeChanges()) << "the change is told once";
        EXPECT_EQ(RateOf(m_device->Outputs(), c.output), c.rateMilliHz);
        std::vector<ShownOutput> expected = kStart;
        expected[0].rate = c.xwaylandRate[0];
        expected[1].rate = c.xwaylandRate[1];
        EXPECT_EQ(AskXwayland(), expected);
        EXPECT_EQ(m_device->ChangeDescriptor(), descriptor) << "the kept connection is watched throughout";
    }

    ASSERT_EQ(SetDisplayFrequency(*m_device, 60), DisplayChangeResult::Successful);
    EXPECT_TRUE(vantrel_test::ToldOfChange(*m_device)) << "a change of the device's own";
    vantrel_test::Settle(*m_device);
    EXPECT_FALSE(m_device->TakeChanges());
}

}  // namespace
