// The built program as users run it: copied into a folder of its own with its files, started in the private
// X server with a tray host, watched from outside with the X tools (xrandr, xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Version.h"
#include "core/Journal.h"
#include "tests/platform/XrandrClock.h"
#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/XrandrCommands.h"
#include "tests/support/XrandrEdid.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantrel_test::ReadFileBytes;
using vantrel_test::ShellOutput;
using vantrel_test::TempDir;
using vantrel_test::WaitFor;
using vantrel_test::WriteFileBytes;
using vantrel_test::XrandrCurrentRate;
using vantrel_test::XrandrFirstOutput;

namespace {

// The programs the profiles name, under names of this test's own (the watcher sees every process on the machine).
const std::string kGame = vantrel_test::UniqueExeName("game");
const std::string kNotepad = vantrel_test::UniqueExeName("notepad");

// The main window's caption as an xdotool pattern: "Vantrel (" + the version + ")".
const std::string kTitle = [] {
    std::string pattern = "^Vantrel \\(";
    for (const char c : std::string(AppVersionText)) {
        pattern += c == '.' ? std::string("\\.") : std::string(1, c);
    }
    return pattern + "\\)$";
}();
const char kSettings[] = "[settings]\ndefaultHZ=60\ntray=1\nonline_check=0\n";

bool HaveTool(const std::string& name) {
    return ShellOutput("command -v " + name).has_value();
}

// Counts the top-level windows of process `pid` with the program's caption: the viewable ones, or all of
// them, mapped or not.
int Windows(pid_t pid, bool visibleOnly) {
    const std::optional<std::string> ids =
        ShellOutput(std::string("xdotool search --all ") + (visibleOnly ? "--onlyvisible " : "") + "--pid " +
                    std::to_string(pid) + " --name '" + kTitle + "'");
    int count = 0;
    for (char c : ids.value_or("")) {
        count += c == '\n';
    }
    return count;
}

int VisibleWindows(pid_t pid) {
    return Windows(pid, true);
}

// Counts the viewable windows of process `pid` titled as the error report is, "Vantrel".
int ReportWindows(pid_t pid) {
    const std::optional<std::string> ids =
        ShellOutput("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Vantrel$'");
    int count = 0;
    for (char c : ids.value_or("")) {
        count += c == '\n';
    }
    return count;
}

// A started copy of the program; killed when the test lets go of it.
class Program {
public:
    Program(const fs::path& executable, const fs::path& runtimeDir) {
        m_pid = fork();
        if (m_pid == 0) {
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            setenv("XDG_STATE_HOME", (runtimeDir / "state").c_str(), 1);  // the programs it has seen
            unsetenv("QT_QPA_PLATFORM");
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            if (chdir(executable.parent_path().c_str()) != 0) {
                _exit(126);
            }
            execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        if (Running()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return m_pid; }

    // True while the process has not ended; notes its exit status once it has.
    bool Running() {
        if (m_status) {
            return false;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return false;
        }
        return true;
    }
    std::optional<int> ExitCode() {
        Running();
        if (m_status && WIFEXITED(*m_status)) {
            return WEXITSTATUS(*m_status);
        }
        return std::nullopt;
    }
    void Kill() {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct FileStamp {
    std::string bytes;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp Stamp(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {ReadFileBytes(path), std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xrandr", "xdotool", "trayer"}) {
            if (!HaveTool(tool)) {
                VANTREL_SKIP_OR_FAIL(std::string(tool) + " not found (Debian: x11-xserver-utils, xdotool, trayer)");
            }
        }
        if (std::getenv("DISPLAY") == nullptr) {
            VANTREL_SKIP_OR_FAIL("DISPLAY is not set: run through with-xserver");
        }
        m_output = XrandrFirstOutput();
        ASSERT_FALSE(m_output.empty()) << "no connected output";
        ResetDisplay();
        ASSERT_EQ(XrandrCurrentRate(), 60);
        fs::create_directory(m_root.Path() / "runtime");
        fs::permissions(m_root.Path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);

        // A tray host, so that hiding to the tray hides the window; one already running keeps the tray.
        m_tray = fork();
        if (m_tray == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                   "--transparent", "false", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(300ms);
    }

    void TearDown() override {
        if (m_tray > 0) {
            kill(m_tray, SIGTERM);
            waitpid(m_tray, nullptr, 0);
        }
        ResetDisplay();
    }

    void ResetDisplay() {
        if (!m_output.empty()) {
            ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 60");
        }
    }

    // Copies the program into folder `name` with the given files ("" leaves a file out).
    fs::path Install(const std::string& name, const std::string& profiles, const std::string& settings) {
        const fs::path dir = m_root.Path() / name;
        fs::create_directories(dir);
        const fs::path exe = dir / "vantrel";
        fs::copy_file(VANTREL_PROGRAM, exe, fs::copy_options::overwrite_existing);
        if (!profiles.empty()) {
            WriteFileBytes(dir / "profiles.prof", profiles);
        }
        if (!settings.empty()) {
            WriteFileBytes(dir / "setup.cfg", settings);
        }
        return exe;
    }

    std::unique_ptr<Program> Start(const fs::path& exe) {
        return std::make_unique<Program>(exe, m_root.Path() / "runtime");
    }

    TempDir m_root;
    std::string m_output;
    pid_t m_tray = -1;
};

TEST_F(ProgramTest, FirstRunStoresTheDisplayRateAndHidesToTheTray) {
    // A rate other than the server's start rate shows that the stored default comes from the display.
    ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 75"));
    ASSERT_EQ(XrandrCurrentRate(), 75);
    const fs::path exe = Install("first", kGame + "@144\r\n", "");
    const auto started = Clock::now();
    auto program = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 20s)) << "the window never showed";
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    std::printf("start to window: %lld ms\n", static_cast<long long>(shown.count()));

    ASSERT_TRUE(WaitFor([&] { return fs::exists(exe.parent_path() / "setup.cfg"); }, 20s));
    const std::string settings = ReadFileBytes(exe.parent_path() / "setup.cfg");
    EXPECT_NE(settings.find("defaultHZ=75"), std::string::npos) << settings;

    // The delayed step hides the window about a second after start.
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 0; }, 20s));
    EXPECT_TRUE(program->Running());
    EXPECT_EQ(Windows(program->pid(), false), 1);
}

// Whatever line ends setup.cfg uses (some editors write a lone CR), tray=0 is seen and the stored default
// rate is kept as it is.
TEST_F(ProgramTest, TrayOffKeepsTheWindowVisible) {
    const struct {
        const char* what;
        std::string settings;
    } cases[] = {
        {"LF", "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n"},
        {"lone CR", "[settings]\ronline_check=0\rtray=0\rdefaultHZ=60\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path exe =
            Install(std::string("visible-") + (c.what[0] == 'L' ? "lf" : "cr"), kGame + "@144\r\n", c.settings);
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 20s));
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(VisibleWindows(program->pid()), 1);
        EXPECT_TRUE(program->Running());
        EXPECT_EQ(ReadFileBytes(exe.parent_path() / "setup.cfg"), c.settings);
    }
}

