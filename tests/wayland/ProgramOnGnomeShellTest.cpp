// The built program as a native Wayland client of a real GNOME Shell (the `gnome-shell` fixture), copied into a
// folder of its own with its files, watched from outside with gdbus: what a GNOME user sees.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"
#include "tests/wayland/WaylandProgram.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel_test::mutter;
using vantrel_test::FileText;
using vantrel_test::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

const char kStartMode[] = "2560x1440@60.000";
const char kBackendLine[] = "vantrel: display backend: GNOME\n";

// True when the primary monitor's rate stays `hz` for the whole `span`, asked twice a second.
testing::AssertionResult Holds(int hz, std::chrono::seconds span) {
    const auto start = Clock::now();
    while (Clock::now() - start < span) {
        if (const int now = PrimaryRate(); now != hz) {
            return testing::AssertionFailure()
                   << "the rate went to " << now << " Hz after "
                   << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s";
        }
        std::this_thread::sleep_for(500ms);
    }
    return testing::AssertionSuccess();
}

class ProgramOnGnomeShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto vars = vantrel_test::ReadSessionVars(VANTREL_GNOME_SHELL_DIR);
        if (!vars) {
            VANTREL_SKIP_OR_FAIL("no GNOME Shell: " VANTREL_GNOME_SHELL_DIR
                                 "/env is missing (scripts/compositor gnome-shell start)");
        }
        if (!vantrel_test::QtWaylandPluginInstalled()) {
            VANTREL_SKIP_OR_FAIL("Qt's Wayland plugin is missing (Debian: qt6-wayland)");
        }
        vantrel_test::UseSession(*vars);
        ASSERT_TRUE(SetThroughGdbus(kStartMode));
        ASSERT_EQ(PrimaryRate(), 60);
    }

    void TearDown() override { SetThroughGdbus(kStartMode); }

    static fs::path StoredConfig() { return fs::path(VANTREL_GNOME_SHELL_DIR) / "home/.config/monitors.xml"; }

    vantrel_test::TempDir m_root;
};

// The profile's program: a name of this test process's own, so that other test runs on the machine, which may
// start a program of the same kind at the same time, cannot answer for it.
const std::string& GameName() {
    static const std::string name = "shellgame-" + std::to_string(getpid()) + ".exe";
    return name;
}

TEST_F(ProgramOnGnomeShellTest, FirstRunStoresTheRateReadFromTheCompositor) {
    // A rate other than the fixture's start rate shows that the stored default comes from the Shell.
    ASSERT_TRUE(SetThroughGdbus("2560x1440@100.000"));
    ASSERT_EQ(PrimaryRate(), 100);
    const fs::path exe = vantrel_test::InstallProgram(m_root.Path() / "first", GameName() + "@165\r\n", "");
    vantrel_test::WaylandProgram program(exe);
    ASSERT_TRUE(WaitFor([&] { return program.Output() == kBackendLine; }, 10s)) << program.Output();
    const fs::path settings = exe.parent_path() / "setup.cfg";
    ASSERT_TRUE(WaitFor([&] { return FileText(settings).find("defaultHZ=") != std::string::npos; }, 5s));
    EXPECT_NE(FileText(settings).find("defaultHZ=100"), std::string::npos) << FileText(settings);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(program.Output(), kBackendLine) << "the backend is named once";
    EXPECT_EQ(PrimaryRate(), 100);
}

TEST_F(ProgramOnGnomeShellTest, SwitchHoldsWhileTheProgramRunsAndTheDefaultHoldsAfter) {
    const fs::path exe =
        vantrel_test::InstallProgram(m_root.Path() / "switch", "notepad.exe@75\r\n" + GameName() + "@165\r\n",
                                     "[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
    vantrel_test::WaylandProgram program(exe);
    ASSERT_TRUE(WaitFor([&] { return program.Output() == kBackendLine; }, 10s)) << program.Output();
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(PrimaryRate(), 60);

    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", GameName());
    ASSERT_TRUE(WaitFor([] { return PrimaryRate() == 165; }, 2s)) << "rate: " << PrimaryRate();
    // The Shell takes back, after about 20 s, a change it asked the user to keep; this one must stay.
    EXPECT_TRUE(Holds(165, 25s)) << "while " << GameName() << " runs";

    // The next tick after its end, about a second later, returns the rate; a loaded machine may delay it.
    game.Stop();
    ASSERT_TRUE(WaitFor([] { return PrimaryRate() == 60; }, 5s)) << "rate: " << PrimaryRate();
    EXPECT_TRUE(Holds(60, 25s)) << "after " << GameName() << " ended";
    EXPECT_TRUE(program.Running());
    EXPECT_FALSE(fs::exists(StoredConfig())) << "the program stored a monitor configuration";
}

}  // namespace
