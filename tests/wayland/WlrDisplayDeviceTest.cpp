// The wlroots backend against a real sway (the `sway` fixture: headless, HEADLESS-1 at 1920x1080@144Hz beside
// HEADLESS-2 at 1280x720@60Hz, both custom modes). wlr-randr is the independent oracle for the heads' mode lists
// and sets modes from outside; the rates in force are read back through Xwayland, whose RandR outputs mirror
// the compositor's wl_outputs.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ChosenOutput.h"
#include "core/DisplayModes.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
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

class WlrDisplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto vars = vantrel_test::ReadSessionVars(VANTREL_SWAY_DIR);
        if (!vars || vars->count("XWAYLAND_DISPLAY") == 0) {
            VANTREL_SKIP_OR_FAIL("no sway: " VANTREL_SWAY_DIR "/env is missing (scripts/compositor sway start)");
        }
        for (const char* tool : {"wlr-randr", "xrandr"}) {
            if (!CommandOutput(std::string("command -v ") + tool)) {
                VANTREL_SKIP_OR_FAIL(std::string(tool) + " not found (Debian: wlr-randr, x11-xserver-utils)");
            }
        }
        vantrel_test::UseSession(*vars);
        g_xwayland = vars->at("XWAYLAND_DISPLAY");
        ASSERT_TRUE(SetThroughWlrRandr(144));
        ASSERT_EQ(AskXwayland(), kStart);
        m_device = OpenWlrDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the wlroots probe did not answer under sway";
    }

    void TearDown() override { SetThroughWlrRandr(144); }

    std::unique_ptr<DisplayDevice> m_device;
};

TEST_F(WlrDisplayDeviceTest, ListsEveryHeadWithTheOraclesModesAndTheRateInForce) {
    EXPECT_STREQ(m_device->BackendName(), "wlroots");
    const std::vector<RandrHead> oracle = AskWlrRandr();
    const std::vector<ShownOutput> shown = AskXwayland();
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    ASSERT_EQ(oracle.size(), 2u);
    const char* const names[] = {"HEADLESS-1", "HEADLESS-2"};
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(outputs[i].Id, names[i]) << "the first output the compositor made comes first";
        for (const RandrHead& head : oracle) {
            if (head.name == outputs[i].Id) {
                ASSERT_EQ(outputs[i].Modes.size(), head.modes.size());
                for (size_t m = 0; m < head.modes.size(); ++m) {
                    EXPECT_EQ(outputs[i].Modes[m].Width, head.modes[m].Width);
                    EXPECT_EQ(outputs[i].Modes[m].Height, head.modes[m].Height);
                    EXPECT_EQ(outputs[i].Modes[m].RefreshMilliHz, head.modes[m].RefreshMilliHz);
                }
            }
        }
        // Custom modes: the head names no current mode, wl_output tells the one in force.
        EXPECT_EQ(outputs[i].Current.Width, shown[i].width);
        EXPECT_EQ(outputs[i].Current.Height, shown[i].height);
        EXPECT_EQ(std::lround(outputs[i].Current.RefreshMilliHz / 1000.0), shown[i].rate);
        EXPECT_TRUE(outputs[i].CustomModes);
    }
    // The oracle lists no mode at the current size, so neither does the rate list.
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "");
    EXPECT_EQ(GetCurrentFrequency(*m_device), 144);
}

TEST_F(WlrDisplayDeviceTest, ReadsARateSetFromOutside) {
    ASSERT_TRUE(SetThroughWlrRandr(120));
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs[0].Current.RefreshMilliHz, 120000);
    EXPECT_EQ(GetCurrentFrequency(*m_device), 120);
}

TEST_F(WlrDisplayDeviceTest, ChangeIsReadBackAndLeavesTheOtherOutputAsItWas) {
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
    ChosenOutput chosen(*m_device, log);
    chosen.Choose("HEADLESS-2");
    EXPECT_EQ(GetCurrentFrequency(chosen), 60);
    for (const int hz : {75, 120, 60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(chosen, hz), DisplayChangeResult::Successful);
        std::vector<ShownOutput> expected = kStart;
        expected[1].rate = hz;
        EXPECT_EQ(AskXwayland(), expected);
        EXPECT_EQ(GetCurrentFrequency(chosen), hz);
    }
    EXPECT_TRUE(log.lines.empty());
    // The monitor's own name: sway's headless outputs give "headless" as maker and as model.
    for (const DisplayOutput& output : m_device->Outputs()) {
        EXPECT_EQ(output.MonitorName, "headless") << output.Name;
    }
}

TEST_F(WlrDisplayDeviceTest, AbsentModeIsBadModeAndChangesNothing) {
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    struct Case {
        const char* what;
        DisplayMode mode;
    };
    const Case cases[] = {
        {"a mode the head does not list", {1920, 1080, 75000, 0, "0:1920x1080@75000"}},
        {"a custom mode without a rate", {1920, 1080, 0, 0, ""}},
        {"a custom mode without a size", {0, 1080, 60000, 0, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_device->ChangeMode(outputs[0], c.mode), DisplayChangeResult::BadMode);
    }
    for (const int hz : {0, -60}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
    }
    EXPECT_EQ(AskXwayland(), kStart);
    // The connection survived every refusal: the compositor still takes a change.
    EXPECT_EQ(SetDisplayFrequency(*m_device, 60), DisplayChangeResult::Successful);
}

TEST_F(WlrDisplayDeviceTest, RateInForceChangesNothing) {
    EXPECT_EQ(SetDisplayFrequency(*m_device, 144), DisplayChangeResult::Successful);
    EXPECT_EQ(AskXwayland(), kStart);
}

template <typename Call>
std::chrono::milliseconds Took(Call call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(WlrGoneTest, FrozenOrEndedSwayGivesNoOutputsAndFailedChangesInBoundedTime) {
    vantrel_test::PrivateCompositor sway("sway");
    if (!sway.Running()) {
        VANTREL_SKIP_OR_FAIL("a private sway did not start (scripts/compositor sway start)");
    }
    vantrel_test::UseSession(sway.vars());
    auto device = OpenWlrDisplayDevice();
    ASSERT_NE(device, nullptr);
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    DisplayMode custom = outputs[0].Current;
    custom.RefreshMilliHz = 60000;

    ASSERT_EQ(kill(sway.pid(), SIGSTOP), 0);
    EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), 5s);
    EXPECT_LT(Took([&] { EXPECT_EQ(device->ChangeMode(outputs[0], custom), DisplayChangeResult::Failed); }), 5s);
    kill(sway.pid(), SIGCONT);

    sway.Stop();
    EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), 1s);
    EXPECT_EQ(device->ChangeMode(outputs[0], custom), DisplayChangeResult::Failed);
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Failed);
    EXPECT_EQ(OpenWlrDisplayDevice(), nullptr);
}

}  // namespace
