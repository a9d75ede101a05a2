// The built program as a native Wayland client of a real mutter (the `mutter` fixture): copied into a folder of
// its own with its files, watched from outside with gdbus.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel_test::mutter;
using Clock = std::chrono::steady_clock;
using vantrel_test::ReadFileBytes;
using vantrel_test::WriteFileBytes;

namespace {

// The programs the profiles name, under names of this test's own (the watcher sees every process on the machine).
const std::string kGame = vantrel_test::UniqueExeName("game");
const std::string kNotepad = vantrel_test::UniqueExeName("notepad");

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(25ms);
    }
    return predicate();
}

std::string FileText(const fs::path& path) {
    try {
        return ReadFileBytes(path);
    } catch (...) {
        return {};
    }
}

// A started copy of the program, a Wayland client of the session in this process's environment, its standard
// output going to stdout.txt beside it; killed when the test lets go of it.
class Program {
public:
    explicit Program(const fs::path& executable) : m_out(executable.parent_path() / "stdout.txt") {
        m_pid = fork();
        if (m_pid == 0) {
            setenv("QT_QPA_PLATFORM", "wayland", 1);
            const int null = open("/dev/null", O_RDWR);
            const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            if (chdir(executable.parent_path().c_str()) != 0) {
                _exit(126);
            }
            execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Running() const { return waitpid(m_pid, nullptr, WNOHANG) == 0; }
    std::string Output() const { return FileText(m_out); }

private:
    fs::path m_out;
    pid_t m_pid = -1;
};

class ProgramOnMutterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto vars = vantrel_test::ReadSessionVars(VANTREL_MUTTER_DIR);
        if (!vars) {
            VANTREL_SKIP_OR_FAIL("no mutter: " VANTREL_MUTTER_DIR "/env is missing (scripts/compositor mutter start)");
        }
        if (!fs::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") &&
            !fs::exists("/usr/lib/qt6/plugins/platforms/libqwayland-generic.so")) {
            VANTREL_SKIP_OR_FAIL("Qt's Wayland plugin is missing (Debian: qt6-wayland)");
        }
        vantrel_test::UseSession(*vars);
        ASSERT_TRUE(SetThroughGdbus("1920x1080@60.000"));
        ASSERT_EQ(PrimaryRate(), 60);
    }

    void TearDown() override { SetThroughGdbus("1920x1080@60.000"); }

    fs::path Install(const std::string& name, const std::string& profiles, const std::string& settings) {
        const fs::path dir = m_root.Path() / name;
        fs::create_directories(dir);
        const fs::path exe = dir / "vantrel";
        fs::copy_file(VANTREL_PROGRAM, exe, fs::copy_options::overwrite_existing);
        WriteFileBytes(dir / "profiles.prof", profiles);
        if (!settings.empty()) {
            WriteFileBytes(dir / "setup.cfg", settings);
        }
        return exe;
    }

    vantrel_test::TempDir m_root;
};

const char kBackendLine[] = "vantrel: display backend: GNOME\n";

TEST_F(ProgramOnMutterTest, FirstRunStoresTheRateReadFromTheCompositor) {
    // A rate other than the fixture's start rate shows that the stored default comes from mutter.
    ASSERT_TRUE(SetThroughGdbus("1920x1080@120.000"));
    ASSERT_EQ(PrimaryRate(), 120);
    const fs::path exe = Install("first", kGame + "@144\r\n", "");
    Program program(exe);
    ASSERT_TRUE(WaitFor([&] { return program.Output() == kBackendLine; }, 20s)) << program.Output();
    ASSERT_TRUE(WaitFor(
        [&] { return FileText(exe.parent_path() / "setup.cfg").find("defaultHZ=") != std::string::npos; }, 20s));
    EXPECT_NE(FileText(exe.parent_path() / "setup.cfg").find("defaultHZ=120"), std::string::npos)
        << FileText(exe.parent_path() / "setup.cfg");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.Output(), kBackendLine) << "the backend is named once";
    EXPECT_EQ(PrimaryRate(), 120);
}

TEST_F(ProgramOnMutterTest, ListedProgramSwitchesTheRateAndItsEndReturnsIt) {
    const fs::path exe = Install("switch", kNotepad + "@75\r\n" + kGame + "@144\r\n",
                                 "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
    Program program(exe);
    ASSERT_TRUE(WaitFor([&] { return program.Output() == kBackendLine; }, 20s)) << program.Output();
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(PrimaryRate(), 60);

    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", kGame);
    EXPECT_TRUE(WaitFor([] { return PrimaryRate() == 144; }, 20s)) << "rate: " << PrimaryRate();
    // The next tick after its end, about a second later, returns the rate; a loaded machine may delay it.
    game.Stop();
    EXPECT_TRUE(WaitFor([] { return PrimaryRate() == 60; }, 20s)) << "rate: " << PrimaryRate();
    EXPECT_TRUE(program.Running());
}

}  // namespace
