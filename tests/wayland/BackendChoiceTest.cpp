// The choice of the display backend at run time against the real compositors (the `mutter`, `sway` and `kwin`
// fixtures), Xwayland included: on Wayland the compositor's own interface serves, and Xwayland's make-believe
// RandR never does.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"

using vantrel_test::CommandOutput;
using vantrel_test::SessionVars;

namespace {

std::map<std::string, SessionVars> g_sessions;

class BackendChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<const char*, const char*> dirs[] = {
            {"mutter", VANTREL_MUTTER_DIR}, {"sway", VANTREL_SWAY_DIR}, {"kwin", VANTREL_KWIN_DIR}};
        for (const auto& [kind, dir] : dirs) {
            const std::optional<SessionVars> vars = vantrel_test::ReadSessionVars(dir);
            if (!vars) {
                VANTREL_SKIP_OR_FAIL(std::string("no ") + kind + ": " + dir + "/env is missing");
            }
            g_sessions[kind] = *vars;
        }
    }
    void TearDown() override { vantrel_test::UseNoSession(); }

    // Becomes a client of Xwayland of `kind` only: DISPLAY (and the cookie mutter's Xwayland wants), no Wayland.
    static void UseXwaylandOnly(const std::string& kind) {
        const SessionVars& vars = g_sessions.at(kind);
        vantrel_test::UseNoSession();
        setenv("DISPLAY", vars.at("XWAYLAND_DISPLAY").c_str(), 1);
        if (vars.count("XAUTHORITY") != 0) {
            setenv("XAUTHORITY", vars.at("XAUTHORITY").c_str(), 1);
        }
    }
};

TEST_F(BackendChoiceTest, EachCompositorGetsItsOwnBackend) {
    struct Case {
        const char* what;
        const char* session;
        bool withXwayland;
        const char* expected;
    };
    const Case cases[] = {
        {"mutter", "mutter", false, "GNOME"},
        {"mutter, Xwayland's DISPLAY set too", "mutter", true, "GNOME"},
        {"KWin", "kwin", false, "KDE"},
        {"sway", "sway", false, "wlroots"},
        {"sway, Xwayland's DISPLAY set too", "sway", true, "wlroots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vantrel_test::UseSession(g_sessions.at(c.session));
        if (c.withXwayland) {
            setenv("DISPLAY", g_sessions.at(c.session).at("XWAYLAND_DISPLAY").c_str(), 1);
        }
        const auto device = OpenDisplayDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->BackendName(), c.expected);
        EXPECT_FALSE(device->Outputs().empty());
    }
}

TEST_F(BackendChoiceTest, XwaylandAloneIsNeverUsedForChanges) {
    for (const char* kind : {"mutter", "sway"}) {
        SCOPED_TRACE(kind);
        UseXwaylandOnly(kind);
        // The X server answers, and it is Xwayland.
        const std::string xrandr = CommandOutput("xrandr --current").value_or("");
        ASSERT_NE(xrandr.find("XWAYLAND0 connected"), std::string::npos) << xrandr;

        EXPECT_TRUE(IsXwaylandServer());
        const auto device = OpenDisplayDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->BackendName(), "null");
        // No make-believe rates, and a change fails (the program logs the failed-change line) instead of
        // reporting a success that changed nothing.
        EXPECT_EQ(GetAvailableFrequencies(*device), "");
        EXPECT_EQ(SetDisplayFrequency(*device, 120), DisplayChangeResult::Failed);
        EXPECT_EQ(xrandr, CommandOutput("xrandr --current").value_or(""));
    }
    // mutter's rate is what it was.
    vantrel_test::UseSession(g_sessions.at("mutter"));
    EXPECT_EQ(vantrel_test::mutter::PrimaryRate(), 60);
}

TEST_F(BackendChoiceTest, WaylandThatDoesNotAnswerFallsBackWithoutXwaylandsRandr) {
    // WAYLAND_DISPLAY names no compositor, no session bus, and DISPLAY is sway's Xwayland.
    UseXwaylandOnly("sway");
    setenv("XDG_RUNTIME_DIR", g_sessions.at("sway").at("XDG_RUNTIME_DIR").c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-nobody-serves", 1);
    const auto device = OpenDisplayDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->BackendName(), "null");
}

}  // namespace