TEST_F(ProgramTest, ListedProgramSwitchesTheRateAndItsEndReturnsIt) {
    const fs::path exe = Install("switch", kNotepad + "@75\r\n" + kGame + "@144\r\n", kSettings);
    auto program = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 20s));
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(XrandrCurrentRate(), 60);

    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", kGame);
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 20s)) << "rate: " << XrandrCurrentRate();
    // The next tick after its end, about a second later, returns the rate; a loaded machine may delay it.
    game.Stop();
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 60; }, 20s)) << "rate: " << XrandrCurrentRate();
    EXPECT_TRUE(program->Running());
}

// The rate in force on `output` as xrandr reports it, rounded to whole hertz; 0 when it shows none.
int RateOf(const std::string& output) {
    std::istringstream lines(ShellOutput("xrandr --current").value_or(""));
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            inside = line.rfind(output + " ", 0) == 0;
            continue;
        }
        const size_t star = line.find('*');
        if (inside && star != std::string::npos) {
            const size_t begin = line.find_last_of(" \t", star) + 1;
            return static_cast<int>(std::lround(std::strtod(line.substr(begin, star - begin).c_str(), nullptr)));
        }
    }
    return 0;
}

// With display=DUMMY1 in setup.cfg, the dummy driver's second output lit beside the primary: a listed program
// switches that output and its end returns it, while the primary stays at its rate.
TEST_F(ProgramTest, AChosenDisplayIsTheOneSwitched) {
    const std::string second = "DUMMY1";
    ASSERT_NE(m_output, second);
    ShellOutput("xrandr --addmode " + second + " 1280x1024");
    ASSERT_TRUE(ShellOutput("xrandr --output " + second + " --mode 1280x1024 --rate 100 --right-of " + m_output));
    ShellOutput("xrandr");  // a full query, so that the server reports the second output connected
    struct Unlit {
        std::string output;
        ~Unlit() {
            ShellOutput("xrandr --output " + output + " --off");
            ShellOutput("xrandr --delmode " + output + " 1280x1024");
            ShellOutput("xrandr --fb 1600x900");
        }
    } unlit{second};
    ASSERT_EQ(RateOf(second), 100);

    const fs::path exe = Install("chosen", "vantrel-chosen.exe@75\r\n",
                                 "[settings]\r\nonline_check=0\r\ntray=0\r\ndefaultHZ=100\r\ndisplay=DUMMY1\r\n");
    auto program = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 10s));
    std::this_thread::sleep_for(1500ms);

    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", "vantrel-chosen.exe");
    EXPECT_TRUE(WaitFor([&] { return RateOf(second) == 75; }, 3s)) << "rate: " << RateOf(second);
    EXPECT_EQ(RateOf(m_output), 60) << "the primary keeps its rate";
    game.Stop();
    EXPECT_TRUE(WaitFor([&] { return RateOf(second) == 100; }, 5s)) << "rate: " << RateOf(second);
    EXPECT_EQ(RateOf(m_output), 60);
    EXPECT_TRUE(program->Running());
    const std::string settings = ReadFileBytes(exe.parent_path() / "setup.cfg");
    EXPECT_NE(settings.find("display=DUMMY1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("defaultHZ=100"), std::string::npos) << "no first run: " << settings;
}

// Two monitors on the dummy driver's two outputs, both at 1600x900 and 60 Hz in the same place, each given an EDID
// by the test as a monitor's driver would (the dummy gives none). What is done to the server is undone at the end.
class DisplayIdentityProgramTest : public ProgramTest {
protected:
    static constexpr char kSecond[] = "DUMMY1";

    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NE(m_output, kSecond);
        // The dummy driver connects an output once it is lit, and a full query then gives it every mode.
        const std::string second = "xrandr --output " + std::string(kSecond);
        ShellOutput("xrandr --addmode " + std::string(kSecond) + " 1600x900");
        ASSERT_TRUE(ShellOutput(second + " --mode 1600x900 --pos 0x0"));
        ShellOutput("xrandr");
        ASSERT_TRUE(ShellOutput(second + " --mode 1600x900 --rate 60 --pos 0x0"));
        ASSERT_EQ(RateOf(kSecond), 60);
    }

    void TearDown() override {
        vantrel_test::SetOutputEdid(m_output, {});
        vantrel_test::SetOutputEdid(kSecond, {});
        ShellOutput("xrandr --output " + std::string(kSecond) + " --off");
        ShellOutput("xrandr --delmode " + std::string(kSecond) + " 1600x900");
        ShellOutput("xrandr --fb 1600x900");
        ProgramTest::TearDown();
    }
};

