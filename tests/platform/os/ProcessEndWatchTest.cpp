// The watch for the end of a profile's processes, with real processes, waited for as an event loop waits: on
// the watch's one descriptor.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/os/ProcessEndWatch.h"
#include "tests/support/RealProcess.h"

namespace {

using vantrel_test::RealProcess;
using Clock = std::chrono::steady_clock;

// Runs an event loop over the watch for `ms` milliseconds; returns how often TakeEnded told the end.
int RunLoop(ProcessEndWatch& watch, int ms) {
    int ended = 0;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        pollfd entry{watch.EventDescriptor(), POLLIN, 0};
        if (::poll(&entry, 1, 10) > 0) {
            ended += watch.TakeEnded();
        }
    }
    return ended;
}

// Runs the event loop until the end is told or `ms` have passed; returns the milliseconds it took, or -1.
long long UntilEnded(ProcessEndWatch& watch, int ms) {
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(ms)) {
        pollfd entry{watch.EventDescriptor(), POLLIN, 0};
        if (::poll(&entry, 1, 10) > 0 && watch.TakeEnded()) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        }
    }
    return -1;
}

ProcessId Pid(const RealProcess& process) {
    return static_cast<ProcessId>(process.pid());
}

TEST(ProcessEndWatch, TellsOnceWhenTheLastProcessHasEnded) {
    const std::unique_ptr<ProcessEndWatch> watch = OpenProcessEndWatch();
    ASSERT_GE(watch->EventDescriptor(), 0);
    RealProcess first = RealProcess::WithArgv0("/bin/sleep", "endwatch-first.exe");
    RealProcess second = RealProcess::WithArgv0("/bin/sleep", "endwatch-second.exe");
    watch->Watch({Pid(first), Pid(second)});

    first.Stop();
    EXPECT_EQ(RunLoop(*watch, 200), 0) << "one of two has ended";

    // The end of a process that is killed but not yet reaped counts: it runs no more.
    ::kill(second.pid(), SIGKILL);
    const long long took = UntilEnded(*watch, 2000);
    EXPECT_GE(took, 0) << "the end never came";
    EXPECT_LT(took, 500) << "the end arrived late";
    EXPECT_EQ(RunLoop(*watch, 200), 0) << "told more than once";
}

TEST(ProcessEndWatch, AProcessEndedBeforeTheWatchCountsAtOnce) {
    const std::unique_ptr<ProcessEndWatch> watch = OpenProcessEndWatch();
    RealProcess gone = RealProcess::WithArgv0("/bin/sleep", "endwatch-gone.exe");
    const ProcessId pid = Pid(gone);
    gone.Stop();
    watch->Watch({pid});
    EXPECT_GE(UntilEnded(*watch, 2000), 0);
    EXPECT_EQ(RunLoop(*watch, 100), 0);
}

TEST(ProcessEndWatch, AReplacedOrEmptyWatchTellsNothingOfTheOldProcesses) {
    const std::unique_ptr<ProcessEndWatch> watch = OpenProcessEndWatch();
    RealProcess old = RealProcess::WithArgv0("/bin/sleep", "endwatch-old.exe");
    RealProcess current = RealProcess::WithArgv0("/bin/sleep", "endwatch-current.exe");
    watch->Watch({Pid(old)});
    watch->Watch({Pid(current)});
    old.Stop();
    EXPECT_EQ(RunLoop(*watch, 300), 0);
    watch->Watch({});
    current.Stop();
    EXPECT_EQ(RunLoop(*watch, 300), 0);

    // An end that came before the watch, replaced before it was taken, is not told either.
    RealProcess gone = RealProcess::WithArgv0("/bin/sleep", "endwatch-replaced.exe");
    const ProcessId pid = Pid(gone);
    gone.Stop();
    watch->Watch({pid});
    watch->Watch({});
    EXPECT_EQ(RunLoop(*watch, 200), 0);
}

}  // namespace
