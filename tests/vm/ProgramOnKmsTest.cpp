// The built program as a native Wayland client of each compositor on the test VM's kernel mode setting device
// (KWin's DRM backend, sway's), watched from outside with the compositor's own tool: a profile's program
// switches Virtual-1 to 144 Hz, its end returns it to the default 60 Hz. The profile names vmgame.exe, which no
// other test starts.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/vm/GnomeOnKms.h"
#include "tests/vm/KscreenOracle.h"
#include "tests/vm/SwayOracle.h"
#include "tests/wayland/MutterOracle.h"
#include "tests/wayland/WaylandProgram.h"

namespace fs = std::filesystem;
namespace kscreen = vantrel_test::kscreen;
namespace swaymsg = vantrel_test::swaymsg;
using namespace std::chrono_literals;
using vantrel_test::WaitFor;

namespace {

using RateOracle = int32_t (*)();

// The rate in force on Virtual-1 in millihertz, as kscreen-doctor shows it; 0 when it shows none, -1 at
// another size.
int32_t KscreenRate() {
    for (const kscreen::Output& output : kscreen::Ask()) {
        if (const kscreen::Mode* mode = output.Current(); output.name == "Virtual-1" && mode != nullptr) {
            return mode->width == 1920 && mode->height == 1080 ? mode->milliHz : -1;
        }
    }
    return 0;
}

// The same as swaymsg shows it.
int32_t SwayRate() {
    for (const swaymsg::Output& output : swaymsg::Ask()) {
        if (output.name == "Virtual-1") {
            return output.current.width == 1920 && output.current.height == 1080 ? output.current.milliHz : -1;
        }
    }
    return 0;
}

// The same as gdbus shows it on the primary monitor.
int32_t MutterRate() {
    const vantrel_test::mutter::GdbusState state = vantrel_test::mutter::AskGdbus();
    const vantrel_test::mutter::GdbusMonitor* primary = state.Primary();
    if (primary == nullptr || primary->Current() == nullptr) {
        return 0;
    }
    const auto* mode = primary->Current();
    return mode->width == 1920 && mode->height == 1080 ? static_cast<int32_t>(std::lround(mode->rate * 1000)) : -1;
}

// True when the rate in force stays `milliHz` for the whole `span`, asked twice a second.
testing::AssertionResult Holds(RateOracle rateInForce, int32_t milliHz, std::chrono::seconds span) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span) {
        if (const int32_t now = rateInForce(); now != milliHz) {
            return testing::AssertionFailure() << "the rate went to " << now << " mHz";
        }
        std::this_thread::sleep_for(500ms);
    }
    return testing::AssertionSuccess();
}

// Starts the program with vmgame.exe's profile at 144 Hz, then vmgame.exe, then ends it; each rate must hold
// for `hold`.
void SwitchesTo144AndBack(const std::string& backend, RateOracle rateInForce, std::chrono::seconds hold = 5s) {
    if (!vantrel_test::QtWaylandPluginInstalled()) {
        VANTREL_SKIP_OR_FAIL("Qt's Wayland plugin is missing (Debian: qt6-wayland)");
    }
    ASSERT_EQ(rateInForce(), 60000);
    vantrel_test::TempDir root;
    const fs::path exe = vantrel_test::InstallProgram(root.Path() / "switch", "notepad.exe@120\r\nvmgame.exe@144\r\n",
                                                      "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
    vantrel_test::WaylandProgram program(exe);
    const std::string line = "vantrel: display backend: " + backend + "\n";
    ASSERT_TRUE(WaitFor([&] { return program.Output() == line; }, 30s)) << program.Output();
    EXPECT_TRUE(Holds(rateInForce, 60000, 3s)) << "before vmgame.exe starts";

    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", "vmgame.exe");
    // The program looks at the processes about once a second; the emulated VM is slow, so the wait is long.
    EXPECT_TRUE(WaitFor([&] { return rateInForce() == 144000; }, 20s))
        << "rate: " << rateInForce() << "; the program printed: " << program.Output();
    EXPECT_TRUE(Holds(rateInForce, 144000, hold)) << "while vmgame.exe runs";

    game.Stop();
    EXPECT_TRUE(WaitFor([&] { return rateInForce() == 60000; }, 20s)) << "rate: " << rateInForce();
    EXPECT_TRUE(Holds(rateInForce, 60000, hold)) << "after vmgame.exe ended";
    EXPECT_TRUE(program.Running());
}

TEST(ProgramOnKmsTest, OnKwinAProfilesProgramSwitchesTo144AndItsEndReturnsTo60) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(kscreen::JoinKwin(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    SwitchesTo144AndBack("KDE", KscreenRate);
}

TEST(ProgramOnKmsTest, OnSwayAProfilesProgramSwitchesTo144AndItsEndReturnsTo60) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(swaymsg::JoinSway(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    SwitchesTo144AndBack("wlroots", SwayRate);
}

TEST(ProgramOnKmsTest, OnGnomeShellAProfilesProgramSwitchesTo144AndItsEndReturnsTo60) {
    vantrel_test::SessionVars vars;
    ASSERT_NO_FATAL_FAILURE(vantrel_test::gnome::JoinShell(vars));
    if (::testing::Test::IsSkipped()) {
        return;
    }
    // The Shell takes back, after about 20 s, a change it asked the user to keep: each rate must outlast that.
    SwitchesTo144AndBack("GNOME", MutterRate, 25s);
}

}  // namespace
