// The X11 backend against the private X server (scripts/xserver: one output, DUMMY0, with 1600x900 at 60, 75,
// 120 and 144 Hz and 1280x1024 at 100 Hz among others), with xrandr as the independent oracle: the display
// contract, then what only RandR has.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "platform/os/ProcessTable.h"
#include "tests/platform/DisplayContract.h"
#include "tests/platform/XrandrOracle.h"
#include "tests/support/ChosenRates.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/RealProcess.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/XrandrEdid.h"

namespace {

using vantrel_test::OracleOutput;

using Oracle = vantrel_test::XrandrOutput;
using OracleMode = vantrel_test::XrandrMode;

std::string Run(const std::string& command) {
    return vantrel_test::RunCommand(command).output;
}

// What xrandr shows of `wanted`, or else of the primary output, with its configuration time.
Oracle AskXrandr(const std::string& wanted = "") {
    Oracle oracle =
        vantrel_test::ChooseXrandrOutput(vantrel_test::ParseXrandrOutputs(Run("xrandr --current 2>&1")), wanted);
    oracle.timestamp = vantrel_test::XrandrTimestamp(Run("xrandr --verbose 2>&1"), oracle.output);
    return oracle;
}

std::string SetWithXrandr(const std::string& output, int width, int height, int rate) {
    return Run("xrandr --output " + output + " --mode " + std::to_string(width) + "x" + std::to_string(height) +
               " --rate " + std::to_string(rate) + " 2>&1");
}

// The X11 backend's side of the contract suites.
class X11Backend {
public:
    static constexpr const char* kName = "X11";
    static constexpr int32_t kRateTolerance = 5;  // xrandr prints the rate to two decimals
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() {
        m_display = std::getenv("DISPLAY");
        m_oracle = AskXrandr();
        ASSERT_FALSE(m_oracle.output.empty()) << "xrandr lists no connected output";
        ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 60), "");
    }
    void TearDown() { EXPECT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 60), ""); }
    std::unique_ptr<DisplayDevice> Open() { return OpenX11DisplayDevice(); }

    std::vector<OracleOutput> Ask() {
        const Oracle oracle = AskXrandr();
        if (oracle.output.empty()) {
            return {};
        }
        return {vantrel_test::AsOracleOutput(oracle, oracle.output, oracle.place)};
    }
    std::string Stamp() { return AskXrandr().timestamp; }
    std::string Key(const DisplayOutput& output) const { return output.Name; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 50000;
        mode.NativeId = "4000000000";
        return mode;
    }

    // The server stays, but DISPLAY points at a display number nobody serves.
    class Unserved : public vantrel_test::DisplayAbsence {
    public:
        explicit Unserved(std::string display) : m_display(std::move(display)) {}
        ~Unserved() override { setenv("DISPLAY", m_display.c_str(), 1); }
        void End() override {
            int n = 977;
            struct stat st {};
            while (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) {
                ++n;
            }
            setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
        }

    private:
        std::string m_display;
    };
    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) { away = std::make_unique<Unserved>(m_display); }

private:
    std::string m_display;
    Oracle m_oracle;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(X11, DisplayContract, X11Backend);
INSTANTIATE_TYPED_TEST_SUITE_P(X11, DisplayChangeContract, X11Backend);
}  // namespace vantrel_test

namespace {

class X11Display : public ::testing::Test {
protected:
    void SetUp() override {
        m_oracle = AskXrandr();
        ASSERT_FALSE(m_oracle.output.empty()) << "xrandr lists no connected output";
        ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 60), "");
        m_oracle = AskXrandr();
        ASSERT_NE(m_oracle.Current(), nullptr);
        m_device = OpenDisplayDevice();
        ASSERT_STREQ(m_device->BackendName(), "X11");
    }

    // The output we drive as the backend lists it.
    DisplayOutput Primary() {
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        EXPECT_FALSE(outputs.empty());
        return outputs.empty() ? DisplayOutput{} : outputs.front();
    }

    // Every test leaves the display at the start mode of the server.
    void TearDown() override { EXPECT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 60), ""); }

    Oracle m_oracle;
    std::unique_ptr<DisplayDevice> m_device;
};

