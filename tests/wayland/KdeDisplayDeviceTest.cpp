// The KDE backend against a real KWin (the `kwin` fixture: kwin_wayland --virtual with two outputs, each with one
// 1024x768 mode at 60 Hz), with kscreen-doctor as the independent oracle. KWin's virtual outputs offer a single
// mode, so a rate change that KWin carries out cannot be shown here: these tests cover the listing, the order,
// the rate in force and the refused rate.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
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

struct DoctorMode {
    int width = 0;
    int height = 0;
    int rate = 0;
    bool current = false;
};

struct DoctorOutput {
    std::string name;
    int priority = 0;
    std::string geometry;
    std::vector<DoctorMode> modes;
};

// kscreen-doctor's outputs in priority order ("Output: 1 Virtual-0 enabled connected priority 1 ... Modes:
// 0:1024x768@60*! Geometry: 0,0 1024x768 ..."), its colours taken out.
std::vector<DoctorOutput> AskKscreenDoctor() {
    const std::string raw = CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor -o").value_or("");
    const std::string text = std::regex_replace(raw, std::regex("\x1b\\[[0-9;]*m"), "");
    std::vector<DoctorOutput> outputs;
    const std::regex output(R"(Output: \d+ (\S+) .*?priority (\d+).*?Modes: (.*?) Geometry: (\S+ \S+))");
    const std::regex mode(R"((\d+):(\d+)x(\d+)@(\d+)(\*?))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), output); it != std::sregex_iterator(); ++it) {
        DoctorOutput entry{(*it)[1], std::stoi((*it)[2]), (*it)[4], {}};
        const std::string modes = (*it)[3];
        for (auto m = std::sregex_iterator(modes.begin(), modes.end(), mode); m != std::sregex_iterator(); ++m) {
            entry.modes.push_back({std::stoi((*m)[2]), std::stoi((*m)[3]), std::stoi((*m)[4]), (*m)[5] == "*"});
        }
        outputs.push_back(entry);
    }
    std::sort(outputs.begin(), outputs.end(),
              [](const DoctorOutput& a, const DoctorOutput& b) { return a.priority < b.priority; });
    return outputs;
}

// A summary of what the oracle shows, to see that nothing changed.
std::string Shown() {
    std::string text;
    for (const DoctorOutput& output : AskKscreenDoctor()) {
        text += output.name + " p" + std::to_string(output.priority) + " " + output.geometry;
        for (const DoctorMode& mode : output.modes) {
            text += " " + std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
                    std::to_string(mode.rate) + (mode.current ? "*" : "");
        }
        text += "\n";
    }
    return text;
}

bool MakePrimary(const std::string& name) {
    return CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor output." + name + ".priority.1").has_value();
}

class KdeDisplayDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto vars = vantrel_test::ReadSessionVars(VANTREL_KWIN_DIR);
        if (!vars) {
            VANTREL_SKIP_OR_FAIL("no KWin: " VANTREL_KWIN_DIR "/env is missing (scripts/compositor kwin start)");
        }
        if (!CommandOutput("command -v kscreen-doctor")) {
            VANTREL_SKIP_OR_FAIL("kscreen-doctor not found (Debian: kscreen, qtwayland5)");
        }
        vantrel_test::UseSession(*vars);
        ASSERT_TRUE(MakePrimary("Virtual-0"));
        m_device = OpenKdeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the KDE probe did not answer under KWin";
    }

    void TearDown() override { MakePrimary("Virtual-0"); }

    std::unique_ptr<DisplayDevice> m_device;
};

TEST_F(KdeDisplayDeviceTest, ListsEveryOutputWithTheOraclesModesInPriorityOrder) {
    EXPECT_STREQ(m_device->BackendName(), "KDE");
    const std::vector<DoctorOutput> oracle = AskKscreenDoctor();
    ASSERT_EQ(oracle.size(), 2u) << "the fixture's KWin should show two outputs";
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), oracle.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(oracle[i].name);
        EXPECT_EQ(outputs[i].Id, oracle[i].name);
        ASSERT_EQ(outputs[i].Modes.size(), oracle[i].modes.size());
        for (size_t m = 0; m < outputs[i].Modes.size(); ++m) {
            EXPECT_EQ(outputs[i].Modes[m].Width, oracle[i].modes[m].width);
            EXPECT_EQ(outputs[i].Modes[m].Height, oracle[i].modes[m].height);
            EXPECT_EQ(std::lround(outputs[i].Modes[m].RefreshMilliHz / 1000.0), oracle[i].modes[m].rate);
            EXPECT_EQ(outputs[i].Modes[m].NativeId == outputs[i].Current.NativeId, oracle[i].modes[m].current);
        }
        EXPECT_FALSE(outputs[i].CustomModes);
    }
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "60");
    EXPECT_EQ(GetCurrentFrequency(*m_device), 60);
}

