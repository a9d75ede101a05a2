// The start-up's shared read of the outputs, against a fake display that counts its reads.
#include "app/StartUpDisplay.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FakeDisplayDevice.h"

namespace {

// Runs `steps` (words: "read", "change" a mode through it, "moved" the display changed by someone else and
// told through TakeChanges, "off" and "on" the display out of reach and back, "release") and returns the
// current rate in hertz that each read gave, 0 for an empty list.
std::vector<int> RunSteps(const std::string& steps, FakeDisplayDevice& display) {
    StartUpDisplay shared(display);
    display.TakeChanges();  // the watch starts
    std::vector<int> seen;
    std::istringstream words(steps);
    std::string step;
    while (words >> step) {
        if (step == "read") {
            const std::vector<DisplayOutput> outputs = shared.Outputs();
            seen.push_back(outputs.empty() ? 0 : RoundedHz(outputs[0].Current.RefreshMilliHz));
        } else if (step == "change") {
            shared.ChangeMode(display.Primary, ModeHz(1920, 1080, 144));
        } else if (step == "moved") {
            display.Primary.Current = ModeHz(1920, 1080, 75);
            EXPECT_TRUE(shared.TakeChanges());
        } else if (step == "off" || step == "on") {
            display.Reachable = step == "on";
        } else if (step == "release") {
            shared.Release();
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }
    return seen;
}

TEST(StartUpDisplay, ReadsOnceUntilTheOutputsMayHaveChanged) {
    const struct {
        const char* steps;
        std::vector<int> seen;  // the rate each read gave
        int reads;              // how often the display itself was read
    } cases[] = {
        {"read read read", {60, 60, 60}, 1},
        {"read change read read", {60, 144, 144}, 2},
        {"read moved read", {60, 75}, 2},
        {"read off read", {60, 60}, 1},
        // An empty answer is not kept: the next reader asks again.
        {"off read on read read", {0, 60, 60}, 2},
        {"read release read read", {60, 60, 60}, 3},
        {"release change read read", {144, 144}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        FakeDisplayDevice display;
        EXPECT_EQ(RunSteps(c.steps, display), c.seen);
        EXPECT_EQ(display.OutputsCalls, c.reads);
    }
}

TEST(StartUpDisplay, PassesChangesAndTheirResultsThrough) {
    FakeDisplayDevice display;
    display.Result = DisplayChangeResult::BadMode;
    StartUpDisplay shared(display);
    EXPECT_STREQ(shared.BackendName(), "fake");
    EXPECT_EQ(shared.ChangeMode(display.Primary, ModeHz(1920, 1080, 144)), DisplayChangeResult::BadMode);
    EXPECT_EQ(display.ChangeLog(), std::vector<std::string>({"fake-1@144"}));
}

}  // namespace