// RandR's own mode ids and the server's depth.
TEST_F(X11Display, EachModeHasItsOwnIdAndTheServersDepth) {
    const DisplayOutput output = Primary();
    EXPECT_FALSE(output.Id.empty());
    EXPECT_FALSE(output.CustomModes);
    std::set<std::string> ids;
    for (const DisplayMode& mode : output.Modes) {
        EXPECT_EQ(mode.BitsPerPel, 24) << "the server's depth";
        EXPECT_FALSE(mode.NativeId.empty());
        ids.insert(mode.NativeId);
    }
    EXPECT_EQ(ids.size(), output.Modes.size()) << "each mode has its own id";
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "120\r\n144\r\n60\r\n75") << "the fixture's rates at 1600x900";
}

TEST_F(X11Display, AModeSetFromOutsideIsReadBack) {
    for (int rate : {75, 120, 144, 60}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, rate), "");
        const DisplayMode mode = Primary().Current;
        EXPECT_EQ(mode.Width, 1600);
        EXPECT_EQ(mode.Height, 900);
        EXPECT_EQ(RoundedHz(mode.RefreshMilliHz), rate);
        EXPECT_NEAR(mode.RefreshMilliHz / 1000.0, AskXrandr().Current()->rate, 0.006);
        EXPECT_EQ(GetCurrentFrequency(*m_device), rate);
    }
    ASSERT_EQ(SetWithXrandr(m_oracle.output, 1280, 1024, 100), "");
    const DisplayMode other = Primary().Current;
    EXPECT_EQ(other.Width, 1280);
    EXPECT_EQ(other.Height, 1024);
    EXPECT_EQ(RoundedHz(other.RefreshMilliHz), 100);
}

// The program's path: core finds the rate in force needs no change, so the server sets no mode.
TEST_F(X11Display, TheProgramLeavesTheRateInForceAlone) {
    ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 120), "");
    const Oracle before = AskXrandr();
    EXPECT_EQ(SetDisplayFrequency(*m_device, 120), DisplayChangeResult::Successful);
    const Oracle after = AskXrandr();
    EXPECT_EQ(after.timestamp, before.timestamp) << "no mode was set";
    EXPECT_EQ(std::lround(after.Current()->rate), 120);
}

TEST_F(X11Display, ARateOfferedOnlyAtAnotherSizeIsABadMode) {
    for (const int32_t hz : {100, 59}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, hz), DisplayChangeResult::BadMode);
        const Oracle after = AskXrandr();
        ASSERT_NE(after.Current(), nullptr);
        EXPECT_EQ(std::lround(after.Current()->rate), 60);
        EXPECT_EQ(after.timestamp, m_oracle.timestamp) << "no mode was set";
    }
}

TEST_F(X11Display, AModeIdTheServerDoesNotHaveIsABadMode) {
    const DisplayOutput output = Primary();
    ASSERT_FALSE(output.Modes.empty());
    for (const char* id : {"4000000000", "12x", "-1"}) {
        SCOPED_TRACE(id);
        DisplayMode mode = output.Modes.front();
        mode.NativeId = id;
        EXPECT_EQ(m_device->ChangeMode(output, mode), DisplayChangeResult::BadMode);
        EXPECT_EQ(AskXrandr().timestamp, m_oracle.timestamp) << "no mode was set";
    }
}

