/*
 * Checks the wrapper that lets the user's choice of output stand in for the primary one. It sits
 * between a display device and the rate functions: those act on the first output they are given,
 * so the wrapper moves the chosen output to the front of the list and leaves the device itself
 * untouched. When the chosen name is absent the primary stays first and a log line says so, once
 * per absence, which makes the wrapper stateful between reads. The last test covers the list of
 * choices offered to the user, where an empty name stands for the primary.
 */
#include "core/ChosenOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/RecordingView.h"

namespace {

// Two outputs at different rates and rate lists: the primary DP-1 at 60 Hz (60, 144) and HDMI-A-1 at 75 Hz
// (50, 75), so that every answer shows which output it came from.
FakeDisplayDevice TwoOutputs() {
    FakeDisplayDevice display;
    display.Primary = FakeDisplayDevice::MakeOutput("id-dp", "DP-1");
    display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
    // Without custom modes only a listed rate can be set. As 144 is listed on DP-1 alone and 50 on
    // HDMI-A-1 alone, a request sent to the wrong output would end in BadMode instead of passing
    // by chance.
    display.Primary.CustomModes = false;
    DisplayOutput hdmi = FakeDisplayDevice::MakeOutput("id-hdmi", "HDMI-A-1");
    hdmi.Modes = {ModeHz(1920, 1080, 50), ModeHz(1920, 1080, 75)};
    // The current mode has to be set here, so that a read of 75 can come only from this output;
    // the primary keeps the 60 Hz that MakeOutput gives it.
    hdmi.Current = ModeHz(1920, 1080, 75);
    hdmi.CustomModes = false;
    display.Others = {hdmi};
    return display;
}

TEST(ChosenOutput, TheServiceActsOnTheChosenOutputOnly) {
    // An unreachable display gives an empty rate list, a current rate of 0 and a failed change. It
    // logs nothing, because an output cannot be called absent when no list could be read.
    const struct {
        const char* what;
        std::string chosen;
        bool reachable;
        std::string rates;             // GetAvailableFrequencies
        int32_t current;               // GetCurrentFrequency
        int32_t asked;                 // the rate SetDisplayFrequency asks for
        std::string changedOutput;     // the output the change went to; empty: none
        std::vector<std::string> log;  // what the reads logged
    } cases[] = {
        {"no choice: the primary", "", true, "144\r\n60", 60, 144, "id-dp", {}},
        {"the primary by name", "DP-1", true, "144\r\n60", 60, 144, "id-dp", {}},
        {"the second output", "HDMI-A-1", true, "50\r\n75", 75, 50, "id-hdmi", {}},
        {"ASCII letters in either case", "hdmi-a-1", true, "50\r\n75", 75, 50, "id-hdmi", {}},
        {"an absent output: the primary, logged once",
         "DP-2",
         true,
         "144\r\n60",
         60,
         144,
         "id-dp",
         {"Display DP-2 not found, using the primary display"}},
        {"an unreachable display says nothing of the output", "DP-2", false, "", 0, 144, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplayDevice display = TwoOutputs();
        display.Reachable = c.reachable;
        RecordingView log;
        // A new wrapper for each case keeps the memory of an absence already logged from leaking
        // into the next case.
        ChosenOutput chosen(display, log);
        chosen.Choose(c.chosen);

        EXPECT_EQ(GetAvailableFrequencies(chosen), c.rates);
        EXPECT_EQ(GetCurrentFrequency(chosen), c.current);
        const DisplayChangeResult result = SetDisplayFrequency(chosen, c.asked);
        if (c.changedOutput.empty()) {
            EXPECT_EQ(result, DisplayChangeResult::Failed);
            // The failure must come before the device is asked for anything.
            EXPECT_TRUE(display.Changes.empty());
        } else {
            EXPECT_EQ(result, DisplayChangeResult::Successful);
            ASSERT_EQ(display.Changes.size(), 1u);
            EXPECT_EQ(display.Changes[0].OutputId, c.changedOutput);
            EXPECT_EQ(RoundedHz(display.Changes[0].Mode.RefreshMilliHz), c.asked);
        }
        // Compared after three calls that each read the outputs, so a single expected line also
        // proves that the repeats stayed silent.
        EXPECT_EQ(log.Log, c.log);
    }
}

TEST(ChosenOutput, AnAbsenceIsLoggedOnceEachTimeTheOutputGoes) {
    FakeDisplayDevice display = TwoOutputs();
    // Copied before the loop, which overwrites the list this output comes from and needs it again
    // to plug it back in.
    const DisplayOutput hdmi = display.Others[0];
    RecordingView log;
    ChosenOutput chosen(display, log);
    chosen.Choose("HDMI-A-1");

    const struct {
        const char* what;
        bool plugged;
        bool reachable;
        size_t logLines;  // log lines so far
    } steps[] = {
        {"there", true, true, 0},
        {"unplugged", false, true, 1},
        {"still unplugged", false, true, 1},
        {"the display cannot be reached", false, false, 1},
        {"still unplugged once reachable again", false, true, 1},
        {"back", true, true, 1},
        {"unplugged again", false, true, 2},
        {"still unplugged again", false, true, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        display.Others = step.plugged ? std::vector<DisplayOutput>{hdmi} : std::vector<DisplayOutput>{};
        display.Reachable = step.reachable;
        const std::vector<DisplayOutput> outputs = chosen.Outputs();
        // With the display out of reach there is no first output to look at, so only the log count
        // is checked for that step.
        if (step.reachable) {
            ASSERT_FALSE(outputs.empty());
            EXPECT_EQ(outputs[0].Name, step.plugged ? "HDMI-A-1" : "DP-1");
        }
        EXPECT_EQ(log.Log.size(), step.logLines);
    }
    EXPECT_EQ(log.Log[1], "Display HDMI-A-1 not found, using the primary display");
}

TEST(ChosenOutput, ANewChoiceIsLoggedAfreshAndTheOtherOutputsStayInOrder) {
    FakeDisplayDevice display = TwoOutputs();
    display.Others.push_back(FakeDisplayDevice::MakeOutput("id-vga", "VGA-1"));
    RecordingView log;
    ChosenOutput chosen(display, log);

    chosen.Choose("DP-2");
    chosen.Outputs();
    // DP-3 is just as absent as DP-2 and no output was found in between, so its line appears only
    // because a new choice resets the logged state.
    chosen.Choose("DP-3");
    chosen.Outputs();
    EXPECT_EQ(log.Log, (std::vector<std::string>{"Display DP-2 not found, using the primary display",
                                                 "Display DP-3 not found, using the primary display"}));

    chosen.Choose("VGA-1");
    std::vector<std::string> order;
    for (const DisplayOutput& output : chosen.Outputs()) {
        order.push_back(output.Name);
    }
    // VGA-1 moves from last to first, while DP-1 and HDMI-A-1 keep their order relative to each
    // other.
    EXPECT_EQ(order, (std::vector<std::string>{"VGA-1", "DP-1", "HDMI-A-1"}));
    EXPECT_EQ(display.Outputs()[0].Name, "DP-1") << "the device's own order is left alone";
}

TEST(DisplayChoices, PrimaryFirstThenEveryOutput) {
    DisplayOutput dp = FakeDisplayDevice::MakeOutput("1", "DP-1");
    dp.MonitorName = "DELL U2720Q";
    DisplayOutput hdmi = FakeDisplayDevice::MakeOutput("2", "HDMI-A-1");
    DisplayOutput same = FakeDisplayDevice::MakeOutput("3", "Virtual-1");
    // Differs from the output name in case only, so it adds nothing and the caption must stay
    // "Virtual-1" without brackets.
    same.MonitorName = "virtual-1";
    const std::vector<DisplayOutput> outputs = {dp, hdmi, same};

    const struct {
        const char* what;
        std::vector<DisplayOutput> outputs;
        std::string chosen;
        std::vector<std::string> captions;
        std::vector<std::string> names;
        // Position in the list, counted with the "Primary" entry as 0. "hdmi-a-1" matches HDMI-A-1
        // regardless of case and gives 2; the unplugged DP-2 is appended after the three outputs
        // and gives 4, so a saved choice always has an entry to select.
        int index;
    } cases[] = {
        {"the monitor's own name in brackets, where it says more",
         outputs,
         "",
         {"Primary", "DP-1 (DELL U2720Q)", "HDMI-A-1", "Virtual-1"},
         {"", "DP-1", "HDMI-A-1", "Virtual-1"},
         0},
        {"a chosen output is found by name",
         outputs,
         "hdmi-a-1",
         {"Primary", "DP-1 (DELL U2720Q)", "HDMI-A-1", "Virtual-1"},
         {"", "DP-1", "HDMI-A-1", "Virtual-1"},
         2},
        {"an unplugged choice stays in the list",
         outputs,
         "DP-2",
         {"Primary", "DP-1 (DELL U2720Q)", "HDMI-A-1", "Virtual-1", "DP-2"},
         {"", "DP-1", "HDMI-A-1", "Virtual-1", "DP-2"},
         4},
        {"no display at all", {}, "", {"Primary"}, {""}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DisplayChoice> choices = DisplayChoices(c.outputs, c.chosen);
        std::vector<std::string> captions, names;
        for (const DisplayChoice& choice : choices) {
            captions.push_back(choice.Caption);
            names.push_back(choice.Name);
        }
        EXPECT_EQ(captions, c.captions);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(IndexOfDisplay(choices, c.chosen), c.index);
    }
}

}  // namespace