// The setup.cfg an earlier run left, having chosen DUMMY1 and the monitor on it: the program runs with its window
// shown (no tray), at 60 Hz by default.
std::string IdentitySettings(const std::string& identity) {
    return "[settings]\r\nonline_check=0\r\ntray=0\r\ndefaultHZ=60\r\ndisplay=DUMMY1\r\ndisplayIdentity=" + identity +
           "\r\n";
}

// Between two runs the monitors changed places (their EDIDs swapped): the next start finds the chosen one on the
// primary output, switches it there and stores the new output for older versions. Without EDIDs, and with two
// identical monitors that tell no serial, the stored output is the one switched.
TEST_F(DisplayIdentityProgramTest, TheNextStartActsOnTheMonitorNotThePort) {
    const std::vector<uint8_t> chosen = vantrel_test::MonitorEdid("VTL", 0x0144, "B1002", "VANTREL B");
    const std::vector<uint8_t> other = vantrel_test::MonitorEdid("VTL", 0x0144, "A1001", "VANTREL A");
    const std::vector<uint8_t> twin = vantrel_test::MonitorEdid("VTL", 0x0145, "", "VANTREL TWIN");
    const struct {
        const char* what;
        std::vector<uint8_t> primaryEdid;  // on the primary output now
        std::vector<uint8_t> secondEdid;   // on DUMMY1 now
        std::string identity;              // displayIdentity as stored
        bool onPrimary;                    // the switch lands on the primary output, else on DUMMY1
        std::string displayAfter;          // display= after the run; empty: the primary's name
    } cases[] = {
        {"the chosen monitor moved to the primary output", chosen, other, "VTL:0144:B1002", true, ""},
        {"no EDID at all: the stored output", {}, {}, "VTL:0144:B1002", false, kSecond},
        {"identical monitors without serials: the stored output", twin, twin, "VTL:0145:", false, kSecond},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vantrel_test::SetOutputEdid(m_output, c.primaryEdid));
        ASSERT_TRUE(vantrel_test::SetOutputEdid(kSecond, c.secondEdid));
        const std::string game = vantrel_test::UniqueExeName("ident" + std::to_string(++round));
        const fs::path exe = Install("ident-" + std::to_string(round), game + "@144\r\n", IdentitySettings(c.identity));
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 20s));

        const std::string switched = c.onPrimary ? m_output : std::string(kSecond);
        const std::string left = c.onPrimary ? std::string(kSecond) : m_output;
        auto running = vantrel_test::RealProcess::CopyOf("/bin/sleep", game);
        EXPECT_TRUE(WaitFor([&] { return RateOf(switched) == 144; }, 20s)) << "rate: " << RateOf(switched);
        EXPECT_EQ(RateOf(left), 60) << "the other monitor keeps its rate";
        running.Stop();
        EXPECT_TRUE(WaitFor([&] { return RateOf(switched) == 60; }, 20s)) << "rate: " << RateOf(switched);
        EXPECT_TRUE(program->Running());

        const std::string settings = ReadFileBytes(exe.parent_path() / "setup.cfg");
        const std::string name = c.displayAfter.empty() ? m_output : c.displayAfter;
        EXPECT_NE(settings.find("\r\ndisplay=" + name + "\r\n"), std::string::npos) << settings;
        EXPECT_NE(settings.find("\r\ndisplayIdentity=" + c.identity + "\r\n"), std::string::npos) << settings;
        program->Kill();
    }
}

