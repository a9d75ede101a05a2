/*
 * Checks how an output's refresh rates are listed, read, chosen, set and reported, using a fake
 * display device in place of a real one. The tests put modes and a current mode into the fake's
 * primary output, call the function under test, then read both its answer and what the fake
 * recorded. Rates are kept in millihertz inside a mode, while the calls tested here take and
 * return whole hertz or text. Two things are counted besides the answers: how often the outputs
 * were listed, and which mode changes were asked for. Splitting a list, rounding and result
 * messages are tested without a device.
 */
#include "core/DisplayModes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/RecordingLog.h"

namespace {

using Modes = std::vector<DisplayMode>;
using Rates = std::vector<int32_t>;

// The size of the current mode picks which modes count, and both width and height have to match.
// Their rates become texts, equal texts are merged, and the rest is sorted as text. In the first
// case 144 is offered at two colour depths but appears once, while 120 and 50 drop out because
// only one of their dimensions matches.
TEST(DisplayModes, RateLists) {
    // Sorting compares characters, so "1000" comes between "100" and "120", and "5" follows "144".
    // Merging happens on the finished text: 74500 and 74499 mHz both read "74.50" and give one
    // entry, while 59940 and 60000 stay apart as "59.94" and "60".
    const struct {
        const char* what;
        DisplayMode current;
        Modes modes;
        // Rates are joined with CR LF and nothing follows the last one. A list without rates is
        // the empty string, whether there are no modes, none at this size, or no readable current
        // size.
        std::string expected;
    } cases[] = {
        {"the current size only, in text order",
         ModeHz(1920, 1080, 60),
         {
             ModeHz(1920, 1080, 144),                              // the first mode counts like every other
             ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 60, 16),   // same rate at another colour depth
             ModeHz(1280, 1024, 75),                               // other resolution
             ModeHz(1920, 1080, 100), ModeHz(1920, 1080, 144, 8),  // same rate again
             ModeHz(1920, 1200, 120),                              // same width, other height
             ModeHz(1600, 1080, 50),                               // same height, other width
         },
         "100\r\n144\r\n60"},
        {"text order, not numbers",
         ModeHz(1600, 900, 60),
         {ModeHz(1600, 900, 60), ModeHz(1600, 900, 75), ModeHz(1600, 900, 100), ModeHz(1600, 900, 120),
          ModeHz(1600, 900, 144), ModeHz(1600, 900, 1000), ModeHz(1600, 900, 5)},
         "100\r\n1000\r\n120\r\n144\r\n5\r\n60\r\n75"},
        {"only the first mode at the current size",
         ModeHz(1920, 1080, 75),
         {ModeHz(1920, 1080, 75), ModeHz(1280, 1024, 60)},
         "75"},
        {"exact rates: whole within 10 mHz of a whole number, else two decimals, each text once",
         ModeMilliHz(1600, 900, 59940),
         {ModeMilliHz(1600, 900, 59940), ModeHz(1600, 900, 60), ModeMilliHz(1600, 900, 143999),
          ModeMilliHz(1600, 900, 74500), ModeMilliHz(1600, 900, 74499), ModeMilliHz(1600, 900, 119880)},
         "119.88\r\n144\r\n59.94\r\n60\r\n74.50"},
        {"a current mode that is not listed still names the size",
         ModeMilliHz(1600, 900, 61000),
         {ModeHz(1600, 900, 60), ModeHz(1600, 900, 75)},
         "60\r\n75"},
        {"no modes", ModeHz(1920, 1080, 60), {}, ""},
        {"no mode at the current size", ModeHz(1920, 1080, 60), {ModeHz(1280, 1024, 60)}, ""},
        {"a current size that cannot be read", DisplayMode{}, {ModeHz(1920, 1080, 60)}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case keeps OutputsCalls at the count of this case alone.
        FakeDisplayDevice display;
        display.Primary.Current = c.current;
        display.Primary.Modes = c.modes;
        EXPECT_EQ(GetAvailableFrequencies(display), c.expected);
        EXPECT_EQ(display.OutputsCalls, 1) << "one list of outputs per call";
        // The same list has to come from the output directly, so the device call adds nothing of
        // its own to the rates or their order.
        EXPECT_EQ(JoinRateList(AvailableRates(display.Primary)), c.expected);
    }
}

// The second output differs on purpose: its 75 Hz would show up in the list if modes were merged,
// and as the current rate if the wrong output were read. No current mode is set for the primary,
// so the test relies on the fake starting at 1920x1080 and 60 Hz.
TEST(DisplayModes, OnlyThePrimaryOutputCounts) {
    FakeDisplayDevice display;
    display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
    DisplayOutput second = FakeDisplayDevice::MakeOutput("fake-2", "FAKE-2");
    second.Modes = {ModeHz(1920, 1080, 75), ModeHz(1920, 1080, 60)};
    second.Current = ModeHz(1920, 1080, 75);
    display.Others = {second};

    EXPECT_EQ(GetAvailableFrequencies(display), "144\r\n60");
    EXPECT_EQ(GetCurrentFrequency(display), 60);
    EXPECT_EQ(SetDisplayFrequency(display, 144), DisplayChangeResult::Successful);
    // An ASSERT, because the next line reads the first element and must not run on an empty list.
    ASSERT_EQ(display.Changes.size(), 1u);
    EXPECT_EQ(display.Changes[0].OutputId, "fake-1");
    // 75000 mHz is the 75 Hz set above: changing the primary leaves the other output as it was.
    EXPECT_EQ(display.Others[0].Current.RefreshMilliHz, 75000);
}

// With no output to work on, each call has its own answer: an empty list, a rate of 0, and Failed
// rather than BadMode. No change request may reach the device.
TEST(DisplayModes, NoOutputs) {
    FakeDisplayDevice display;
    display.Reachable = false;
    EXPECT_EQ(GetAvailableFrequencies(display), "");
    EXPECT_EQ(GetCurrentFrequency(display), 0);
    EXPECT_EQ(SetDisplayFrequency(display, 60), DisplayChangeResult::Failed);
    EXPECT_TRUE(display.Changes.empty());
}

TEST(DisplayModes, SplitRateListCutsAtCrLf) {
    // The extra parentheses keep the commas inside the braces from being read as further arguments
    // of the macro.
    EXPECT_EQ(SplitRateList("100\r\n144\r\n60"), (std::vector<std::string>{"100", "144", "60"}));
    EXPECT_EQ(SplitRateList("60"), (std::vector<std::string>{"60"}));
    // An empty text gives no elements, not one empty element, so a caller looping over the result
    // sees no blank rate.
    EXPECT_TRUE(SplitRateList("").empty());
}

// The current rate is given as the nearest whole hertz: 59940 mHz reads 60, and 143499 reads 143
// because it is 1 mHz short of the half. A mode left at its defaults reads 0, the same answer as
// with no outputs.
TEST(DisplayModes, CurrentRate) {
    const struct {
        DisplayMode current;
        int32_t expected;
    } cases[] = {
        {ModeHz(1920, 1080, 75), 75},
        {ModeMilliHz(1920, 1080, 59940), 60},
        {ModeMilliHz(1920, 1080, 143499), 143},
        {DisplayMode{}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current.RefreshMilliHz);
        FakeDisplayDevice display;
        display.Primary.Current = c.current;
        EXPECT_EQ(GetCurrentFrequency(display), c.expected);
        EXPECT_EQ(display.OutputsCalls, 1);
    }
}

// Rounds to the nearest hertz, with a positive half going up: 59500 gives 60 and 59499 gives 59.
// Negative rates round by distance too, so -59940 gives -60 rather than -59. The largest 32-bit
// value must give 2147484, which rules out adding 500 in 32-bit arithmetic, as that sum would
// overflow.
TEST(DisplayModes, RoundedHz) {
    const struct {
        int32_t milliHz;
        int32_t hz;
    } cases[] = {
        {0, 0},        {59940, 60}, {59500, 60}, {59499, 59},   {60000, 60},
        {143999, 144}, {499, 0},    {500, 1},    {-59940, -60}, {2147483647, 2147484},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliHz);
        EXPECT_EQ(RoundedHz(c.milliHz), c.hz);
    }
}

