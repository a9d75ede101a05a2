// The wlroots backend against sway's DRM backend on the test VM's kernel mode setting device
// (tests/vm/guest-run), whose one output, Virtual-1, offers the EDID's modes of tests/fixtures/make-edid.
// `swaymsg -t get_outputs` is the oracle: the display contract suites with the rates in whole hertz, the EDID's
// exact rates beside them.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "tests/vm/KscreenOracle.h"
#include "tests/vm/SwayOracle.h"
#include "tests/wayland/Compositor.h"

namespace fs = std::filesystem;
namespace swaymsg = vantrel_test::swaymsg;

namespace {

// A headless sway of the test's own, beside the one on the card, that the contract suite freezes and ends under
// the device: while it lives the process is its client; once destroyed, the client of the card's sway again.
class HeadlessSway : public vantrel_test::DisplayAbsence {
public:
    // Forks a sway in a private runtime directory, then polls every 100 ms for its Wayland socket
    // and moves this process over to it. If the child exits or 30 s pass first, m_running stays
    // false and the session in use is left as it was, so the caller has to ask Running().
    explicit HeadlessSway(vantrel_test::SessionVars fixture) : m_fixture(std::move(fixture)) {
        const fs::path runtime = m_dir.Path();
        // XDG_RUNTIME_DIR has to belong to its user alone, with mode 0700; this call replaces the
        // permissions rather than adding to them.
        fs::permissions(runtime, fs::perms::owner_all);
        vantrel_test::WriteFileBytes(runtime / "config", "output HEADLESS-1 mode --custom 1280x720@60Hz\n");
        m_pid = fork();
        if (m_pid == 0) {
            // From here to the exec only the child's environment changes; the test process keeps
            // the session of the card's sway.
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("WLR_BACKENDS", "headless", 1);
            setenv("WLR_RENDERER", "pixman", 1);
            setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            // The child inherits the variables that name the card's sway, so they are dropped
            // before the new one starts.
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SWAYSOCK");
            // A session of its own keeps signals sent to the test's process group, such as Ctrl+C,
            // from reaching this sway.
            setsid();
            const std::string config = (runtime / "config").string();
            execlp("sway", "sway", "-c", config.c_str(), static_cast<char*>(nullptr));
            // Reached only when the exec fails; _exit skips the exit handlers and stream buffers
            // copied from the test process.
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // waitpid gives 0 while the child runs, so a sway that cannot start ends the wait at once
        // instead of after 30 s.
        while (std::chrono::steady_clock::now() < end && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            for (const auto& entry : fs::directory_iterator(runtime)) {
                const std::string name = entry.path().filename().string();
                // The name alone is not enough: libwayland puts a lock file beside the socket
                // (wayland-1.lock next to wayland-1), and only the socket can be connected to.
                if (entry.is_socket() && name.rfind("wayland-", 0) == 0) {
                    vantrel_test::UseSession({{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", name}});
                    m_running = true;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Ends sway before the process returns to the card's session; m_dir is destroyed after this
    // body, so the compositor is gone by then.
    ~HeadlessSway() override {
        End();
        vantrel_test::UseSession(m_fixture);
    }
    bool Running() const { return m_running; }
    bool Freezes() const override { return true; }
    // A stopped process keeps its sockets open, so a client meets silence here, where End() gives
    // it a closed connection.
    void Freeze() override { kill(m_pid, SIGSTOP); }
    void Thaw() override { kill(m_pid, SIGCONT); }
    // May be called more than once: the suite can end sway early and the destructor calls it
    // again. Setting m_pid to -1 makes the second call do nothing, and the check keeps kill() from
    // getting -1, which would signal every process it may reach.
    void End() override {
        if (m_pid > 0) {
            kill(m_pid, SIGCONT);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    vantrel_test::TempDir m_dir;
    vantrel_test::SessionVars m_fixture;
    pid_t m_pid = -1;
    bool m_running = false;
};

// The wlroots backend's side of the contract suites, on the VM's card.
class SwayKmsBackend {
public:
    static constexpr const char* kName = "wlroots";
    static constexpr int32_t kRateTolerance = 2;  // the oracle reads the exact rates the compositor gives
    static constexpr bool kOffersOtherRates = true;
    std::vector<int> CustomRates() const { return {}; }

    // Fills m_vars, which Away() later needs to bring the process back to this session.
    void SetUp() { swaymsg::JoinSway(m_vars); }
    // Puts back the mode that JoinSway starts from, so a test that ends at another rate does not
    // pass it on to the next.
    void TearDown() { swaymsg::SetMode("Virtual-1", 1920, 1080, 60000); }
    std::unique_ptr<DisplayDevice> Open() { return OpenWlrDisplayDevice(); }

    // Goes through swaymsg and not through the device, so the suites compare the backend with a
    // second reading of the same state.
    std::vector<vantrel_test::OracleOutput> Ask() {
        std::vector<vantrel_test::OracleOutput> outputs;
        for (const swaymsg::Output& shown : swaymsg::Ask()) {
            vantrel_test::OracleOutput output;
            output.name = shown.name;
            output.place = shown.place;
            for (const swaymsg::Mode& mode : shown.modes) {
                output.modes.push_back({mode.width, mode.height, mode.milliHz});
            }
            output.current = {shown.current.width, shown.current.height, shown.current.milliHz};
            outputs.push_back(output);
        }
        return outputs;
    }
    std::string Stamp() { return ""; }
    std::string Key(const DisplayOutput& output) const { return output.Id; }

    // Keeps the current size and changes only the rate to 100 Hz, which the EDID does not offer at
    // 1920x1080. At that size NativeId becomes "0:1920x1080@100000", so both the rate and the id
    // name a mode the output lacks.
    DisplayMode AbsentMode(const DisplayOutput& output) {
        DisplayMode mode = output.Current;
        mode.RefreshMilliHz = 100000;
        mode.NativeId = "0:" + std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + "@100000";
        return mode;
    }

    // The headless sway gets a copy of m_vars, so destroying `away` makes the process a client of
    // the card's sway again.
    void Away(std::unique_ptr<vantrel_test::DisplayAbsence>& away) {
        auto sway = std::make_unique<HeadlessSway>(m_vars);
        if (!sway->Running()) {
            VANTREL_SKIP_OR_FAIL("a headless sway did not start");
        }
        away = std::move(sway);
    }

private:
    vantrel_test::SessionVars m_vars;
};

}  // namespace

namespace vantrel_test {
INSTANTIATE_TYPED_TEST_SUITE_P(SwayKms, DisplayContract, SwayKmsBackend);
INSTANTIATE_TYPED_TEST_SUITE_P(SwayKms, DisplayChangeContract, SwayKmsBackend);
}  // namespace vantrel_test

namespace {

// Makes a mode readable in failure messages and comparable as one value: 1920, 1080 and 59939 give
// "1920x1080@59939".
std::string Text(int width, int height, int32_t milliHz) {
    return std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(milliHz);
}

// Allows 2 mHz for rounding between two sources: 59939 matches 59940, while 59939 and 60000 stay
// apart by 61.
bool Near(int32_t a, int32_t b) {
    return std::abs(a - b) <= 2;
}

TEST(SwayOnKmsTest, TheEdidsModesComeIntoForceExactlyAndTheRateListIsTheirsAtTheCurrentSize) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(swaymsg::JoinSway(vars));
    // ASSERT_NO_FATAL_FAILURE stops at failures only, so a skip inside JoinSway has to be asked
    // for separately.
    if (::testing::Test::IsSkipped()) {
        return;
    }
    auto device = OpenWlrDisplayDevice();
    ASSERT_NE(device, nullptr) << "the wlroots probe did not answer under sway";
    const std::vector<vantrel_test::kscreen::EdidMode> edid = vantrel_test::kscreen::EdidModes();
    // Without a lower bound, an empty mode list would let the loop below pass without checking a
    // single mode.
    ASSERT_GE(edid.size(), 4u);
    const std::vector<DisplayOutput> outputs = device->Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].Id, "Virtual-1");
    ASSERT_EQ(outputs[0].Modes.size(), edid.size());
    for (const auto& mode : edid) {
        SCOPED_TRACE(Text(mode.width, mode.height, mode.milliHz));
        // Exactly one match for each EDID mode, together with the equal list sizes above, rules
        // out missing, doubled and extra modes.
        EXPECT_EQ(std::count_if(outputs[0].Modes.begin(), outputs[0].Modes.end(),
                                [&](const DisplayMode& m) {
                                    return m.Width == mode.width && m.Height == mode.height &&
                                           Near(m.RefreshMilliHz, mode.milliHz);
                                }),
                  1);
    }
    // The list is in text order, not numeric order: "120" and "144" come before "59.94" because
    // '1' sorts before '5'.
    EXPECT_EQ(GetAvailableFrequencies(*device), "120\r\n144\r\n59.94\r\n60");

    // JoinSway leaves 60 Hz in force, so each step here is a real change (60 to 144, 120, 59.94
    // and back to 60), and the last one restores the starting rate.
    struct Case {
        int32_t milliHz;
    } cases[] = {{144000}, {120000}, {59939}, {60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.milliHz);
        // Read anew on each turn, since the previous change made the output's Current out of date;
        // `target` points into this list, which must outlive it.
        const std::vector<DisplayOutput> now = device->Outputs();
        ASSERT_EQ(now.size(), 1u);
        const auto target = std::find_if(now[0].Modes.begin(), now[0].Modes.end(), [&](const DisplayMode& m) {
            return m.Width == 1920 && m.Height == 1080 && Near(m.RefreshMilliHz, c.milliHz);
        });
        ASSERT_NE(target, now[0].Modes.end());
        ASSERT_EQ(device->ChangeMode(now[0], *target), DisplayChangeResult::Successful);
        const std::vector<swaymsg::Output> shown = swaymsg::Ask();
        ASSERT_EQ(shown.size(), 1u);
        // Compared without tolerance against the rate of the mode that was asked for, not against
        // the case's rounded figure.
        EXPECT_EQ(Text(shown[0].current.width, shown[0].current.height, shown[0].current.milliHz),
                  Text(1920, 1080, target->RefreshMilliHz));
        EXPECT_EQ(device->Outputs().at(0).Current.RefreshMilliHz, target->RefreshMilliHz);
    }
}

}  // namespace