// The output turned off and on again comes back at 60 Hz under a running profile: the profile's rate again. A
// rate another program sets while the outputs stay as they are is the user's: left alone, and the profile's end
// still returns to the default.
TEST_F(ProgramTest, ReplugPutsTheProfilesRateBackAndAnotherProgramsChangeIsLeft) {
    const std::string game = vantrel_test::UniqueExeName("replug");
    const fs::path exe = Install("replug", game + "@144\r\n", kSettings);
    auto program = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return Windows(program->pid(), false) == 1; }, 20s));
    auto running = vantrel_test::RealProcess::CopyOf("/bin/sleep", game);
    ASSERT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 20s)) << "rate: " << XrandrCurrentRate();

    ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --off"));
    ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 60"));
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 5s)) << "rate: " << XrandrCurrentRate();

    ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 75"));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(XrandrCurrentRate(), 75) << "another program's rate is kept";
    running.Stop();
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 60; }, 20s)) << "rate: " << XrandrCurrentRate();
    EXPECT_TRUE(program->Running());
}

// A kill with nothing of ours in force leaves nothing to undo: the next start leaves the display as it is.
TEST_F(ProgramTest, AKillWithNothingInForceLeavesNothingToUndo) {
    const fs::path exe = Install("killed-idle", vantrel_test::UniqueExeName("idle") + "@144\r\n", kSettings);
    ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 120"));
    {
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return Windows(program->pid(), false) == 1; }, 20s));
        std::this_thread::sleep_for(1500ms);
        program->Kill();
    }
    EXPECT_FALSE(fs::exists(m_root.Path() / "runtime" / "state" / "vantrel" / "display-journal"));
    auto next = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return Windows(next->pid(), false) == 1; }, 20s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(XrandrCurrentRate(), 120);
}

TEST_F(ProgramTest, SecondStartShowsTheFirstAndEnds) {
    const fs::path exe = Install("single", kGame + "@144\r\n", kSettings);
    auto first = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(first->pid()) == 1; }, 20s));
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(first->pid()) == 0; }, 20s)) << "never hid to the tray";
    const FileStamp settings = Stamp(exe.parent_path() / "setup.cfg");
    const FileStamp profiles = Stamp(exe.parent_path() / "profiles.prof");
    std::this_thread::sleep_for(50ms);

    auto second = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return !second->Running(); }, 20s)) << "the second start did not end";
    EXPECT_EQ(second->ExitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return VisibleWindows(first->pid()) == 1; }, 20s)) << "the first did not come back";
    EXPECT_EQ(Windows(first->pid(), false), 1);
    EXPECT_EQ(Windows(second->pid(), false), 0);
    EXPECT_TRUE(Stamp(exe.parent_path() / "setup.cfg") == settings);
    EXPECT_TRUE(Stamp(exe.parent_path() / "profiles.prof") == profiles);
    EXPECT_TRUE(first->Running());
}