// The watcher on the real server: the return to the default rate fails while the output is switched off, is
// tried again quietly, and puts the default in force once the output is back at the profile's rate.
TEST_F(X11Display, AReturnThatFailsWhileTheOutputIsOffIsTriedAgainUntilItIsBack) {
    const auto processes = OpenProcessTable();
    RecordingLog view;
    RateController rate(*m_device, view);
    rate.SetDefaultRate(60000);
    Watcher watcher(*processes);
    RateController::Clock::time_point now{std::chrono::hours(1)};
    rate.SetClock([&now] { return now; });
    // A name of this test's own: the watcher sees every process on the machine, other runs of this test too.
    const std::string name = vantrel_test::UniqueExeName("vantrel-retry");
    const std::vector<ProfileEntry> lines = ParseProfileLines({name + "@144"});

    vantrel_test::RealProcess game = vantrel_test::RealProcess::CopyOf("/bin/sleep", name);
    TickOnce(rate, watcher, lines);
    ASSERT_EQ(view.Log, std::vector<std::string>{"Frequency was set to: 144Hz"});
    ASSERT_NEAR(AskXrandr().Current()->rate, 144, 0.5);

    ASSERT_EQ(vantrel_test::RunCommand("xrandr --output " + m_oracle.output + " --off 2>&1").output, "");
    game.Stop();
    TickOnce(rate, watcher, lines);
    ASSERT_EQ(view.Log.size(), 4u);
    EXPECT_EQ(view.Log[3], "VGA driver failed to set 60Hz mode !");
    EXPECT_TRUE(rate.State().ReturnPending);

    for (int i = 0; i < 3; ++i) {
        now += RateController::ReturnRetryInterval;
        TickOnce(rate, watcher, lines);
    }
    EXPECT_EQ(view.Log.size(), 4u) << "the failed tries are not logged again";
    EXPECT_EQ(AskXrandr().Current(), nullptr) << "the output stays off";

    ASSERT_EQ(SetWithXrandr(m_oracle.output, 1600, 900, 144), "");
    TickOnce(rate, watcher, lines);
    EXPECT_NEAR(AskXrandr().Current()->rate, 144, 0.5) << "no try within the interval";
    now += RateController::ReturnRetryInterval;
    TickOnce(rate, watcher, lines);
    const Oracle after = AskXrandr();
    ASSERT_NE(after.Current(), nullptr);
    EXPECT_NEAR(after.Current()->rate, 60, 0.5);
    EXPECT_EQ(view.Log.back(), "Frequency was set to: 60Hz");
    EXPECT_FALSE(rate.State().ReturnPending);
}

// The monitor's own name and its identity come from the output's EDID, read once, as a real monitor's driver sets it.
TEST_F(X11Display, TheMonitorNameAndIdentityAreTheOnesInTheEdid) {
    EXPECT_EQ(Primary().MonitorName, "") << "the dummy driver gives no EDID";
    EXPECT_EQ(Primary().Identity, "");
    std::vector<uint8_t> nameOnly(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), nameOnly.begin());
    const std::string name = "VANTREL TEST\n";
    nameOnly[72 + 3] = 0xFC;
    std::copy(name.begin(), name.end(), nameOnly.begin() + 72 + 5);
    const struct {
        const char* what;
        std::vector<uint8_t> edid;
        std::string monitorName;
        std::string identity;
    } cases[] = {
        {"a name and a serial", vantrel_test::MonitorEdid("DEL", 0xA0B4, "CN0ABC123", "DELL U2720Q"), "DELL U2720Q",
         "DEL:A0B4:CN0ABC123"},
        {"no serial", vantrel_test::MonitorEdid("VTL", 0x0144, "", ""), "", "VTL:0144:"},
        {"no manufacturer: a name but no identity", nameOnly, "VANTREL TEST", ""},
        {"no EDID", {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vantrel_test::SetOutputEdid(m_oracle.output, c.edid));
        const DisplayOutput output = Primary();
        EXPECT_EQ(output.MonitorName, c.monitorName);
        EXPECT_EQ(output.Identity, c.identity);
    }
}

// A second output lit beside the primary: the dummy driver's DUMMY1, given the 1280x1024 modes and set to
// 100 Hz there, while the primary stays at 1600x900 and 60 Hz.
class X11TwoOutputs : public X11Display {
protected:
    void SetUp() override {
        X11Display::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NE(m_oracle.output, kSecond);
        ::Run("xrandr --addmode " + std::string(kSecond) + " 1280x1024 2>&1");
        ASSERT_EQ(::Run("xrandr --output " + std::string(kSecond) + " --mode 1280x1024 --rate 100 --pos 0x0 2>&1"), "");
        // A full query makes the server look at the outputs again and report the second one connected.
        ::Run("xrandr 2>&1");
        ASSERT_NEAR(RateOf(kSecond), 100, 0.5);
    }

    void TearDown() override {
        ::Run("xrandr --output " + std::string(kSecond) + " --off 2>&1");
        ::Run("xrandr --delmode " + std::string(kSecond) + " 1280x1024 2>&1");
        X11Display::TearDown();
        ::Run("xrandr --fb 1600x900 2>&1");
    }

    // The rate xrandr shows in force on `output`; 0 when none is.
    static double RateOf(const std::string& output) {
        const Oracle oracle = AskXrandr(output);
        const OracleMode* current = oracle.Current();
        return current == nullptr ? 0 : current->rate;
    }

