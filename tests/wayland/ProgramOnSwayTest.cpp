// The built program as a native Wayland client of a sway of the test's own (scripts/compositor sway: headless,
// HEADLESS-1 at 1920x1080@144Hz beside HEADLESS-2 at 1280x720@60Hz), copied into a folder of its own with its
// files, watched from outside through Xwayland's RandR outputs, which mirror sway's. An output plugged in while a
// profile is in force: the display's change event brings the profile's rate onto it.
//
// NOTE: sway 1.7 cannot turn a headless output off or unplug one (the commit fails and the output stays on), so
// the output that comes is a new one (swaymsg create_output), chosen in the settings before it is there. The
// event log is on screen only; what the program did is read from the outputs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/WaylandProgram.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantrel_test::CommandOutput;
using vantrel_test::WaitFor;

namespace {

const char kBackendLine[] = "vantrel: display backend: wlroots\n";

// The rate in force, rounded, of the Xwayland output `name` (XWAYLAND0 is HEADLESS-1, and so on in the order
// sway made them); 0 when it is not there.
int XwaylandRate(const std::string& xwayland, const std::string& name) {
    std::istringstream lines(CommandOutput("DISPLAY=" + xwayland + " xrandr --current").value_or(""));
    const std::regex current(R"(([0-9.]+)\*)");
    std::string line;
    bool inOutput = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            inOutput = line.rfind(name + " connected", 0) == 0;
            continue;
        }
        std::smatch match;
        if (inOutput && std::regex_search(line, match, current)) {
            return static_cast<int>(std::lround(std::stod(match[1])));
        }
    }
    return 0;
}

bool Swaymsg(const std::string& command) {
    return CommandOutput("SWAYSOCK=$(ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock | head -n 1) swaymsg -- " + command)
        .has_value();
}

// The profile's program: a name of this test process's own, which no other test starts.
const std::string& GameName() {
    static const std::string name = "replug-" + std::to_string(getpid()) + ".exe";
    return name;
}

TEST(ReplugProgramOnSwayTest, AnOutputPluggedInWhileAProfileRunsGetsTheProfilesRate) {
    if (!vantrel_test::QtWaylandPluginInstalled()) {
        VANTREL_SKIP_OR_FAIL("Qt's Wayland plugin is missing (Debian: qt6-wayland)");
    }
    for (const char* tool : {"swaymsg", "xrandr"}) {
        if (!CommandOutput(std::string("command -v ") + tool)) {
            VANTREL_SKIP_OR_FAIL(std::string(tool) + " not found (Debian: sway, x11-xserver-utils)");
        }
    }
    vantrel_test::PrivateCompositor sway("sway");
    if (!sway.Running() || sway.vars().count("XWAYLAND_DISPLAY") == 0) {
        VANTREL_SKIP_OR_FAIL("a private sway did not start (scripts/compositor sway start)");
    }
    vantrel_test::UseSession(sway.vars());
    const std::string xwayland = sway.vars().at("XWAYLAND_DISPLAY");
    ASSERT_EQ(XwaylandRate(xwayland, "XWAYLAND0"), 144);

    vantrel_test::TempDir root;
    const fs::path exe = vantrel_test::InstallProgram(root.Path() / "replug", GameName() + "@120\r\n",
                                                      "[settings]\ndefaultHZ=144\ntray=0\nonline_check=0\n"
                                                      "display=HEADLESS-3\n");
    vantrel_test::WaylandProgram program(exe);
    ASSERT_TRUE(WaitFor([&] { return program.Output() == kBackendLine; }, 10s)) << program.Output();

    // The chosen output is not there yet: the primary stands in for it.
    auto game = vantrel_test::RealProcess::CopyOf("/bin/sleep", GameName());
    ASSERT_TRUE(WaitFor([&] { return XwaylandRate(xwayland, "XWAYLAND0") == 120; }, 10s))
        << "rate: " << XwaylandRate(xwayland, "XWAYLAND0");

    // HEADLESS-3 comes at sway's own rate for a new output, and is given the profile's.
    ASSERT_TRUE(Swaymsg("create_output"));
    ASSERT_TRUE(WaitFor([&] { return XwaylandRate(xwayland, "XWAYLAND2") != 0; }, 10s)) << "no third output";
    EXPECT_TRUE(WaitFor([&] { return XwaylandRate(xwayland, "XWAYLAND2") == 120; }, 10s))
        << "rate: " << XwaylandRate(xwayland, "XWAYLAND2");
    EXPECT_TRUE(program.Running());
    game.Stop();
}

}  // namespace