TEST_F(ProgramTest, CopyInAnotherFolderIsItsOwnInstance) {
    const fs::path a = Install("a", kGame + "@144\r\n", kSettings);
    const fs::path b = Install("b", "other.exe@75\r\n", "");
    auto first = Start(a);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(first->pid()) == 1; }, 20s));
    auto copy = Start(b);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(copy->pid()) == 1; }, 20s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(copy->Running());
    // The copy keeps its own files: it wrote its own first-run settings.
    EXPECT_TRUE(fs::exists(b.parent_path() / "setup.cfg"));
    EXPECT_EQ(ReadFileBytes(a.parent_path() / "setup.cfg"), kSettings);
}

TEST_F(ProgramTest, SimultaneousStartsLeaveOne) {
    const fs::path exe = Install("race", kGame + "@144\r\n", kSettings);
    auto one = Start(exe);
    auto two = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return !one->Running() || !two->Running(); }, 20s));
    std::this_thread::sleep_for(1500ms);
    EXPECT_NE(one->Running(), two->Running());
    Program& ended = one->Running() ? *two : *one;
    EXPECT_EQ(ended.ExitCode(), 0);
    EXPECT_EQ(Windows(one->pid(), false) + Windows(two->pid(), false), 1);
}

TEST_F(ProgramTest, KilledInstanceDoesNotStopTheNextStart) {
    const fs::path exe = Install("killed", kGame + "@144\r\n", kSettings);
    {
        auto first = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(first->pid()) == 1; }, 20s));
        first->Kill();
    }
    auto next = Start(exe);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows(next->pid()) == 1; }, 20s)) << "the next start did not run";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(next->Running());
}

// A profiles.prof that is a FIFO once held the start in open() for ever, before any window, and every later
// start handed over to the hung one. Now the load is refused at once: the error report shows, the window
// opens, and a second start hands over to a program that runs.
TEST_F(ProgramTest, AProfileFileThatIsAFifoDoesNotHoldTheStart) {
    const fs::path exe = Install("fifo", "", "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
    ASSERT_EQ(mkfifo((exe.parent_path() / "profiles.prof").c_str(), 0600), 0);
    auto program = Start(exe);
    EXPECT_TRUE(WaitFor([&] { return ReportWindows(program->pid()) == 1; }, 20s)) << "no error report showed";
    EXPECT_TRUE(WaitFor([&] { return Windows(program->pid(), false) == 1; }, 20s)) << "the window never opened";
    EXPECT_TRUE(program->Running());
    EXPECT_TRUE(fs::is_fifo(exe.parent_path() / "profiles.prof"));
}

}  // namespace

namespace {

// Ending the program while a profile's program still runs returns the display to the default rate: the
// catchable signals and Exit. 0 stands for Exit, chosen from the File menu.
TEST_F(ProgramTest, EndingWhileAProfileIsActiveReturnsTheDefaultRate) {
    const struct {
        const char* what;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"Exit", 0}};
    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", kGame);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path exe = Install(std::string("end-") + c.what, kGame + "@144\r\n",
                                     "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 20s));
        ASSERT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 20s)) << "rate: " << XrandrCurrentRate();

        if (c.signal != 0) {
            ASSERT_EQ(kill(program->pid(), c.signal), 0);
        } else {
            const std::string window =
                ShellOutput("xdotool search --onlyvisible --pid " + std::to_string(program->pid()) + " --name '" +
                            kTitle + "' | head -n 1")
                    .value_or("");
            ASSERT_FALSE(window.empty());
            // The File menu sits at the start of the menu bar; "x" picks E&xit.
            ASSERT_TRUE(ShellOutput("xdotool mousemove --window " + window.substr(0, window.find('\n')) +
                                    " 20 12 click 1 sleep 0.5 key x"));
        }
        ASSERT_TRUE(WaitFor([&] { return !program->Running(); }, 20s)) << "the program did not end";
        EXPECT_EQ(program->ExitCode(), 0);
        EXPECT_EQ(XrandrCurrentRate(), 60);
        ResetDisplay();
    }
}

}  // namespace

