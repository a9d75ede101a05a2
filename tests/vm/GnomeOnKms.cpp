/*
 * Brings a test into the GNOME Shell session on the VM's card and puts one known mode in force,
 * before a test and again after it. JoinShell must take over the session's variables before
 * anything asks gdbus. It then hands over to RestoreStartMode, which changes the mode only where
 * another is in force and ends in WaitSettled either way.
 */
#include "tests/vm/GnomeOnKms.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/SkipOrFail.h"
#include "tests/wayland/MutterOracle.h"

namespace vantrel_test::gnome {

namespace {

// True when gdbus shows the start mode in force on the primary monitor.
bool StartModeInForce() {
    const mutter::GdbusState state = mutter::AskGdbus();
    const mutter::GdbusMonitor* primary = state.Primary();
    return primary != nullptr && primary->Current() != nullptr && primary->Current()->id == kStartMode;
}

}  // namespace

bool WaitSettled(std::chrono::seconds most) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + most;
    int prompt = 0;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const bool answered = !mutter::AskGdbus().monitors.empty();
        // An empty or late answer sets the count back to 0: after two prompt answers and one of
        // 1.4 s, three more prompt ones are needed.
        prompt = answered && Clock::now() - start < std::chrono::seconds(1) ? prompt + 1 : 0;
        if (prompt == 3) {
            return true;
        }
    }
    return false;
}

void RestoreStartMode() {
    if (!StartModeInForce()) {
        EXPECT_TRUE(mutter::SetThroughGdbus(kStartMode)) << "GNOME Shell does not take its start mode";
    }
    EXPECT_TRUE(WaitSettled()) << "GNOME Shell does not settle";
}

void JoinShell(SessionVars& vars) {
    const auto read = ReadSessionVars(kShellDir);
    if (!read) {
        VANTREL_SKIP_OR_FAIL(std::string("no GNOME Shell on the VM's card: ") + kShellDir + "/env is missing");
    }
    if (!CommandOutput("command -v gdbus")) {
        VANTREL_SKIP_OR_FAIL("gdbus not found (Debian: libglib2.0-bin)");
    }
    vars = *read;
    UseSession(vars);
    ASSERT_NO_FATAL_FAILURE(RestoreStartMode());
    // RestoreStartMode reports through EXPECT, which is not fatal, so only this second look stops
    // the test.
    ASSERT_TRUE(StartModeInForce()) << "GNOME Shell does not show its start mode";
}

}  // namespace vantrel_test::gnome