// The mode a request chooses, on an output at `current` whose modes are `modes`.
TEST(DisplayModes, ModeChoice) {
    // Serves both as the current mode and as a listed one, so cases using it start from a rate
    // that is really offered.
    const DisplayMode at60 = ModeHz(1600, 900, 60);
    // Listed modes at the current size whose rate rounds to the request compete by distance from
    // it, then by matching the current colour depth, then by the higher rate. For 60, the modes
    // 59600 and 60400 are both 400 mHz away, so depth decides, and at equal depth 60400 wins. The
    // cases name their members, which C++ accepts only in the order of declaration, so a new
    // member has to keep that order here and in the cases.
    const struct {
        const char* what;
        DisplayMode current;
        Modes modes;
        // Lets the output take a rate it does not list. A listed mode still comes first: 165 takes
        // the listed 164900 rather than a custom 165000. A custom mode keeps the current size,
        // with depth 0 and an empty NativeId. The request must be above zero and fit after
        // multiplying by 1000: 2147483 gives 2147483000, while 2147484 would pass the 32-bit limit
        // of 2147483647.
        bool customModes = false;
        int32_t hz = 0;
        // Successful also covers a request that is already in force, where no change is made. That
        // is judged by the mode chosen, not by the rounded rate: 60 at 59.94 switches if 60.00 is
        // listed, and otherwise stays. An unreadable size gives Failed even with custom modes, but
        // an unreadable rate at a known size does not stop a change.
        DisplayChangeResult result = DisplayChangeResult::Successful;
        std::optional<DisplayMode> change = std::nullopt;  // the mode passed to ChangeMode; none when it is not called
    } cases[] = {
        {.what = "an offered rate",
         .current = at60,
         .modes = {at60, ModeHz(1600, 900, 144)},
         .hz = 144,
         .result = DisplayChangeResult::Successful,
         .change = ModeHz(1600, 900, 144)},
        {.what = "60.00 is nearer to 60 than 59.94",
         .current = ModeHz(1600, 900, 144),
         .modes = {ModeMilliHz(1600, 900, 59940), ModeHz(1600, 900, 60), ModeHz(1600, 900, 144)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeHz(1600, 900, 60)},
        {.what = "60.00 wins wherever it is listed",
         .current = ModeHz(1600, 900, 144),
         .modes = {ModeHz(1600, 900, 60), ModeMilliHz(1600, 900, 59940), ModeHz(1600, 900, 144)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeHz(1600, 900, 60)},
        {.what = "59.94 alone is taken for 60",
         .current = ModeHz(1600, 900, 144),
         .modes = {ModeMilliHz(1600, 900, 59940)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeMilliHz(1600, 900, 59940)},
        {.what = "59.94 is nearer to 60 than 59.50",
         .current = ModeHz(1600, 900, 144),
         .modes = {ModeMilliHz(1600, 900, 59500), ModeMilliHz(1600, 900, 59940)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeMilliHz(1600, 900, 59940)},
        {.what = "equally near: the current colour depth first",
         .current = ModeHz(1600, 900, 144, 16),
         .modes = {ModeMilliHz(1600, 900, 60400, 32), ModeMilliHz(1600, 900, 59600, 16)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeMilliHz(1600, 900, 59600, 16)},
        {.what = "equally near at one depth: the higher rate",
         .current = ModeHz(1600, 900, 144),
         .modes = {ModeMilliHz(1600, 900, 59600), ModeMilliHz(1600, 900, 60400)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeMilliHz(1600, 900, 60400)},
        {.what = "the same mode twice: the first listed",
         .current = ModeHz(1600, 900, 144),
         .modes = {ModeHz(1600, 900, 60), ModeHz(1600, 900, 144), ModeHz(1600, 900, 60)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeHz(1600, 900, 60)},
        {.what = "a rate offered only at another size",
         .current = at60,
         .modes = {at60, ModeHz(1280, 1024, 100)},
         .hz = 100,
         .result = DisplayChangeResult::BadMode},
        {.what = "a rate offered nowhere",
         .current = at60,
         .modes = {at60},
         .hz = 50,
         .result = DisplayChangeResult::BadMode},
        {.what = "zero", .current = at60, .modes = {at60}, .hz = 0, .result = DisplayChangeResult::BadMode},
        {.what = "negative", .current = at60, .modes = {at60}, .hz = -60, .result = DisplayChangeResult::BadMode},
        {.what = "a custom mode where none is listed",
         .current = at60,
         .modes = {at60},
         .customModes = true,
         .hz = 165,
         .result = DisplayChangeResult::Successful,
         .change = DisplayMode{1600, 900, 165000, 0, ""}},
        {.what = "a listed mode before a custom one",
         .current = at60,
         .modes = {at60, ModeMilliHz(1600, 900, 164900)},
         .customModes = true,
         .hz = 165,
         .result = DisplayChangeResult::Successful,
         .change = ModeMilliHz(1600, 900, 164900)},
        {.what = "no custom mode of zero",
         .current = at60,
         .modes = {at60},
         .customModes = true,
         .hz = 0,
         .result = DisplayChangeResult::BadMode},
        {.what = "no custom mode of a negative rate",
         .current = at60,
         .modes = {at60},
         .customModes = true,
         .hz = -1,
         .result = DisplayChangeResult::BadMode},
        {.what = "no custom mode past the millihertz range",
         .current = at60,
         .modes = {at60},
         .customModes = true,
         .hz = 2147484,
         .result = DisplayChangeResult::BadMode},
        {.what = "the largest custom mode",
         .current = at60,
         .modes = {at60},
         .customModes = true,
         .hz = 2147483,
         .result = DisplayChangeResult::Successful,
         .change = DisplayMode{1600, 900, 2147483000, 0, ""}},
        {.what = "the rate in force changes nothing",
         .current = at60,
         .modes = {at60, ModeHz(1600, 900, 144)},
         .hz = 60,
         .result = DisplayChangeResult::Successful},
        {.what = "60 at 59.94 puts the 60.00 listed beside it in force",
         .current = ModeMilliHz(1600, 900, 59940),
         .modes = {ModeMilliHz(1600, 900, 59940), ModeHz(1600, 900, 60)},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = ModeHz(1600, 900, 60)},
        {.what = "60 at 59.94 with no 60.00 listed is in force",
         .current = ModeMilliHz(1600, 900, 59940),
         .modes = {ModeMilliHz(1600, 900, 59940), ModeHz(1600, 900, 144)},
         .hz = 60,
         .result = DisplayChangeResult::Successful},
        {.what = "the rate in force, though not listed",
         .current = at60,
         .modes = {},
         .hz = 60,
         .result = DisplayChangeResult::Successful},
        {.what = "a current size that cannot be read",
         .current = DisplayMode{},
         .modes = {at60},
         .customModes = true,
         .hz = 60,
         .result = DisplayChangeResult::Failed},
        {.what = "a current rate that cannot be read",
         .current = ModeHz(1600, 900, 0),
         .modes = {ModeHz(1600, 900, 0), at60},
         .hz = 60,
         .result = DisplayChangeResult::Successful,
         .change = at60},
    };
    for (const auto& c : cases) {
        // The requested rate is part of the trace because several cases differ in little else.
        SCOPED_TRACE(std::string(c.what) + ", asked " + std::to_string(c.hz));
        FakeDisplayDevice display;
        display.Primary.Current = c.current;
        display.Primary.Modes = c.modes;
        display.Primary.CustomModes = c.customModes;
        EXPECT_EQ(SetDisplayFrequency(display, c.hz), c.result);
        EXPECT_EQ(display.OutputsCalls, 1) << "one list of outputs per call";
        // An expected change means exactly one request to the device, so a second attempt fails
        // the case just as a missing one does.
        if (c.change) {
            ASSERT_EQ(display.Changes.size(), 1u);
            EXPECT_EQ(display.Changes[0].OutputId, "fake-1");
            const DisplayMode& got = display.Changes[0].Mode;
            // The members are compared one by one, so a failure names the one that differs.
            EXPECT_EQ(got.Width, c.change->Width);
            EXPECT_EQ(got.Height, c.change->Height);
            EXPECT_EQ(got.RefreshMilliHz, c.change->RefreshMilliHz);
            EXPECT_EQ(got.BitsPerPel, c.change->BitsPerPel);
            EXPECT_EQ(got.NativeId, c.change->NativeId);
        } else {
            // Reached for refused requests and for rates already in force: neither may touch the
            // device.
            EXPECT_TRUE(display.Changes.empty());
        }
    }
}

// The device has the last word on a change: its result is handed back unchanged, and the new rate
// is read from it afterwards. The test lists no modes itself, so it depends on the fake's defaults
// letting 144 and 120 through.
TEST(DisplayModes, ChangeResultAndNewRateComeFromTheDevice) {
    FakeDisplayDevice display;
    display.Primary.Current = ModeHz(1920, 1080, 75);
    EXPECT_EQ(GetCurrentFrequency(display), 75);

    display.Result = DisplayChangeResult::BadParam;
    EXPECT_EQ(SetDisplayFrequency(display, 144), DisplayChangeResult::BadParam);
    display.Result = DisplayChangeResult::Successful;
    EXPECT_EQ(SetDisplayFrequency(display, 120), DisplayChangeResult::Successful);
    // The refused 144 is here as well, since the fake records what was asked, not only what took
    // effect.
    EXPECT_EQ(display.ChangedRates(), (Rates{144, 120}));
    EXPECT_EQ(GetCurrentFrequency(display), 120);
}

// Four results have a message of their own. The others log nothing, and neither do the two values
// cast from plain numbers, so an unexpected device answer leaves the log empty instead of
// producing a misleading line.
TEST(DisplayModes, ResultLines) {
    const struct {
        DisplayChangeResult result;
        // Put into the message as it stands, without parsing or trimming, so the leading space of
        // " 0x78" leaves two spaces after the colon.
        std::string hzText;
        std::vector<std::string> expected;
    } cases[] = {
        {DisplayChangeResult::Successful, "144", {"Frequency was set to: 144Hz"}},
        {DisplayChangeResult::Restart, "144", {"PC has to be rebooted to take effect."}},
        {DisplayChangeResult::Failed, "120", {"VGA driver failed to set 120Hz mode !"}},
        {DisplayChangeResult::BadMode, "85", {"Frequency 85Hz not supported by monitor!"}},
        {DisplayChangeResult::Successful, " 0x78", {"Frequency was set to:  0x78Hz"}},  // the text as the caller has it
        {DisplayChangeResult::NotUpdated, "60", {}},
        {DisplayChangeResult::BadFlags, "60", {}},
        {DisplayChangeResult::BadParam, "60", {}},
        {DisplayChangeResult::BadDualView, "60", {}},
        {static_cast<DisplayChangeResult>(-100), "60", {}},
        {static_cast<DisplayChangeResult>(2), "60", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("result " + std::to_string(static_cast<int>(c.result)) + ", rate '" + c.hzText + "'");
        RecordingLog view;
        LogFrequencyResult(view, c.result, c.hzText);
        // Compares the whole log, so an extra line fails a case as surely as a wrong one.
        EXPECT_EQ(view.Log, c.expected);
    }
}

}  // namespace
