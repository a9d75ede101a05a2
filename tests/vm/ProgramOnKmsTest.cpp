// The built program as a native Wayland client of each compositor on the test VM's kernel mode setting device
// (KWin's DRM backend, sway's, GNOME Shell's), watched from outside with the compositor's own tool: a profile's
// program switches Virtual-1 to 144 Hz, its end returns it to the default 60 Hz. The profiles name vmgame.exe
// and, on GNOME Shell, vmshellgame.exe, which no other test starts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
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

// True once the running program at `exe` answers a later start's --status, which it hands over to the running
// one and which that answers from its event loop.
bool AnswersStatus(const fs::path& exe) {
    return WaitFor(
        [&] {
            const pid_t pid = fork();
            if (pid == 0) {
                setenv("QT_QPA_PLATFORM", "wayland", 1);
                const int null = open("/dev/null", O_WRONLY);
                if (null >= 0) {
                    dup2(null, STDOUT_FILENO);
                    dup2(null, STDERR_FILENO);
                }
                execl(exe.c_str(), exe.c_str(), "--status", static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid < 0) {
                return false;
            }
            int status = 0;
            const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        },
        60s);
}

// The time of day, to the millisecond, to line a failure up with the compositor's log.
std::string ClockTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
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

// Starts the program with a profile of `game` at 144 Hz, then `game`, then ends it; 144 Hz must hold for `hold`.
// `settle` waits until the started program (`exe`) and the display are done with the program's start.
void SwitchesTo144AndBack(const std::string& backend, RateOracle rateInForce, const std::string& game = "vmgame.exe",
                          std::chrono::seconds hold = 5s, bool (*settle)(const fs::path& exe) = nullptr) {
    if (!vantrel_test::QtWaylandPluginInstalled()) {
        VANTREL_SKIP_OR_FAIL("Qt's Wayland plugin is missing (Debian: qt6-wayland)");
    }
    ASSERT_EQ(rateInForce(), 60000);
    vantrel_test::TempDir root;
    const fs::path exe = vantrel_test::InstallProgram(root.Path() / "switch", "notepad.exe@120\r\n" + game + "@144\r\n",
                                                      "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
    vantrel_test::WaylandProgram program(exe);
    const std::string line = "vantrel: display backend: " + backend + "\n";
    ASSERT_TRUE(WaitFor([&] { return program.Output() == line; }, 30s)) << program.Output();
    if (settle != nullptr) {
        EXPECT_TRUE(settle(exe)) << "the program or the display does not settle after the program's start";
    }
    EXPECT_TRUE(Holds(rateInForce, 60000, 3s)) << "before " << game << " starts";

    const std::string started = ClockTime();
    auto running = vantrel_test::RealProcess::CopyOf("/bin/sleep", game);
    // The program looks at the processes about once a second; the emulated VM is slow, so the wait is long.
    EXPECT_TRUE(WaitFor([&] { return rateInForce() == 144000; }, 20s))
        << "rate: " << rateInForce() << "; " << game << " started at " << started
        << "; the program printed: " << program.Output();
    EXPECT_TRUE(Holds(rateInForce, 144000, hold)) << "while " << game << " runs";

    running.Stop();
    EXPECT_TRUE(WaitFor([&] { return rateInForce() == 60000; }, 20s))
        << "rate: " << rateInForce() << "; the program printed: " << program.Output();
    EXPECT_TRUE(Holds(rateInForce, 60000, 5s)) << "after " << game << " ended";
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
    // The Shell takes back, after 20 s, a change it asked the user to keep: 144 Hz must outlast that.
    // Under emulation the Shell paints the program's new window in software, for seconds on the main loop that
    // answers the program's calls: the game starts once the program's own start is over (it answers a later
    // start's --status from its event loop) and the Shell has painted what came of it.
    SwitchesTo144AndBack("GNOME", MutterRate, "vmshellgame.exe", 25s,
                         [](const fs::path& exe) { return AnswersStatus(exe) && vantrel_test::gnome::WaitSettled(); });
}

}  // namespace