namespace {

// A program killed while a profile's rate is in force has written down what it changed before it changed it; the
// next start returns the output to the rate it had, unless another program has set a rate of its own meanwhile,
// and either way clears the entry.
TEST_F(ProgramTest, WhatAKilledProgramChangedIsUndoneAtTheNextStart) {
    const std::string name = vantrel_test::UniqueExeName("journalgame");
    const fs::path journal = m_root.Path() / "runtime" / "state" / "vantrel" / "display-journal";
    const struct {
        const char* what;
        int setMeanwhile;  // the rate another program sets after the kill; 0: none
        int expected;
    } cases[] = {
        {"left as the killed program set it", 0, 60},
        {"set by another program meanwhile", 75, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetDisplay();
        const fs::path exe = Install(std::string("journal-") + std::to_string(c.setMeanwhile), name + "@144\r\n",
                                     "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
        auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", name);
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 20s)) << "rate: " << XrandrCurrentRate();

        ASSERT_TRUE(fs::exists(journal)) << "the change was made without its entry";
        const std::optional<std::vector<JournalEntry>> entries = ParseJournal(ReadFileBytes(journal));
        ASSERT_TRUE(entries.has_value()) << ReadFileBytes(journal);
        ASSERT_EQ(entries->size(), 1u);
        const JournalEntry& entry = entries->front();
        EXPECT_EQ(entry.Owner.Pid, program->pid());
        EXPECT_EQ(entry.OutputName, m_output);
        EXPECT_EQ(std::lround(entry.Set.RefreshMilliHz / 1000.0), 144);
        EXPECT_EQ(std::lround(entry.Return.RefreshMilliHz / 1000.0), 60);
        EXPECT_EQ(entry.Return.Width, 1600);
        EXPECT_EQ(entry.Return.Height, 900);

        program->Kill();
        game.Stop();
        ASSERT_EQ(XrandrCurrentRate(), 144) << "nothing but the next start returns it";
        if (c.setMeanwhile != 0) {
            ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate " +
                                    std::to_string(c.setMeanwhile)));
        }
        auto next = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(next->pid()) == 1; }, 20s));
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(journal); }, 20s)) << "the entry stays";
        EXPECT_TRUE(WaitFor([&] { return XrandrCurrentRate() == c.expected; }, 20s)) << "rate: " << XrandrCurrentRate();
        EXPECT_EQ(XrandrCurrentRate(), c.expected);
        EXPECT_TRUE(next->Running());
    }
}

}  // namespace

namespace {

// An end signal that comes while the start-up's error report waits for its answer (setup.cfg is a folder, so
// the first run cannot store the default) ends the program as Exit does: the event loop's end, exit code 0,
// instead of the signal's default action. The start-up stopped before the default rate was known, so Exit has
// no rate to return to and the profile's rate stays, as it does after Exit.
TEST_F(ProgramTest, EndSignalUnderTheStartUpReportEndsAsExitDoes) {
    // A name of this test process's own, so that another test run on the machine cannot answer for it.
    const std::string name = "reportgame-" + std::to_string(getpid()) + ".exe";
    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", name);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path exe = Install("report-end-" + std::to_string(signal), name + "@144\r\n", "");
        fs::create_directory(exe.parent_path() / "setup.cfg");
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return ReportWindows(program->pid()) == 1; }, 10s)) << "no error report showed";
        // The watcher ticks under the report.
        ASSERT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 5s)) << "rate: " << XrandrCurrentRate();

        ASSERT_EQ(kill(program->pid(), signal), 0);
        ASSERT_TRUE(WaitFor([&] { return !program->Running(); }, 5s)) << "the program did not end";
        EXPECT_EQ(program->ExitCode(), 0) << "ended by the signal's default action";
        ResetDisplay();
    }
}

// The program on the server with modes at 59.94, 119.88 and 143.98 Hz beside the fixture's at 1600x900: the first
// run keeps the exact rate the output has, a profile's rate takes its exact mode, and its end returns to the mode
// the output had, each read back from xrandr --verbose.
class ExactRateProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const vantrel_test::FractionalMode& mode : vantrel_test::kFractionalModes) {
            ShellOutput(std::string("xrandr --newmode ") + mode.name + " " + mode.timings);
            ASSERT_TRUE(ShellOutput("xrandr --addmode " + m_output + " " + mode.name)) << mode.name;
        }
    }

    void TearDown() override {
        ProgramTest::TearDown();
        for (const vantrel_test::FractionalMode& mode : vantrel_test::kFractionalModes) {
            ShellOutput("xrandr --delmode " + m_output + " " + mode.name);
            ShellOutput(std::string("xrandr --rmmode ") + mode.name);
        }
    }

    std::string ClockInForce() {
        return vantrel_test::XrandrCurrentClock(ShellOutput("xrandr --verbose").value_or(""), m_output);
    }
};

