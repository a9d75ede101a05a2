// The built program's commands as launchers and scripts run them, with no tray instance running: in the
// private X server, with xrandr as the oracle of the rate in force.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Version.h"
#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/XrandrCommands.h"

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

const char kSettings[] = "[settings]\ndefaultHZ=60\ntray=1\nonline_check=0\n";

// A started copy of the program with arguments; its standard output and error go to files of its folder. It is
// killed when the test lets go of it.
class Program {
public:
    Program(const fs::path& executable, const std::vector<std::string>& args, const fs::path& home)
        : m_out(home / ("out-" + std::to_string(++s_runs))), m_err(home / ("err-" + std::to_string(s_runs))) {
        m_pid = fork();
        if (m_pid == 0) {
            setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
            setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);  // the journal and the programs seen
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            const int null = open("/dev/null", O_RDWR);
            const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (chdir(home.c_str()) != 0) {
                _exit(126);
            }
            std::vector<char*> argv = {const_cast<char*>(executable.c_str())};
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(executable.c_str(), argv.data());
            _exit(125);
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
    // The exit status once it has ended (128 + N for signal N); nothing while it runs after `limit`.
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        if (!WaitFor([&] { return !Running(); }, limit)) {
            return std::nullopt;
        }
        return WIFSIGNALED(*m_status) ? 128 + WTERMSIG(*m_status) : WEXITSTATUS(*m_status);
    }
    std::string Out() const { return fs::exists(m_out) ? ReadFileBytes(m_out) : ""; }
    std::string Err() const { return fs::exists(m_err) ? ReadFileBytes(m_err) : ""; }

private:
    static inline int s_runs = 0;
    pid_t m_pid = -1;
    fs::path m_out;
    fs::path m_err;
    std::optional<int> m_status;
};

class CommandLineTest : public ::testing::Test {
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
        for (const char* dir : {"runtime", "state", "config", "bin"}) {
            fs::create_directory(m_root.Path() / dir);
            fs::permissions(m_root.Path() / dir, fs::perms::owner_all, fs::perm_options::replace);
        }
        m_exe = m_root.Path() / "bin" / "vantrel";
        fs::copy_file(VANTREL_PROGRAM, m_exe);
        WriteFileBytes(m_root.Path() / "bin" / "setup.cfg", kSettings);
    }

    void TearDown() override { ResetDisplay(); }

    void ResetDisplay() {
        if (!m_output.empty()) {
            ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate 60");
        }
    }

    std::unique_ptr<Program> Start(const std::vector<std::string>& args) {
        return std::make_unique<Program>(m_exe, args, m_root.Path());
    }

    // A command that notes the rate in force as it starts (in "seen"), then waits for the file "go" and exits
    // with `status`.
    std::vector<std::string> WaitingCommand(int status) const {
        const std::string dir = m_root.Path().string();
        return {"sh", "-c",
                "xrandr --current > \"$0/seen\"; while [ ! -e \"$0/go\" ]; do sleep 0.05; done; exit " +
                    std::to_string(status),
                dir};
    }

    // The rate the waiting command saw as it started; 0 before it has.
    int SeenRate() const {
        const fs::path seen = m_root.Path() / "seen";
        if (!fs::exists(seen)) {
            return 0;
        }
        const std::string text = ReadFileBytes(seen);
        const size_t star = text.find('*');
        if (star == std::string::npos) {
            return 0;
        }
        const size_t begin = text.find_last_of(" \t", star) + 1;
        return static_cast<int>(std::lround(std::strtod(text.substr(begin, star - begin).c_str(), nullptr)));
    }

    void Go() const { WriteFileBytes(m_root.Path() / "go", ""); }

    TempDir m_root;
    fs::path m_exe;
    std::string m_output;
};

// The launcher's own cases: its signals and its end.
class LauncherTest : public CommandLineTest {};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CommandLineTest, RateHoldsTheRateWhileTheCommandRunsAndReturnsIt) {
    auto launcher = Start(Concat({"--rate", "144", "--"}, WaitingCommand(7)));
    ASSERT_TRUE(WaitFor([&] { return SeenRate() != 0; }, 20s)) << launcher->Err();
    // The command starts only once the display shows the rate.
    EXPECT_EQ(SeenRate(), 144);
    EXPECT_EQ(XrandrCurrentRate(), 144);
    EXPECT_TRUE(launcher->Running());
    // Another command meanwhile tells the launch from the journal.
    auto status = Start({"--status"});
    EXPECT_EQ(status->WaitExit(20s), 0);
    EXPECT_EQ(status->Out(), "display: " + m_output + "\nrate: 144Hz\nwanted: 144Hz\nwhy: launch\n");
    Go();
    EXPECT_EQ(launcher->WaitExit(20s), 7);
    EXPECT_EQ(XrandrCurrentRate(), 60);
    EXPECT_EQ(launcher->Out(), "");
    EXPECT_EQ(launcher->Err(), "");
}

TEST_F(CommandLineTest, ACommandThatDoesNotExistExits127AndTheDisplayReturns) {
    const std::string missing = vantrel_test::UniqueExeName("no-such-game");
    auto launcher = Start({"--rate", "144", "--", missing, "--flag"});
    EXPECT_EQ(launcher->WaitExit(20s), 127);
    EXPECT_EQ(launcher->Err(), "vantrel: cannot run '" + missing + "': No such file or directory\n");
    EXPECT_EQ(XrandrCurrentRate(), 60);
}