    // xrandr's rates at the output's current size, as the rate list shows them.
    static std::set<std::string> RatesOf(const std::string& output) {
        return vantrel_test::RatesAtCurrentSize(AskXrandr(output));
    }

    static constexpr char kSecond[] = "DUMMY1";
};

TEST_F(X11TwoOutputs, BothOutputsAreListedAndOnlyTheChosenOneChanges) {
    const std::vector<DisplayOutput> outputs = m_device->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].Name, m_oracle.output) << "the primary first";
    EXPECT_EQ(outputs[1].Name, kSecond);

    const struct {
        const char* what;
        std::string chosen;
        std::string changed;  // the output that must change
        std::string other;    // the output that must not
        int32_t asked;
    } cases[] = {
        {"no choice: the primary", "", m_oracle.output, kSecond, 144},
        {"the second output", kSecond, kSecond, m_oracle.output, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        RateController rate(*m_device, log);
        rate.SetChosenOutput(c.chosen);
        const std::vector<std::string> listed = SplitRateList(RatesOn(rate));
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), RatesOf(c.changed));

        const double otherRate = RateOf(c.other);
        EXPECT_EQ(rate.PickedByHand(WholeRate(c.asked)), DisplayChangeResult::Successful);
        EXPECT_NEAR(RateOf(c.changed), c.asked, 0.5);
        EXPECT_NEAR(RateOf(c.other), otherRate, 0.005);
        EXPECT_EQ(CurrentOn(rate), c.asked);
        EXPECT_EQ(log.Log, std::vector<std::string>{"Frequency was set to: " + std::to_string(c.asked) + "Hz"});
    }
}

// The watcher on the second output with a real process; once that output is switched off, the primary serves
// and the absence is logged once.
TEST_F(X11TwoOutputs, TheWatcherActsOnTheChosenOutputAndFallsBackWhenItGoes) {
    const auto processes = OpenProcessTable();
    RecordingLog view;
    RateController rate(*m_device, view);
    rate.SetChosenOutput(kSecond);
    rate.SetDefaultRate(100000);
    Watcher watcher(*processes);
    // A name of this test process's own, so that another test run on the machine cannot answer for it.
    const std::string game = "vantrel-second-" + std::to_string(getpid()) + ".exe";
    const std::vector<ProfileEntry> profiles = ParseProfileLines({game + "@75"});

    vantrel_test::RealProcess running = vantrel_test::RealProcess::CopyOf("/bin/sleep", game);
    TickOnce(rate, watcher, profiles);
    EXPECT_NEAR(RateOf(kSecond), 75, 0.5);
    EXPECT_NEAR(RateOf(m_oracle.output), 60, 0.5);
    running.Stop();
    TickOnce(rate, watcher, profiles);
    EXPECT_NEAR(RateOf(kSecond), 100, 0.5);
    EXPECT_NEAR(RateOf(m_oracle.output), 60, 0.5);
    EXPECT_EQ(view.Log, (std::vector<std::string>{"Frequency was set to: 75Hz", "Process " + game + " not running.",
                                                  "Returning to default frequency: 100Hz"}));

    ASSERT_EQ(::Run("xrandr --output " + std::string(kSecond) + " --off 2>&1"), "");
    view.Log.clear();
    EXPECT_EQ(rate.PickedByHand(WholeRate(75)), DisplayChangeResult::Successful);
    EXPECT_NEAR(RateOf(m_oracle.output), 75, 0.5) << "the primary stands in";
    EXPECT_EQ(rate.PickedByHand(WholeRate(60)), DisplayChangeResult::Successful);
    EXPECT_EQ(view.Log, (std::vector<std::string>{"Display DUMMY1 not found, using the primary display",
                                                  "Frequency was set to: 75Hz", "Frequency was set to: 60Hz"}));
    EXPECT_NEAR(RateOf(m_oracle.output), 60, 0.5);
}

