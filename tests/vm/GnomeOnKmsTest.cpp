// The GNOME backend against GNOME Shell as the display server on the test VM's kernel mode setting device
// (gnome-shell --wayland --display-server in the guest's logind session, started by tests/vm/guest-run), whose
// one monitor, Virtual-1, offers the EDID's modes of tests/fixtures/make-edid: 1920x1080 at 60, 144, 120 and
// 59.94 Hz, 1280x1024 at 75 Hz and 1280x720 at 60 Hz. gdbus on org.gnome.Mutter.DisplayConfig is the oracle,
// its rates exact. On KMS the Shell asks the user to keep a stored configuration and takes it back when no
// answer comes; ours is for now only and must hold.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/platform/DisplayContract.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/vm/GnomeOnKms.h"
#include "tests/vm/KscreenOracle.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"
#include "tests/wayland/WaylandProgram.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel_test::mutter;

namespace {

// The mode's rate, which gdbus prints in hertz as mutter has it, in millihertz.
int32_t MilliHz(const GdbusMode& mode) {
    return static_cast<int32_t>(std::lround(mode.rate * 1000.0));
}

// A headless mutter of the test's own in a D-Bus session of its own, which the contract suite freezes and ends
// under the device: while it lives the process is its client; once destroyed, the Shell's on the card again.
class HeadlessMutter : public vantrel_test::DisplayAbsence {
public:
    explicit HeadlessMutter(vantrel_test::SessionVars fixture) : m_fixture(std::move(fixture)) {
        const fs::path dir = m_dir.Path();
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        vantrel_test::WriteFileBytes(dir / "start",
                                     "#!/bin/sh\necho \"$DBUS_SESSION_BUS_ADDRESS\" >\"$1/bus.new\"\n"
                                     "mv \"$1/bus.new\" \"$1/bus\"\necho $$ >\"$1/pid\"\n"
                                     "exec mutter --headless --no-x11 --virtual-monitor 1280x720 "
                                     "--wayland-display wayland-away\n");
        fs::permissions(dir / "start", fs::perms::owner_all);
        m_session = fork();
        if (m_session == 0) {
            setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
            setenv("GSETTINGS_BACKEND", "memory", 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            setsid();
            const std::string start = (dir / "start").string();
            execlp("dbus-run-session", "dbus-run-session", "--", start.c_str(), dir.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end && waitpid(m_session, nullptr, WNOHANG) == 0) {
            const std::string bus = vantrel_test::FileText(dir / "bus");
            const std::string pid = vantrel_test::FileText(dir / "pid");
            if (!bus.empty() && !pid.empty()) {
                m_mutter = std::stoi(pid);
                vantrel_test::UseSession({{"XDG_RUNTIME_DIR", (dir / "run").string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", bus.substr(0, bus.find('\n'))}});
                if (!AskGdbus().monitors.empty()) {
                    m_running = true;
                    return;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    ~HeadlessMutter() override {
        End();
        vantrel_test::UseSession(m_fixture);
    }
    bool Running() const { return m_running; }
    bool Freezes() const override { return true; }
    void Freeze() override { kill(m_mutter, SIGSTOP); }
    void Thaw() override { kill(m_mutter, SIGCONT); }
    void End() override {
        if (m_mutter > 0) {
            kill(m_mutter, SIGCONT);
            kill(m_mutter, SIGKILL);
            m_mutter = -1;
        }
        if (m_session > 0) {
            // dbus-run-session ends its bus once the program it ran is gone.
            waitpid(m_session, nullptr, 0);
            m_session = -1;
        }
    }

private:
    vantrel_test::TempDir m_dir;
    vantrel_test::SessionVars m_fixture;
    pid_t m_session = -1;
    pid_t m_mutter = -1;
    bool m_running = false;
};

// The GNOME backend's side of the contract suites, on the VM's card.
class GnomeKmsBackend {
public:
    static constexpr const char* kName = "GNOME";
    static constexpr int32_t kRateTolerance = 2;  // gdbus prints mutter's exact rates
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() { vantrel_test::gnome::JoinShell(m_vars); }
    void TearDown() { vantrel_test::gnome::RestoreStartMode(); }
    std::unique_ptr<DisplayDevice> Open() { return OpenGnomeDisplayDevice(); }

    // What gdbus shows once the Shell has painted what a change before asked of it, so that the backend's next
    // call does not wait for a frame painted in software.
    std::vector<vantrel_test::OracleOutput> Ask() {
        EXPECT_TRUE(vantrel_test::gnome::WaitSettled()) << "GNOME Shell does not settle";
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
                    const vantrel_test::OracleMode shown{mode.width, mode.height, MilliHz(mode)};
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
    // mutter's serial moves when it reads the monitors again, not when a configuration is applied: it cannot tell.
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 100000;
        mode.NativeId = std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + "@100.000";
        return mode;
    }

    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        auto mutter = std::make_unique<HeadlessMutter>(m_vars);
        if (!mutter->Running()) {
            VANTREL_SKIP_OR_FAIL("a headless mutter did not start");
        }
        away = std::move(mutter);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(GnomeKms, DisplayContract, GnomeKmsBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(GnomeKms, DisplayChangeContract, GnomeKmsBackend);
}  // namespace vantrel_test

namespace {

class GnomeOnKmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(vantrel_test::gnome::JoinShell(m_vars));
        if (IsSkipped()) {
            return;
        }
        m_device = OpenGnomeDisplayDevice();
        ASSERT_NE(m_device, nullptr) << "the GNOME probe did not answer under GNOME Shell";
        m_edid = vantrel_test::kscreen::EdidModes();
        ASSERT_GE(m_edid.size(), 4u) << "/vantrel/modes lists the EDID's modes";
    }
    void TearDown() override { vantrel_test::gnome::RestoreStartMode(); }

    // Virtual-1 as the backend lists it, with how long the listing took when it lists something else.
    DisplayOutput TheOutput() {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<DisplayOutput> outputs = m_device->Outputs();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(outputs.size(), 1u) << "listed in " << took.count() << " ms";
        return outputs.empty() ? DisplayOutput{} : outputs[0];
    }

    vantrel_test::SessionVars m_vars;
    std::unique_ptr<DisplayDevice> m_device;
    std::vector<vantrel_test::kscreen::EdidMode> m_edid;
};

std::string Text(int width, int height, int32_t milliHz) {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(milliHz);
}

// Within 2 mHz: mutter and the EDID maker round the clock's quotient each their own way.
bool Near(int32_t a, int32_t b) {
    return std::abs(a - b) <= 2;
}

TEST_F(GnomeOnKmsTest, TheModesAreTheEdidsWithTheirExactRatesAndTheRateListIsTheirsAtTheCurrentSize) {
    const DisplayOutput output = TheOutput();
    EXPECT_EQ(output.Id, "Virtual-1");
    const GdbusState state = AskGdbus();
    const GdbusMonitor* shown = state.Primary();
    ASSERT_NE(shown, nullptr);
    std::vector<std::string> listed;
    std::vector<std::string> told;
    for (const DisplayMode& mode : output.Modes) {
        listed.push_back(Text(mode.Width, mode.Height, mode.RefreshMilliHz));
    }
    for (const GdbusMode& mode : shown->modes) {
        told.push_back(Text(mode.width, mode.height, MilliHz(mode)));
    }
    // Each EDID mode once, at its exact rate (59.94 Hz beside 60 Hz), in the backend's list and the oracle's.
    ASSERT_EQ(listed.size(), m_edid.size()) << testing::PrintToString(listed);
    ASSERT_EQ(told.size(), m_edid.size()) << testing::PrintToString(told);
    for (const vantrel_test::kscreen::EdidMode& mode : m_edid) {
        SCOPED_TRACE(Text(mode.width, mode.height, mode.milliHz));
        EXPECT_EQ(std::count_if(output.Modes.begin(), output.Modes.end(),
                                [&](const DisplayMode& m) {
                                    return m.Width == mode.width && m.Height == mode.height &&
                                           Near(m.RefreshMilliHz, mode.milliHz);
                                }),
                  1);
        EXPECT_EQ(std::count_if(shown->modes.begin(), shown->modes.end(),
                                [&](const GdbusMode& m) {
                                    return m.width == mode.width && m.height == mode.height &&
                                           Near(MilliHz(m), mode.milliHz);
                                }),
                  1);
    }
    // In force: the EDID's preferred mode, the fixture's start mode.
    EXPECT_EQ(Text(output.Current.Width, output.Current.Height, output.Current.RefreshMilliHz),
              Text(m_edid[0].width, m_edid[0].height, m_edid[0].milliHz));
    EXPECT_EQ(output.Current.NativeId, vantrel_test::gnome::kStartMode);
    // The rate list: the EDID's rates at 1920x1080 as shown (59.94 beside 60), once each, in the list's (byte)
    // order.
    std::set<std::string> rates;
    for (const vantrel_test::kscreen::EdidMode& mode : m_edid) {
        if (mode.width == m_edid[0].width && mode.height == m_edid[0].height) {
            rates.insert(RateText(mode.milliHz));
        }
    }
    std::string expected;
    for (const std::string& rate : rates) {
        expected += (expected.empty() ? "" : "\r\n") + rate;
    }
    EXPECT_EQ(expected, "120\r\n144\r\n59.94\r\n60");
    EXPECT_EQ(GetAvailableFrequencies(*m_device), expected);
}

TEST_F(GnomeOnKmsTest, EveryRateAtTheCurrentSizeComesIntoForceExactlyHoldsWithoutConfirmationAndIsNeverStored) {
    // From 144 Hz, which the program's profile asks for, to each rate at 1920x1080; 59.94 Hz is a mode of its
    // own beside 60 Hz, which the backend names exactly and mutter puts in force as it is, there and back.
    const GdbusState before = AskGdbus();
    struct Case {
        int32_t milliHz;
    } cases[] = {{144000}, {59939}, {60000}, {120000}, {59939}, {144000}};
    std::string held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliHz);
        const DisplayOutput output = TheOutput();
        const auto target = std::find_if(output.Modes.begin(), output.Modes.end(), [&](const DisplayMode& m) {
            return m.Width == 1920 && m.Height == 1080 && Near(m.RefreshMilliHz, c.milliHz);
        });
        ASSERT_NE(target, output.Modes.end());
        ASSERT_EQ(m_device->ChangeMode(output, *target), DisplayChangeResult::Successful);
        EXPECT_TRUE(vantrel_test::gnome::WaitSettled()) << "GNOME Shell does not settle";
        const GdbusState state = AskGdbus();
        const GdbusMonitor* primary = state.Primary();
        ASSERT_NE(primary, nullptr);
        ASSERT_NE(primary->Current(), nullptr);
        EXPECT_EQ(primary->Current()->id, target->NativeId) << "in force by gdbus";
        EXPECT_EQ(Text(primary->Current()->width, primary->Current()->height, MilliHz(*primary->Current())),
                  Text(1920, 1080, target->RefreshMilliHz))
            << "in force by gdbus, exactly";
        EXPECT_EQ(TheOutput().Current.RefreshMilliHz, target->RefreshMilliHz) << "in force by the backend";
        held = target->NativeId;
    }
    // GNOME Shell takes back, after 20 s, a change it asked the user to keep; ours is not such a change.
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < end) {
        const GdbusState state = AskGdbus();
        const GdbusMonitor* primary = state.Primary();
        ASSERT_TRUE(primary != nullptr && primary->Current() != nullptr);
        ASSERT_EQ(primary->Current()->id, held) << "the Shell took the change back";
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(AskGdbus().logical, before.logical) << "position, scale, transform and primary stay as they were";
    EXPECT_FALSE(fs::exists(fs::path(m_vars.at("XDG_CONFIG_HOME")) / "monitors.xml"))
        << "the program stored a monitor configuration";
}

TEST_F(GnomeOnKmsTest, ARateByNumberTakesTheModeAtTheCurrentSize) {
    // The program's own path: by whole hertz, at the size in force; 60 is 60 Hz itself, not 59.94 Hz beside it,
    // and 75 Hz is offered only at 1280x1024.
    struct Case {
        int hz;
        DisplayChangeResult result;
        const char* inForce;
    } cases[] = {
        {144, DisplayChangeResult::Successful, "1920x1080@144.000"},
        {75, DisplayChangeResult::BadMode, "1920x1080@144.000"},
        {60, DisplayChangeResult::Successful, "1920x1080@60.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_EQ(SetDisplayFrequency(*m_device, c.hz), c.result);
        EXPECT_TRUE(vantrel_test::gnome::WaitSettled()) << "GNOME Shell does not settle";
        const GdbusState state = AskGdbus();
        const GdbusMonitor* primary = state.Primary();
        ASSERT_TRUE(primary != nullptr && primary->Current() != nullptr);
        EXPECT_EQ(primary->Current()->id, c.inForce);
    }
}

}  // namespace