TEST_F(ExactRateProgram, AProfileTakesItsExactModeAndItsEndReturnsToTheOneTheOutputHad) {
    const char kFirstRun[] = "[settings]\ntray=0\nonline_check=0\n";
    const struct {
        const char* what;
        const char* start;     // the mode in force when the program starts ("1600x900": at 60 Hz)
        const char* settings;  // setup.cfg before
        const char* rate;      // the profile line's rate
        const char* during;
        const char* after;
        const char* stored;  // what setup.cfg holds of the default rate afterwards
    } cases[] = {
        {"a first run at 59.94 keeps 59.94, and the end of a profile returns to it", "1600x900_59.94", kFirstRun, "144",
         "143.99", "59.94", "defaultHZ=60\ndefaultMilliHZ=59940\n"},
        {"a profile at 59.94", "1600x900", "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n", "59.94", "59.94",
         "60.00", "defaultHZ=60\n"},
        {"119, as Windows shows 119.88, from a first run at 60", "1600x900", kFirstRun, "119", "119.88", "60.00",
         "defaultHZ=60\n"},
        {"60 beside 59.94 and 60 takes 60, and returns to 59.94", "1600x900_59.94", kFirstRun, "60", "60.00", "59.94",
         "defaultHZ=60\ndefaultMilliHZ=59940\n"},
        {"the exact default beside defaultHZ", "1600x900",
         "[settings]\ndefaultHZ=144\ndefaultMilliHZ=143980\ntray=0\nonline_check=0\n", "59.94", "59.94", "143.98",
         "defaultHZ=144\ndefaultMilliHZ=143980\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string rate = std::string(c.start) == "1600x900" ? " --rate 60" : "";
        ASSERT_TRUE(ShellOutput("xrandr --output " + m_output + " --mode " + c.start + rate));
        const std::string game = vantrel_test::UniqueExeName("exact");
        const fs::path exe = Install("exact-" + std::to_string(&c - cases), game + "@" + c.rate + "\r\n", c.settings);
        const std::string before = ClockInForce();
        auto program = Start(exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(program->pid()) == 1; }, 20s)) << "the window never showed";
        ASSERT_TRUE(WaitFor(
            [&] { return ReadFileBytes(exe.parent_path() / "setup.cfg").find("defaultHZ=") != std::string::npos; },
            20s));
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(ClockInForce(), before) << "the start changes nothing";

        auto running = vantrel_test::RealProcess::CopyOf("/bin/sleep", game);
        EXPECT_TRUE(WaitFor([&] { return ClockInForce() == c.during; }, 20s)) << "in force: " << ClockInForce();
        running.Stop();
        EXPECT_TRUE(WaitFor([&] { return ClockInForce() == c.after; }, 20s)) << "in force: " << ClockInForce();
        EXPECT_TRUE(program->Running());
        std::string settings = ReadFileBytes(exe.parent_path() / "setup.cfg");
        std::string defaults;
        std::istringstream lines(settings);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("default", 0) == 0) {
                defaults += line + "\n";
            }
        }
        EXPECT_EQ(defaults, c.stored) << settings;
        program->Kill();
    }
}

}  // namespace

// --- the command line against the running tray instance

namespace {

// A start of the program with a command line, beside the running instance: its stdout and stderr go to files,
// and it runs in a process group of its own, so that the command it runs is ended with it.
class Command {
public:
    Command(const fs::path& exe, const fs::path& runtimeDir, const std::vector<std::string>& arguments,
            const fs::path& outputs)
        : m_out(outputs.string() + ".out"), m_err(outputs.string() + ".err") {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            setenv("XDG_STATE_HOME", (runtimeDir / "state").c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
            dup2(open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Command() {
        kill(-m_pid, SIGKILL);  // the whole group: the command it started too
        if (!m_status) {
            waitpid(m_pid, nullptr, 0);
        }
    }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    bool Running() {
        int status = 0;
        if (!m_status && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
        }
        return !m_status;
    }
    // Waits for the end, up to `limit`; its exit status, or -1 when it did not exit by then.
    int Wait(std::chrono::milliseconds limit = 20s) {
        WaitFor([&] { return !Running(); }, limit);
        return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
    }
    // Kills the start itself, not the command it runs.
    void KillStart() {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = status;
    }
    std::string Out() const { return ReadFileBytes(m_out); }
    std::string Err() const { return ReadFileBytes(m_err); }

private:
    std::string m_out;
    std::string m_err;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class CommandLineProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        m_exe = Install("commands", "", "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
        m_instance = Start(m_exe);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindows(m_instance->pid()) == 1; }, 20s)) << "no window";
    }

