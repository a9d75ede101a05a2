// The built program on a machine whose adapter goes off and on: a real upowerd over a simulated Mains supply
// and Battery on a private system bus, the program in the private X server, xrandr as the oracle of the rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/UPowerBed.h"
#include "tests/support/XrandrCommands.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel_test::ReadFileBytes;
using vantrel_test::RealProcess;
using vantrel_test::ShellOutput;
using vantrel_test::TempDir;
using vantrel_test::UPowerBed;
using vantrel_test::WriteFileBytes;
using vantrel_test::XrandrCurrentRate;
using vantrel_test::XrandrFirstOutput;

namespace {

// The profile's program: a name of this test process's own, so that other test runs on the machine, which may
// watch for a program of the same kind at the same time, neither start nor see it.
const std::string& GameName() {
    static const std::string name = "powertest-" + std::to_string(getpid()) + ".exe";
    return name;
}

// How long a change of power source may take to reach the display: the settle time, a tick and room to spare.
constexpr std::chrono::milliseconds kPowerFollows = 8000ms;

// Waits up to `limit` for the rate `hz`; returns how long it took, or nothing.
std::optional<std::chrono::milliseconds> TimeUntilRate(int hz, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start <= limit) {
        if (XrandrCurrentRate() == hz) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        }
        std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
}