TEST_F(KdeDisplayDeviceTest, PriorityOneIsThePrimary) {
    for (const char* primary : {"Virtual-1", "Virtual-0"}) {
        SCOPED_TRACE(primary);
        ASSERT_TRUE(MakePrimary(primary));
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[0].Id, primary);
    }
}

TEST_F(KdeDisplayDeviceTest, RateInForceChangesNothingAndAbsentRateIsBadMode) {
    const std::string before = Shown();
    ASSERT_NE(before.find("1024x768@60*"), std::string::npos) << before;
    struct Case {
        int hz;
        DisplayChangeResult expected;
    };
    const Case cases[] = {
        {60, DisplayChangeResult::Successful},
        {144, DisplayChangeResult::BadMode},
        {59, DisplayChangeResult::BadMode},
        {0, DisplayChangeResult::BadMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, c.hz), c.expected);
        EXPECT_EQ(Shown(), before);
    }
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_FALSE(outputs.empty());
    DisplayMode madeUp = outputs[0].Current;
    madeUp.RefreshMilliHz = 144000;
    madeUp.NativeId = "0:1024x768@144000";
    EXPECT_EQ(m_device->ChangeMode(outputs[0], madeUp), DisplayChangeResult::BadMode);
    EXPECT_EQ(m_device->ChangeMode(outputs[0], outputs[0].Current), DisplayChangeResult::Successful);
    EXPECT_EQ(Shown(), before);
}

// The output that is not the primary, chosen by name: the calls go to it, and the other output and the
// priorities stay as they are. (With one mode per output, a change KWin carries out cannot be shown.)
TEST_F(KdeDisplayDeviceTest, AChosenOtherOutputTakesTheCallsAndLeavesThePrimary) {
    class Log : public EventLog {
    public:
        std::vector<std::string> lines;
        void AddLog(const std::string& message) override { lines.push_back(message); }
    } log;
    const std::string before = Shown();
    ChosenOutput chosen(*m_device, log);
    chosen.Choose("Virtual-1");
    const std::vector<DisplayOutput> outputs = chosen.Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].Name, "Virtual-1");
    EXPECT_EQ(m_device->Outputs()[0].Name, "Virtual-0") << "the device's own order keeps the primary first";
    EXPECT_EQ(GetAvailableFrequencies(chosen), "60");
    EXPECT_EQ(SetDisplayFrequency(chosen, 60), DisplayChangeResult::Successful);
    EXPECT_EQ(SetDisplayFrequency(chosen, 144), DisplayChangeResult::BadMode);
    EXPECT_EQ(Shown(), before);
    EXPECT_TRUE(log.lines.empty());

    chosen.Choose("Virtual-7");
    EXPECT_EQ(chosen.Outputs()[0].Name, "Virtual-0");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Display Virtual-7 not found, using the primary display"});
}

template <typename Call>
std::chrono::milliseconds Took(Call call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(KdeGoneTest, FrozenOrEndedKWinGivesNoOutputsAndFailedChangesInBoundedTime) {
    vantrel_test::PrivateCompositor kwin("kwin");
    if (!kwin.Running()) {
        VANTREL_SKIP_OR_FAIL("a private KWin did not start (scripts/compositor kwin start)");
    }
    vantrel_test::UseSession(kwin.vars());
    auto device = OpenKdeDisplayDevice();
    ASSERT_NE(device, nullptr);
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_FALSE(outputs.empty());

    ASSERT_EQ(kill(kwin.pid(), SIGSTOP), 0);
    EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), 5s);
    EXPECT_LT(Took([&] { EXPECT_EQ(device->ChangeMode(outputs[0], outputs[0].Current), DisplayChangeResult::Failed); }),
              5s);
    kill(kwin.pid(), SIGCONT);

    kwin.Stop();
    EXPECT_LT(Took([&] { EXPECT_TRUE(device->Outputs().empty()); }), 1s);
    EXPECT_EQ(device->ChangeMode(outputs[0], outputs[0].Current), DisplayChangeResult::Failed);
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Failed);
    EXPECT_EQ(OpenKdeDisplayDevice(), nullptr);
}

}  // namespace
