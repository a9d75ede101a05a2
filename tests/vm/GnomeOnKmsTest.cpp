// The GNOME backend against GNOME Shell as the display server on the test VM's kernel mode setting device
// (gnome-shell --wayland --display-server, started by tests/vm/guest-run), whose one monitor, Virtual-1, offers
// the EDID's modes of tests/fixtures/make-edid. gdbus on org.gnome.Mutter.DisplayConfig is the oracle. On KMS the
// Shell asks the user to keep a stored configuration and reverts it when no answer comes; ours must hold.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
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
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"
#include "tests/wayland/WaylandProgram.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel_test::mutter;

namespace {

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
    static constexpr int32_t kRateTolerance = 500;  // the suites' oracle is in whole hertz
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    void SetUp() { vantrel_test::gnome::JoinShell(m_vars); }
    void TearDown() { SetThroughGdbus(vantrel_test::gnome::kStartMode); }
    std::unique_ptr<DisplayDevice> Open() { return OpenGnomeDisplayDevice(); }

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
                                                         static_cast<int32_t>(std::lround(mode.rate)) * 1000};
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
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 100000;
        mode.NativeId = "1920x1080@100.000";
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

TEST(GnomeOnKmsTest, EveryRateAtTheCurrentSizeHoldsWithoutConfirmationAndIsNeverStored) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(vantrel_test::gnome::JoinShell(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    auto device = OpenGnomeDisplayDevice();
    ASSERT_NE(device, nullptr) << "the GNOME probe did not answer under GNOME Shell";
    EXPECT_EQ(GetAvailableFrequencies(*device), "120\r\n144\r\n60");
    const GdbusState before = AskGdbus();
    struct Case {
        int32_t milliHz;
    } cases[] = {{144000}, {59939}, {120000}};
    std::string held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliHz);
        const std::vector<DisplayOutput> outputs = device->Outputs();
        ASSERT_EQ(outputs.size(), 1u);
        const auto target = std::find_if(outputs[0].Modes.begin(), outputs[0].Modes.end(), [&](const DisplayMode& m) {
            return m.Width == 1920 && m.Height == 1080 && std::abs(m.RefreshMilliHz - c.milliHz) <= 2;
        });
        ASSERT_NE(target, outputs[0].Modes.end());
        ASSERT_EQ(device->ChangeMode(outputs[0], *target), DisplayChangeResult::Successful);
        const GdbusState state = AskGdbus();
        const GdbusMonitor* primary = state.Primary();
        ASSERT_NE(primary, nullptr);
        ASSERT_NE(primary->Current(), nullptr);
        EXPECT_EQ(primary->Current()->id, target->NativeId);
        EXPECT_LE(std::abs(std::lround(primary->Current()->rate * 1000) - c.milliHz), 2) << primary->Current()->id;
        held = target->NativeId;
    }
    // GNOME Shell takes back, after about 20 s, a change it asked the user to keep; ours is not such a change.
    const auto end = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < end) {
        const GdbusState state = AskGdbus();
        const GdbusMonitor* primary = state.Primary();
        ASSERT_TRUE(primary != nullptr && primary->Current() != nullptr);
        ASSERT_EQ(primary->Current()->id, held) << "the Shell took the change back";
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(AskGdbus().logical, before.logical) << "position, scale, transform and primary stay as they were";
    EXPECT_EQ(SetDisplayFrequency(*device, 60), DisplayChangeResult::Successful);
    const GdbusState state = AskGdbus();
    const GdbusMonitor* primary = state.Primary();
    ASSERT_TRUE(primary != nullptr && primary->Current() != nullptr);
    EXPECT_EQ(primary->Current()->id, vantrel_test::gnome::kStartMode) << "60 Hz itself, not 59.94 Hz";
    EXPECT_FALSE(fs::exists(fs::path(vars.at("XDG_CONFIG_HOME")) / "monitors.xml"))
        << "the program stored a monitor configuration";
}

}  // namespace