// True when the rate stays `hz` for the whole of `span`.
bool RateStays(int hz, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        if (XrandrCurrentRate() != hz) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The program, copied into a folder of its own with its files and started with the private system bus; killed
// by its process id when the test lets go of it.
class Program {
public:
    Program(const fs::path& dir, const std::string& settings, const std::string& busAddress) {
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const fs::path exe = dir / "vantrel";
        fs::copy_file(VANTREL_PROGRAM, exe, fs::copy_options::overwrite_existing);
        WriteFileBytes(dir / "profiles.prof", GameName() + "@144\r\n");
        WriteFileBytes(dir / "setup.cfg", settings);
        m_pid = fork();
        if (m_pid == 0) {
            setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);  // the programs it has seen
            setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.c_str(), 1);
            unsetenv("QT_QPA_PLATFORM");
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            if (chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Running() { return waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Ends the program as a log-off or `kill` does and waits for its end.
    void End() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

class BatteryProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ShellOutput("command -v xrandr")) {
            VANTREL_SKIP_OR_FAIL("xrandr not found (Debian: x11-xserver-utils)");
        }
        if (std::getenv("DISPLAY") == nullptr) {
            VANTREL_SKIP_OR_FAIL("DISPLAY is not set: run through with-xserver");
        }
        m_output = XrandrFirstOutput();
        ASSERT_FALSE(m_output.empty()) << "no connected output";
        ResetDisplay();
        ASSERT_EQ(XrandrCurrentRate(), 60);
    }
    void TearDown() override { ResetDisplay(); }

    void ResetDisplay() {
        if (!m_output.empty()) {
            ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 60");
        }
    }

    // Takes the adapter off or on and returns how long the display took to reach `hz` after UPower said so.
    static void SwitchAndExpect(UPowerBed& bed, bool onBattery, int hz) {
        bed.SetOnBattery(onBattery);
        // The power source settles (one change per 2 s at most) and the tick follows it: a change can wait up to
        // about three seconds, so the bound leaves room for a loaded machine beyond that.
        const auto took = TimeUntilRate(hz, kPowerFollows);
        ASSERT_TRUE(took) << "the rate is " << XrandrCurrentRate() << ", not " << hz;
        std::printf("%s: %d Hz after %lld ms\n", onBattery ? "adapter off" : "adapter on", hz,
                    static_cast<long long>(took->count()));
    }

    TempDir m_root;
    std::string m_output;
};

// Default 60 Hz, 75 Hz on battery, the profile powertest-<pid>.exe@144: the adapter goes off and on while the profile's
// program starts and ends.
TEST_F(BatteryProgramTest, TheRateFollowsTheAdapterAndAProfileWins) {
    UPowerBed bed;
    if (!bed.Missing().empty()) {
        VANTREL_SKIP_OR_FAIL("the simulated power supply needs " + bed.Missing());
    }
    Program program(m_root.Path() / "follow", "[settings]\ndefaultHZ=60\nbatteryHZ=75\ntray=0\nonline_check=0\n",
                    bed.BusAddress());
    EXPECT_TRUE(RateStays(60, 2500ms)) << "on mains power the start leaves the display alone";

    ASSERT_NO_FATAL_FAILURE(SwitchAndExpect(bed, true, 75));
    ASSERT_NO_FATAL_FAILURE(SwitchAndExpect(bed, false, 60));
    ASSERT_NO_FATAL_FAILURE(SwitchAndExpect(bed, true, 75));

    {
        RealProcess game = RealProcess::CopyOf("/bin/sleep", GameName());
        ASSERT_TRUE(TimeUntilRate(144, 3000ms)) << "rate: " << XrandrCurrentRate();
        // The profile wins over both power sources.
        bed.SetOnBattery(false);
        EXPECT_TRUE(RateStays(144, 2000ms)) << "rate: " << XrandrCurrentRate();
        bed.SetOnBattery(true);
        EXPECT_TRUE(RateStays(144, 2000ms)) << "rate: " << XrandrCurrentRate();
    }
    // The profile's end returns to the rate for the current power source: the battery's.
    EXPECT_TRUE(TimeUntilRate(75, kPowerFollows)) << "rate: " << XrandrCurrentRate();

    {
        RealProcess game = RealProcess::CopyOf("/bin/sleep", GameName());
        ASSERT_TRUE(TimeUntilRate(144, 3000ms)) << "rate: " << XrandrCurrentRate();
        bed.SetOnBattery(false);
    }
    EXPECT_TRUE(TimeUntilRate(60, kPowerFollows)) << "ended on mains power: the default rate";
    EXPECT_TRUE(RateStays(60, 1500ms));

    // The end of the program from the battery rate leaves the display at the default rate.
    ASSERT_NO_FATAL_FAILURE(SwitchAndExpect(bed, true, 75));
    program.End();
    EXPECT_EQ(XrandrCurrentRate(), 60);
}

// Without batteryHZ, or with UPower missing, the program runs exactly as on mains power: only profiles change
// the rate.
TEST_F(BatteryProgramTest, WithoutABatteryRateOrUPowerTheAdapterChangesNothing) {
    const struct {
        const char* what;
        const char* settings;
        bool withUPower;
    } cases[] = {
        {"no batteryHZ", "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n", true},
        {"batteryHZ=0", "[settings]\ndefaultHZ=60\nbatteryHZ=0\ntray=0\nonline_check=0\n", true},
        {"no UPower on the bus", "[settings]\ndefaultHZ=60\nbatteryHZ=75\ntray=0\nonline_check=0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UPowerBed bed(c.withUPower);
        if (!bed.Missing().empty()) {
            VANTREL_SKIP_OR_FAIL("the simulated power supply needs " + bed.Missing());
        }
        const fs::path dir = m_root.Path() / ("off-" + std::to_string(&c - cases));
        Program program(dir, c.settings, bed.BusAddress());
        if (c.withUPower) {
            bed.SetOnBattery(true);
        }
        EXPECT_TRUE(RateStays(60, 2500ms)) << "rate: " << XrandrCurrentRate();
        {
            RealProcess game = RealProcess::CopyOf("/bin/sleep", GameName());
            EXPECT_TRUE(TimeUntilRate(144, 3000ms)) << "rate: " << XrandrCurrentRate();
        }
        EXPECT_TRUE(TimeUntilRate(60, 3000ms)) << "rate: " << XrandrCurrentRate();
        EXPECT_TRUE(program.Running());
        EXPECT_EQ(ReadFileBytes(dir / "setup.cfg"), c.settings) << "nothing is written";
    }
}

}  // namespace
