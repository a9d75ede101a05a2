// The wlroots and KDE backends keep one Wayland connection for the program's life: the probe's connection serves
// every later call, and a new one is opened only after the compositor has gone. Each case runs a compositor of
// its own (scripts/compositor), stops it under the backend and starts another.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/DisplayDevice.h"
#include "platform/display/DisplayBackends.h"
#include "tests/support/SkipOrFail.h"
#include "tests/wayland/Compositor.h"

using namespace std::chrono_literals;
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

}  // namespace