// True when `descriptor` turns readable within a generous bound; the bound only keeps a broken run from hanging.
bool TurnsReadable(int descriptor) {
    pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
    return descriptor >= 0 && poll(&entry, 1, 20'000) == 1;
}

// Every change of the display, whoever makes it, turns the watch readable once, and the watch is quiet again
// once what came is taken.
TEST_F(X11Display, AChangeOfTheDisplayTurnsTheWatchReadableAndIsTakenOnce) {
    const int descriptor = m_device->ChangeDescriptor();
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(m_device->ChangeDescriptor(), descriptor) << "the watch is kept";
    EXPECT_FALSE(m_device->TakeChanges()) << "nothing has changed since the watch opened";

    const std::string output = m_oracle.output;
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"another rate from outside", [&] { EXPECT_EQ(SetWithXrandr(output, 1600, 900, 144), ""); }},
        {"another size from outside", [&] { EXPECT_EQ(SetWithXrandr(output, 1280, 1024, 100), ""); }},
        {"the output off", [&] { EXPECT_EQ(::Run("xrandr --output " + output + " --off 2>&1"), ""); }},
        {"the output on again", [&] { EXPECT_EQ(::Run("xrandr --output " + output + " --auto 2>&1"), ""); }},
        {"a mode set back from outside", [&] { EXPECT_EQ(SetWithXrandr(output, 1600, 900, 75), ""); }},
        {"the backend's own change",
         [&] { EXPECT_EQ(SetDisplayFrequency(*m_device, 120), DisplayChangeResult::Successful); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        ASSERT_TRUE(TurnsReadable(m_device->ChangeDescriptor()));
        EXPECT_TRUE(m_device->TakeChanges());
        // A round trip of another client: the server has sent out what it had for every client by its end.
        ::Run("xrandr --current 2>&1");
        EXPECT_FALSE(m_device->TakeChanges()) << "all that came was taken";
        EXPECT_EQ(m_device->ChangeDescriptor(), descriptor);
    }
}

// A server of the test's own (scripts/xserver, the same dummy configuration), which the test stops and starts
// again; DISPLAY names it while the test runs.
class X11ServerGoesAway : public ::testing::Test {
protected:
    void SetUp() override {
        m_display = std::getenv("DISPLAY");
        Start();
    }

    void TearDown() override {
        Stop();
        setenv("DISPLAY", m_display.c_str(), 1);
    }

    void Start() {
        const auto started = vantrel_test::RunCommand(Script() + " start " + m_dir.File("server") + " 2>&1");
        ASSERT_EQ(started.status, 0) << started.output;
        const std::string display = vantrel_test::ReadFileBytes(m_dir.Path() / "server" / "display");
        setenv("DISPLAY", display.substr(0, display.find('\n')).c_str(), 1);
    }

    // Stops the server by the process id its start wrote down.
    void Stop() { ::Run(Script() + " stop " + m_dir.File("server") + " 2>&1"); }

    static std::string Script() { return VANTREL_XSERVER_SCRIPT; }

    std::string m_display;
    vantrel_test::TempDir m_dir;
};

TEST_F(X11ServerGoesAway, TheWatchTellsOnceAndIsOpenedAgainWhenTheServerIsBack) {
    const std::unique_ptr<DisplayDevice> device = OpenX11DisplayDevice();
    ASSERT_NE(device, nullptr);
    const int first = device->ChangeDescriptor();
    ASSERT_GE(first, 0);
    EXPECT_FALSE(device->TakeChanges());

    Stop();
    ASSERT_TRUE(TurnsReadable(first)) << "the closed connection wakes the watcher";
    EXPECT_TRUE(device->TakeChanges()) << "the lost watch is told";
    EXPECT_EQ(device->ChangeDescriptor(), -1) << "nobody serves the display";
    EXPECT_FALSE(device->TakeChanges()) << "told once";

    Start();
    ASSERT_FALSE(HasFatalFailure());
    const int second = device->ChangeDescriptor();
    ASSERT_GE(second, 0);
    EXPECT_TRUE(device->TakeChanges()) << "what changed while the watch was away is unknown";
    EXPECT_FALSE(device->TakeChanges());
    const Oracle oracle = AskXrandr();
    ASSERT_FALSE(oracle.output.empty());
    EXPECT_EQ(SetWithXrandr(oracle.output, 1600, 900, 144), "");
    ASSERT_TRUE(TurnsReadable(device->ChangeDescriptor()));
    EXPECT_TRUE(device->TakeChanges());
    ::Run("xrandr --current 2>&1");
    EXPECT_FALSE(device->TakeChanges());
}

}  // namespace