    std::unique_ptr<Command> Run(const std::vector<std::string>& arguments) {
        return std::make_unique<Command>(m_exe, m_root.Path() / "runtime", arguments,
                                         m_root.Path() / ("command-" + std::to_string(++m_runs)));
    }

    fs::path m_exe;
    std::unique_ptr<Program> m_instance;
    int m_runs = 0;
};

TEST_F(CommandLineProgram, ALaunchHoldsItsRateWhileItsCommandRuns) {
    auto launch = Run({"--rate", "144", "--", "sh", "-c", "sleep 2; exit 7"});
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 10s)) << "rate: " << XrandrCurrentRate();
    EXPECT_TRUE(launch->Running()) << "the rate came only after the command";
    EXPECT_EQ(launch->Wait(), 7);
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 60; }, 3s)) << "rate: " << XrandrCurrentRate();
    EXPECT_EQ(launch->Out(), "");
    EXPECT_EQ(launch->Err(), "");
    EXPECT_TRUE(m_instance->Running());
}

TEST_F(CommandLineProgram, TwoLaunchesAtOnceTheLatestHoldsAndTheFirstComesBack) {
    auto first = Run({"--rate", "144", "--", "sleep", "4"});
    ASSERT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 10s)) << "rate: " << XrandrCurrentRate();
    auto second = Run({"--rate", "75", "--", "sleep", "1"});
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 75; }, 10s)) << "rate: " << XrandrCurrentRate();
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 3s)) << "rate: " << XrandrCurrentRate();
    EXPECT_TRUE(first->Running());
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 60; }, 3s)) << "rate: " << XrandrCurrentRate();
}

TEST_F(CommandLineProgram, ALauncherKilledReturnsTheDisplayAtOnce) {
    auto launch = Run({"--rate", "144", "--", "sleep", "60"});
    ASSERT_TRUE(WaitFor([] { return XrandrCurrentRate() == 144; }, 10s)) << "rate: " << XrandrCurrentRate();
    launch->KillStart();  // SIGKILL: it tells nothing; its command goes on
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 60; }, 3s)) << "rate: " << XrandrCurrentRate();
    EXPECT_TRUE(m_instance->Running());
}

TEST_F(CommandLineProgram, CommandsAnswerWithTheirTextAndStatus) {
    const std::string display = m_output;
    const struct {
        std::vector<std::string> arguments;
        std::string out;
        int status;
        int rateAfter;
        std::string err = {};
    } cases[] = {
        {{"--list-rates"}, "120\n144\n60\n75\n", 0, 60},
        {{"--status"}, "display: " + display + "\nrate: 60Hz\nwanted: 60Hz\nwhy: default\n", 0, 60},
        {{"--switch", "75"}, "", 0, 75},
        {{"--status", "--json"},
         "{\"display\":\"" + display + "\",\"rate_hz\":75,\"wanted_hz\":75,\"why\":\"by hand\"}\n",
         0,
         75},
        {{"--switch", "33"},
         "",
         2,
         75,
         "vantrel: " + display + " does not offer 33Hz at 1600x900; it offers 120, 144, 60, 75\n"},
        {{"--list-rates", "--display", "NOPE-7"},
         "",
         2,
         75,
         "vantrel: there is no display 'NOPE-7'; the displays are " + display + "\n"},
        {{"--rate", "33", "--", "true"},
         "",
         2,
         75,
         "vantrel: " + display + " does not offer 33Hz at 1600x900; it offers 120, 144, 60, 75\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        auto command = Run(c.arguments);
        EXPECT_EQ(command->Wait(), c.status);
        EXPECT_EQ(command->Out(), c.out);
        EXPECT_EQ(command->Err(), c.err);
        EXPECT_EQ(XrandrCurrentRate(), c.rateAfter);
    }
    EXPECT_EQ(VisibleWindows(m_instance->pid()), 1);
    EXPECT_TRUE(m_instance->Running());
}

}  // namespace
