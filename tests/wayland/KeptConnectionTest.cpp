// The wlroots and KDE backends keep one Wayland connection for the program's life: the probe's connection serves
// every later call, and a new one is opened only after the compositor has gone. Each case runs a compositor of
// its own (scripts/compositor), stops it under the backend and starts another. The same for the watch of the
// display's changes, the GNOME backend's too: lost with its compositor, told once, and followed to the next one.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/ChangeEvents.h"
#include "tests/wayland/Compositor.h"
#include "tests/wayland/MutterOracle.h"

using namespace std::chrono_literals;
using vantrel_test::CommandOutput;
using Clock = std::chrono::steady_clock;

namespace {

// The sockets this process has open, by their inode ("socket:[1234]").
std::set<std::string> OpenSockets() {
    std::set<std::string> sockets;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return sockets;
    }
    while (const dirent* entry = readdir(fds)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) {
            sockets.insert(std::string(target, static_cast<size_t>(n)));
        }
    }
    closedir(fds);
    return sockets;
}

std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::set<std::string> added;
    for (const std::string& socket : after) {
        if (before.count(socket) == 0) {
            added.insert(socket);
        }
    }
    return added;
}

TEST(KeptConnectionTest, OneConnectionServesEveryCallAndANewOneFollowsTheCompositor) {
    struct Case {
        const char* kind;
        std::unique_ptr<DisplayDevice> (*open)();
    };
    const Case cases[] = {{"sway", OpenWlrDisplayDevice}, {"kwin", OpenKdeDisplayDevice}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::set<std::string> baseline = OpenSockets();
        auto first = std::make_unique<vantrel_test::PrivateCompositor>(c.kind);
        if (!first->Running()) {
            VANTREL_SKIP_OR_FAIL(std::string("a private ") + c.kind + " did not start (scripts/compositor)");
        }
        vantrel_test::UseSession(first->vars());
        auto device = c.open();
        ASSERT_NE(device, nullptr);
        const std::set<std::string> kept = Added(baseline, OpenSockets());
        ASSERT_EQ(kept.size(), 1u) << "the probe's connection is kept";

        for (int i = 0; i < 3; ++i) {
            const std::vector<DisplayOutput> outputs = device->Outputs();
            ASSERT_FALSE(outputs.empty());
            EXPECT_EQ(device->ChangeMode(outputs[0], outputs[0].Current), DisplayChangeResult::Successful);
        }
        EXPECT_EQ(Added(baseline, OpenSockets()), kept) << "no call opened a connection of its own";

        // The compositor goes: the calls fail at once and the dead connection is let go.
        first->Stop();
        const auto start = Clock::now();
        EXPECT_TRUE(device->Outputs().empty());
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_TRUE(Added(baseline, OpenSockets()).empty()) << "the dead connection is closed";

        // A compositor is back (here at another socket, as the session names it now): the same backend serves
        // again through one new connection.
        vantrel_test::PrivateCompositor second(c.kind);
        ASSERT_TRUE(second.Running());
        vantrel_test::UseSession(second.vars());
        const std::vector<DisplayOutput> outputs = device->Outputs();
        ASSERT_FALSE(outputs.empty());
        EXPECT_EQ(device->ChangeMode(outputs[0], outputs[0].Current), DisplayChangeResult::Successful);
        const std::set<std::string> reopened = Added(baseline, OpenSockets());
        EXPECT_EQ(reopened.size(), 1u);
        EXPECT_NE(reopened, kept);
        device.reset();
        first.reset();
    }
}

// A change made with each compositor's own tool: an output plugged in (sway makes a headless one), an output
// turned off (KWin), a mode set (mutter, through gdbus).
bool PlugOutputIntoSway() {
    return CommandOutput("SWAYSOCK=$(ls \"$XDG_RUNTIME_DIR\"/sway-ipc.*.sock | head -n 1) swaymsg create_output")
        .has_value();
}
bool TurnKwinOutputOff() {
    return CommandOutput("QT_QPA_PLATFORM=wayland kscreen-doctor output.Virtual-1.disable").has_value();
}
bool SetMutterMode() {
    return vantrel_test::mutter::SetThroughGdbus("1920x1080@144.000");
}

TEST(ReplugTest, AWatchLostWithItsCompositorIsToldOnceAndFollowsTheNextOne) {
    struct Case {
        const char* kind;
        std::unique_ptr<DisplayDevice> (*open)();
        bool (*change)();
        size_t outputsAfterChange;
    } cases[] = {
        {"sway", OpenWlrDisplayDevice, PlugOutputIntoSway, 3},
        {"kwin", OpenKdeDisplayDevice, TurnKwinOutputOff, 1},
        {"mutter", OpenGnomeDisplayDevice, SetMutterMode, 1},
    };
    // KWin with two outputs, so that one can be turned off.
    struct TwoKwinOutputs {
        TwoKwinOutputs() { setenv("VANTREL_KWIN_OUTPUTS", "2", 1); }
        ~TwoKwinOutputs() { unsetenv("VANTREL_KWIN_OUTPUTS"); }
    } twoKwinOutputs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto first = std::make_unique<vantrel_test::PrivateCompositor>(c.kind);
        if (!first->Running()) {
            VANTREL_SKIP_OR_FAIL(std::string("a private ") + c.kind + " did not start (scripts/compositor)");
        }
        vantrel_test::UseSession(first->vars());
        auto device = c.open();
        ASSERT_NE(device, nullptr);
        EXPECT_FALSE(device->TakeChanges()) << "nothing has changed since the device was opened";
        const int watched = device->ChangeDescriptor();
        ASSERT_GE(watched, 0);

        // The compositor goes: the watch turns readable, tells of it once and is let go.
        first->Stop();
        EXPECT_TRUE(vantrel_test::TurnsReadable(watched));
        EXPECT_TRUE(device->TakeChanges()) << "the lost watch is told";
        EXPECT_EQ(device->ChangeDescriptor(), -1);
        EXPECT_FALSE(device->TakeChanges()) << "the lost watch is told once";

        // A compositor is back: the next call opens a watch on it, which is told as a change (what happened
        // meanwhile is unknown), and that watch takes the compositor's word.
        vantrel_test::PrivateCompositor second(c.kind);
        ASSERT_TRUE(second.Running());
        vantrel_test::UseSession(second.vars());
        EXPECT_TRUE(device->TakeChanges()) << "the watch opened again is told";
        EXPECT_GE(device->ChangeDescriptor(), 0);
        vantrel_test::Settle(*device);
        EXPECT_FALSE(device->TakeChanges());
        ASSERT_TRUE(c.change());
        EXPECT_TRUE(vantrel_test::TurnsReadable(device->ChangeDescriptor()));
        EXPECT_TRUE(vantrel_test::ToldOfChange(*device));
        vantrel_test::Settle(*device);
        EXPECT_FALSE(device->TakeChanges()) << "the change is told once";
        EXPECT_EQ(device->Outputs().size(), c.outputsAfterChange);
        device.reset();
        first.reset();
    }
}

}  // namespace
