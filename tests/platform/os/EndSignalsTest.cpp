// The end signals reach the program through the descriptor its event loop watches, once, after which they act
// as before.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/EndSignals.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the handler now set for signal `number`, as a number.
std::uintptr_t Handler(int number) {
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return reinterpret_cast<std::uintptr_t>(action.sa_handler);
}

const std::uintptr_t Ignored = reinterpret_cast<std::uintptr_t>(SIG_IGN);

// Runs an event loop over `ends` for `ms` milliseconds; returns each signal it told.
std::vector<int> RunLoop(EndSignals& ends, int ms) {
    std::vector<int> told;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && ends.EventDescriptor() >= 0) {
        pollfd entry{ends.EventDescriptor(), POLLIN, 0};
        if (::poll(&entry, 1, 10) > 0) {
            if (const int number = ends.TakeArrived(); number != 0) {
                told.push_back(number);
            }
        }
    }
    return told;
}

TEST(EndSignals, EachSignalIsToldOnTheEventLoopOnceThenActsAsBefore) {
    const struct {
        const char* name;
        int number;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uintptr_t before = Handler(c.number);
        {
            const std::unique_ptr<EndSignals> ends = OpenEndSignals();
            ASSERT_TRUE(ends->Installed());
            ASSERT_GE(ends->EventDescriptor(), 0);
            EXPECT_NE(Handler(c.number), before);
            ASSERT_EQ(::kill(::getpid(), c.number), 0);
            EXPECT_EQ(RunLoop(*ends, 300), std::vector<int>{c.number});
            // From now on a second signal acts as before: in the program, it ends it at once.
            EXPECT_EQ(Handler(c.number), before);
        }
        EXPECT_EQ(Handler(c.number), before);
    }
}

TEST(EndSignals, SignalsOfABurstAreToldOnce) {
    const std::unique_ptr<EndSignals> ends = OpenEndSignals();
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_EQ(RunLoop(*ends, 300), std::vector<int>{SIGTERM});
}

// The handlers go in before any object exists; a signal that comes meanwhile waits for the first one.
TEST(EndSignals, ASignalBeforeTheReaderReachesIt) {
    const std::uintptr_t before = Handler(SIGTERM);
    ASSERT_TRUE(CatchEndSignalsFromNow());
    EXPECT_NE(Handler(SIGTERM), before);
    EXPECT_TRUE(CatchEndSignalsFromNow());  // a second call changes nothing
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    {
        const std::unique_ptr<EndSignals> ends = OpenEndSignals();
        EXPECT_TRUE(ends->Installed());
        // A second reader while one reads the signals gets nothing.
        const std::unique_ptr<EndSignals> second = OpenEndSignals();
        EXPECT_FALSE(second->Installed());
        EXPECT_EQ(second->EventDescriptor(), -1);
        EXPECT_EQ(second->TakeArrived(), 0);
        EXPECT_EQ(RunLoop(*ends, 300), std::vector<int>{SIGTERM});
    }
    EXPECT_EQ(Handler(SIGTERM), before);
}

TEST(EndSignals, AnIgnoredSignalStaysIgnored) {
    const std::uintptr_t term = Handler(SIGTERM);
    ::signal(SIGHUP, SIG_IGN);
    {
        const std::unique_ptr<EndSignals> ends = OpenEndSignals();
        EXPECT_EQ(Handler(SIGHUP), Ignored);
        ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
        EXPECT_TRUE(RunLoop(*ends, 200).empty());
        EXPECT_NE(Handler(SIGTERM), term);
    }
    EXPECT_EQ(Handler(SIGHUP), Ignored);
    EXPECT_EQ(Handler(SIGTERM), term);
    ::signal(SIGHUP, SIG_DFL);
}

}  // namespace