// A wrong line, a rate the output does not offer or an unknown display: one line on stderr, status 2, and the
// display is not touched.
TEST_F(CommandLineTest, AWrongCommandExits2AndLeavesTheDisplay) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--rate", "abc", "--", "true"},
         "vantrel: --rate: 'abc' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)\n"},
        {{"--rate", "144"},
         "vantrel: --rate needs the command to run after --: vantrel --rate HZ -- COMMAND [ARG...]\n"},
        {{"--frobnicate"}, "vantrel: unknown option '--frobnicate'; see vantrel --help\n"},
        {{"--switch", "144", "--display", "NO-SUCH-OUTPUT"}, ""},  // the outputs' names complete the line
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) {
            shown += arg + " ";
        }
        SCOPED_TRACE(shown);
        auto program = Start(c.args);
        EXPECT_EQ(program->WaitExit(20s), 2);
        if (!c.err.empty()) {
            EXPECT_EQ(program->Err(), c.err);
        } else {
            const std::string err = program->Err();
            EXPECT_EQ(err.rfind("vantrel: ", 0), 0u) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        }
        EXPECT_EQ(program->Out(), "");
        EXPECT_EQ(XrandrCurrentRate(), 60);
    }
    auto offered = Start({"--rate", "50", "--", "true"});
    ASSERT_EQ(offered->WaitExit(20s), 2);
    EXPECT_EQ(offered->Err(),
              "vantrel: " + m_output + " does not offer 50Hz at 1600x900; it offers 120, 144, 60, 75\n");
}

TEST_F(CommandLineTest, ListRatesSwitchAndStatusPrintWhatTheDisplayHas) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int rateBefore;
        int status;
        std::string out;
        int rateAfter;
    } cases[] = {
        {"list", {"--list-rates"}, 60, 0, "120\n144\n60\n75\n", 60},
        {"list of the output by name", {"--list-rates", "--display", m_output}, 75, 0, "120\n144\n60\n75\n", 75},
        {"status", {"--status"}, 60, 0, "display: " + m_output + "\nrate: 60Hz\nwanted: 60Hz\nwhy: default\n", 60},
        {"status at another rate",
         {"--status"},
         120,
         0,
         "display: " + m_output + "\nrate: 120Hz\nwanted: 60Hz\nwhy: default\n",
         120},
        {"status as JSON",
         {"--status", "--json"},
         75,
         0,
         "{\"display\":\"" + m_output + "\",\"rate_hz\":75,\"wanted_hz\":60,\"why\":\"default\"}\n",
         75},
        {"switch", {"--switch", "120"}, 60, 0, "", 120},
        {"switch on the output by name", {"--display", m_output, "--switch", "75"}, 144, 0, "", 75},
        {"version", {"--version"}, 60, 0, "vantrel " + std::string(AppVersionText).substr(1) + "\n", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            ShellOutput("xrandr --output " + m_output + " --mode 1600x900 --rate " + std::to_string(c.rateBefore)));
        auto program = Start(c.args);
        EXPECT_EQ(program->WaitExit(20s), c.status) << program->Err();
        EXPECT_EQ(program->Out(), c.out);
        EXPECT_EQ(program->Err(), "");
        EXPECT_EQ(XrandrCurrentRate(), c.rateAfter);
    }
}

// The launcher passes an end signal on to the command and waits for it; the command's own end decides the
// status, and the display returns after it.
TEST_F(LauncherTest, PassesSigtermOnAndReturnsTheDisplay) {
    const std::string dir = m_root.Path().string();
    auto launcher = Start({"--rate", "144", "--", "sh", "-c",
                           "trap 'exit 9' TERM; touch \"$0/ready\"; while :; do sleep 0.05; done", dir});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(m_root.Path() / "ready"); }, 20s)) << launcher->Err();
    EXPECT_EQ(XrandrCurrentRate(), 144);
    ASSERT_EQ(kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->WaitExit(20s), 9);
    EXPECT_EQ(XrandrCurrentRate(), 60);
}

// A launcher killed outright cannot return the display; the tray program's next start does, from the journal.
TEST_F(LauncherTest, KilledLeavesTheDisplayToTheNextTrayStart) {
    auto launcher = Start(Concat({"--rate", "144", "--"}, WaitingCommand(0)));
    ASSERT_TRUE(WaitFor([&] { return SeenRate() != 0; }, 20s)) << launcher->Err();
    ASSERT_EQ(XrandrCurrentRate(), 144);
    ASSERT_EQ(kill(launcher->pid(), SIGKILL), 0);
    ASSERT_EQ(launcher->WaitExit(20s), 128 + SIGKILL);
    Go();  // the command, orphaned, ends by itself
    EXPECT_EQ(XrandrCurrentRate(), 144);

    auto tray = Start({});
    EXPECT_TRUE(WaitFor([] { return XrandrCurrentRate() == 60; }, 20s))
        << "the display stayed at " << XrandrCurrentRate();
}

}  // namespace
