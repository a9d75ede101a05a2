// The resume watch against a logind stand-in on a private system bus (tests/support/LogindBed): only logind's
// PrepareForSleep(false), from the current owner of its name, is a resume.

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <functional>

#include "platform/os/ResumeWatch.h"
#include "tests/support/LogindBed.h"
#include "tests/support/SkipOrFail.h"

namespace {

using vantrel_test::LogindBed;
using From = LogindBed::From;

// True when `descriptor` turns readable within `ms`.
bool Readable(int descriptor, int ms) {
    pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
    // Poll returns the number of ready entries, so 1 means ready, while 0 (time ran out) and -1
    // (an error) both read as not ready. POLLHUP and POLLERR are reported without being asked for,
    // so a closed connection counts as readable too.
    return descriptor >= 0 && poll(&entry, 1, ms) == 1;
}

class ResumeWatchTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process. TearDown also runs after a failed ASSERT, so no
    // later test inherits the address of a bus that has gone.
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST_F(ResumeWatchTest, ResumeIsOnlyLogindsWakeFromTheOwnerOfItsName) {
    const struct {
        const char* what;
        std::function<void(LogindBed&)> send;
        bool resumed;
    } cases[] = {
        {"a sleep, then the wake",
         [](LogindBed& bed) {
             bed.PrepareForSleep(true);
             bed.PrepareForSleep(false);
         },
         true},
        {"two sleeps and wakes before the watch is asked",
         [](LogindBed& bed) {
             // Two wakes before the first question still count as one resume: the checks below
             // expect one true and then false.
             for (int i = 0; i < 2; ++i) {
                 bed.PrepareForSleep(true);
                 bed.PrepareForSleep(false);
             }
         },
         true},
        {"a sleep alone", [](LogindBed& bed) { bed.PrepareForSleep(true); }, false},
        {"a wake forged from another connection", [](LogindBed& bed) { bed.PrepareForSleep(false, From::Other); },
         false},
        {"a malformed wake from logind", [](LogindBed& bed) { bed.SendMalformed(); }, false},
        {"the former owner's wake after logind's name moved",
         [](LogindBed& bed) {
             // HandOver swaps the roles: after it, From::Logind sends from a connection that no
             // longer owns the name, and From::Other from the one that does.
             bed.HandOver();
             bed.PrepareForSleep(false, From::Logind);
         },
         false},
        {"the new owner's wake",
         [](LogindBed& bed) {
             bed.HandOver();
             bed.PrepareForSleep(false, From::Other);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bus for each case keeps a handed-over name or a leftover signal out of the next
        // one. Declared before the watch, it also outlives it.
        LogindBed bed;
        if (!bed.Missing().empty()) {
            VANTREL_SKIP_OR_FAIL("the logind stand-in needs " + bed.Missing());
        }
        // OpenResumeWatch takes no address, so the variable must be set before the call; the 1
        // replaces the address of the previous case.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bed.BusAddress().c_str(), 1);
        const auto watch = OpenResumeWatch();
        const int descriptor = watch->EventDescriptor();
        ASSERT_GE(descriptor, 0);
        EXPECT_FALSE(watch->TakeResumed()) << "nothing has happened yet";

        c.send(bed);
        // The bus has passed on all it would pass on before the bed returns.
        if (c.resumed) {
            // Only the cases with a resume wait here, since in the others the descriptor may stay
            // quiet and use up the whole 20 seconds.
            EXPECT_TRUE(Readable(descriptor, 20'000)) << "the wake did not wake the event loop";
        }
        EXPECT_EQ(watch->TakeResumed(), c.resumed);
        EXPECT_FALSE(watch->TakeResumed()) << "a resume is taken once";
        EXPECT_FALSE(Readable(descriptor, 0)) << "the descriptor is quiet once all is taken";
        EXPECT_EQ(watch->EventDescriptor(), descriptor) << "the descriptor stays the same";
    }
}

TEST_F(ResumeWatchTest, ResumeWatchWithoutABusHasNoDescriptor) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-no-bus", 1);
    const auto watch = OpenResumeWatch();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->EventDescriptor(), -1);
    EXPECT_FALSE(watch->TakeResumed());
}

// The bus going away leaves a watch that is quiet, on the same descriptor, instead of one that wakes the event
// loop for ever.
TEST_F(ResumeWatchTest, ResumeWatchStaysQuietOnceTheBusHasGone) {
    // Held by pointer so that the bus can be ended in mid-test while the watch lives on.
    auto bed = std::make_unique<LogindBed>();
    if (!bed->Missing().empty()) {
        VANTREL_SKIP_OR_FAIL("the logind stand-in needs " + bed->Missing());
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bed->BusAddress().c_str(), 1);
    const auto watch = OpenResumeWatch();
    const int descriptor = watch->EventDescriptor();
    ASSERT_GE(descriptor, 0);
    bed.reset();
    ASSERT_TRUE(Readable(descriptor, 20'000)) << "the closed bus wakes the event loop once";
    EXPECT_FALSE(watch->TakeResumed());
    // A closed socket stays readable, so this holds only if TakeResumed, while answering false,
    // also stopped the lost connection from showing on the descriptor.
    EXPECT_FALSE(Readable(descriptor, 0));
    EXPECT_EQ(watch->EventDescriptor(), descriptor);
}

}  // namespace