namespace {

// The fixture's server with modes at 59.94, 119.88 and 143.98 Hz beside its own at 1600x900, added by xrandr and
// taken away again after each test.
class ExactRateX11 : public X11Display {
protected:
    void SetUp() override {
        X11Display::SetUp();
        for (const vantrel_test::FractionalMode& mode : vantrel_test::kFractionalModes) {
            ::Run(std::string("xrandr --newmode ") + mode.name + " " + mode.timings + " 2>&1");
            ASSERT_EQ(::Run("xrandr --addmode " + m_oracle.output + " " + mode.name + " 2>&1"), "") << mode.name;
        }
    }

    void TearDown() override {
        X11Display::TearDown();
        for (const vantrel_test::FractionalMode& mode : vantrel_test::kFractionalModes) {
            ::Run("xrandr --delmode " + m_oracle.output + " " + mode.name + " 2>&1");
            ::Run(std::string("xrandr --rmmode ") + mode.name + " 2>&1");
        }
    }

    // Puts the mode `name` (a fixture mode "1600x900", at 60 Hz, or one of kFractionalModes) in force from outside.
    void StartAt(const std::string& name) {
        const std::string rate = name == "1600x900" ? " --rate 60" : "";
        ASSERT_EQ(::Run("xrandr --output " + m_oracle.output + " --mode " + name + rate + " 2>&1"), "");
    }

    // The rate of the mode in force, as xrandr --verbose shows it ("59.94").
    std::string ClockInForce() {
        return vantrel_test::XrandrCurrentClock(::Run("xrandr --verbose 2>&1"), m_oracle.output);
    }
};

TEST_F(ExactRateX11, EachRateIsListedOnceAtItsExactRate) {
    StartAt("1600x900_59.94");
    const DisplayOutput output = Primary();
    EXPECT_EQ(output.Current.RefreshMilliHz, 59940);
    std::set<int32_t> rates;
    for (const DisplayMode& mode : output.Modes) {
        if (mode.Width == 1600 && mode.Height == 900) {
            rates.insert(mode.RefreshMilliHz);
        }
    }
    EXPECT_EQ(rates, (std::set<int32_t>{59940, 60000, 75000, 119880, 120000, 143980, 143993}));
    EXPECT_EQ(GetAvailableFrequencies(*m_device), "119.88\r\n120\r\n143.98\r\n144\r\n59.94\r\n60\r\n75");
}

// A profile's program runs and ends on the real server: the mode it puts in force and the one its end returns to,
// the default being the output's own rate as a first run stores it.
TEST_F(ExactRateX11, AProfileSwitchesToItsExactModeAndItsEndReturnsToTheOneTheOutputHad) {
    const struct {
        const char* what;
        const char* start;  // the mode in force before
        const char* rate;   // the profile line's rate
        const char* during;
        const char* after;
        const char* logged;  // the change's log line
    } cases[] = {
        {"from 59.94 to 144 and back to 59.94, not to the 60 beside it", "1600x900_59.94", "144", "143.99", "59.94",
         "Frequency was set to: 144Hz"},
        {"a profile at 59.94", "1600x900", "59.94", "59.94", "60.00", "Frequency was set to: 59.94Hz"},
        {"119, as Windows shows 119.88", "1600x900", "119", "119.88", "60.00", "Frequency was set to: 119Hz"},
        {"143, as Windows shows 143.98", "1600x900_59.94", "143", "143.98", "59.94", "Frequency was set to: 143Hz"},
        {"60 beside 59.94 and 60 takes 60", "1600x900_59.94", "60", "60.00", "59.94", "Frequency was set to: 60Hz"},
    };
    const auto processes = OpenProcessTable();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartAt(c.start);
        RecordingLog view;
        RateController rate(*m_device, view);
        rate.SetDefaultRate(rate.OwnRate());
        Watcher watcher(*processes);
        const std::string name = vantrel_test::UniqueExeName("exact-x11");
        const std::vector<ProfileEntry> lines = ParseProfileLines({name + "@" + c.rate});

        vantrel_test::RealProcess game = vantrel_test::RealProcess::CopyOf("/bin/sleep", name);
        TickOnce(rate, watcher, lines);
        EXPECT_EQ(view.Log, std::vector<std::string>{c.logged});
        EXPECT_EQ(ClockInForce(), c.during);
        game.Stop();
        TickOnce(rate, watcher, lines);
        EXPECT_EQ(ClockInForce(), c.after);
    }
}

}  // namespace
