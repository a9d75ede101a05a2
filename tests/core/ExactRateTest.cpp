// Rates that are not whole numbers (59.94, 119.88, 143.98 Hz) from the device to the user and back: their texts,
// how a rate text reads, which mode a rate asks for, and the rate controller returning to the exact mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/DisplayModes.h"
#include "core/Profiles.h"
#include "core/RateController.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/PrimaryDisplay.h"
#include "tests/support/RecordingLog.h"

namespace {

using Lines = std::vector<std::string>;

// A rate at most 10 mHz from a whole number loses its decimals: 59990 and 60010 both read "60",
// while 60011 reads "60.01". Other rates are rounded to two decimals, not cut, so 23976 becomes
// "23.98" and 15 becomes "0.02". Trailing zeros stay, as in "74.50".
TEST(ExactRateText, WholeWithinTenMillihertzElseTwoDecimals) {
    const struct {
        // The extremes matter here: the whole number nearest to the 32-bit maximum is 2147484000
        // mHz, which no longer fits in 32 bits, so the comparison needs wider arithmetic. Negative
        // rates keep their sign.
        int32_t milliHz;
        const char* expected;
    } cases[] = {
        {60000, "60"},      {59990, "60"},      {60010, "60"},
        {60011, "60.01"},   {59989, "59.99"},   {59940, "59.94"},
        {119880, "119.88"}, {143980, "143.98"}, {143981, "143.98"},
        {23976, "23.98"},   {74500, "74.50"},   {74499, "74.50"},
        {100005, "100"},    {1000, "1"},        {0, "0"},
        {-1000, "-1"},      {-59940, "-59.94"}, {5, "0"},
        {995, "1"},         {15, "0.02"},       {std::numeric_limits<int32_t>::max(), "2147483.65"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliHz);
        EXPECT_EQ(RateText(c.milliHz), c.expected);
    }
}

// A profile line's rate: what converts today in whole hertz, or a dot and at most three decimals. Everything
// else is the text it is today, which the watcher reports as not a valid integer value.
TEST(ExactRateText, ProfileLinesReadTheirRate) {
    // Whole numbers and decimals follow different rules. A whole rate may have a minus sign or be
    // hexadecimal, so "-5" and "0x3C" are read, but "-59.94" and "0x3C.5" are not. A leading space
    // is accepted with decimals, a trailing one is not. Out of range, a whole 3000000 is held at
    // the 32-bit maximum, while the decimal 2147483.648 gives no rate at all.
    const struct {
        const char* line;
        std::optional<int32_t> milliHz;
    } cases[] = {
        {"game.exe@60", 60000},
        {"game.exe@59.94", 59940},
        {"game.exe@23.976", 23976},
        {"game.exe@119.9", 119900},
        {"game.exe@143.980", 143980},
        {"game.exe@ 59.94", 59940},
        {"game.exe@0x3C", 60000},
        {"game.exe@-5", -5000},
        {"game.exe@2147483.647", std::numeric_limits<int32_t>::max()},
        {"game.exe@3000000", std::numeric_limits<int32_t>::max()},  // converts as today; no mode has it
        {"game.exe@59.9401", std::nullopt},
        {"game.exe@59.", std::nullopt},
        {"game.exe@.94", std::nullopt},
        {"game.exe@59,94", std::nullopt},
        {"game.exe@-59.94", std::nullopt},
        {"game.exe@+59.94", std::nullopt},
        {"game.exe@59.94 ", std::nullopt},
        {"game.exe@59.9.4", std::nullopt},
        {"game.exe@0x3C.5", std::nullopt},
        {"game.exe@2147483.648", std::nullopt},
        {"game.exe@sixty", std::nullopt},
        {"game.exe@", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ProfileEntry entry = ParseProfileLine(c.line);
        EXPECT_EQ(entry.MilliHz, c.milliHz);
    }
}

// The mode a rate asks for on an output at 1680x1050 offering 59.94, 60, 119.88, 120, 143.98 and 144 Hz.
TEST(ExactRateChoice, ARateTakesItsModeAndAWholeOneTheModeWindowsShowsAsIt) {
    // The same six rates as below, but in text order, where "59.94" and "60" follow "144".
    const Lines offered = {"119.88", "120", "143.98", "144", "59.94", "60"};
    const std::vector<int32_t> rates = {59940, 60000, 119880, 120000, 143980, 144000};
    // A rate with decimals takes a mode at most 5 mHz away: 59.945 still finds 59940, but 59.946
    // is 6 mHz off and gets BadMode. A whole rate first looks for a mode that rounds to it, then
    // for one that truncates to it. So 59 takes 59200 if that is listed, and otherwise 59940,
    // which rounds to 60 but truncates to 59. Custom modes come after both.
    const struct {
        const char* what;
        const char* rate;                 // as a profile line writes it
        int32_t current = 144000;         // the output's rate before
        // Since empty stands for the six, a case cannot describe an output that has no modes.
        std::vector<int32_t> modes = {};  // the modes at the size in force; empty: the six above
        bool customModes = false;
        DisplayChangeResult result = DisplayChangeResult::Successful;
        std::optional<int32_t> change = {};  // the rate of the mode asked for; none when none is
    } cases[] = {
        {.what = "59.94 takes 59.94", .rate = "59.94", .change = 59940},
        {.what = "three decimals", .rate = "59.940", .change = 59940},
        {.what = "within 5 mHz", .rate = "59.945", .change = 59940},
        {.what = "within 5 mHz below", .rate = "119.875", .change = 119880},
        {.what = "6 mHz off is no mode", .rate = "59.946", .result = DisplayChangeResult::BadMode},
        {.what = "60 takes the exact 60 beside 59.94", .rate = "60", .change = 60000},
        {.what = "60 from 59.94 goes to 60", .rate = "60", .current = 59940, .change = 60000},
        {.what = "59.94 from 60 goes to 59.94", .rate = "59.94", .current = 60000, .change = 59940},
        {.what = "59.94 in force changes nothing", .rate = "59.94", .current = 59940},
        {.what = "59 is what Windows shows for 59.94", .rate = "59", .change = 59940},
        {.what = "119 is what Windows shows for 119.88", .rate = "119", .change = 119880},
        {.what = "143 is what Windows shows for 143.98", .rate = "143", .change = 143980},
        {.what = "59 in force at 59.94 changes nothing", .rate = "59", .current = 59940},
        {.what = "a mode that rounds to 59 comes before one that truncates to it",
         .rate = "59",
         .modes = {59200, 59940, 144000},
         .change = 59200},
        {.what = "59.94 alone is still taken for 60", .rate = "60", .modes = {59940, 144000}, .change = 59940},
        {.what = "58 is offered nowhere", .rate = "58", .result = DisplayChangeResult::BadMode},
        {.what = "a custom mode keeps the exact rate",
         .rate = "59.94",
         .modes = {144000},
         .customModes = true,
         .change = 59940},
        {.what = "a listed mode within 5 mHz before a custom one",
         .rate = "59.94",
         .modes = {59941, 144000},
         .customModes = true,
         .change = 59941},
        {.what = "no custom mode of a rate past the millihertz range",
         .rate = "3000000",
         .modes = {144000},
         .customModes = true,
         .result = DisplayChangeResult::BadMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", asked " + c.rate);
        FakeDisplayDevice display;
        display.Primary.CustomModes = c.customModes;
        // Both sides of the conditional are constant vectors, so the loop runs over the chosen one
        // itself and not over a temporary copy.
        for (const int32_t rate : c.modes.empty() ? rates : c.modes) {
            display.Primary.Modes.push_back(ModeMilliHz(1680, 1050, rate));
        }
        display.Primary.Current = ModeMilliHz(1680, 1050, c.current);
        // The expected texts describe the six standard rates only, so cases with their own modes
        // leave this check out.
        if (c.modes.empty()) {
            EXPECT_EQ(SplitRateList(GetAvailableFrequencies(display)), offered);
        }
        // The rate goes through the profile parser, so a case covers the way from written text to
        // chosen mode. It also means that "3000000" arrives here as the 32-bit maximum, which must
        // not become a custom mode.
        const std::optional<int32_t> milliHz = ParseProfileLine(std::string("choice.exe@") + c.rate).MilliHz;
        // The value is dereferenced next, so a text that does not parse has to end the test here.
        ASSERT_TRUE(milliHz.has_value());
        EXPECT_EQ(SetDisplayRate(display, *milliHz), c.result);
        if (c.change) {
            ASSERT_EQ(display.Changes.size(), 1u);
            EXPECT_EQ(display.Changes[0].Mode.RefreshMilliHz, *c.change);
            // The size in force is kept; only the rate may change.
            EXPECT_EQ(display.Changes[0].Mode.Width, 1680);
        } else {
            EXPECT_TRUE(display.Changes.empty());
        }
    }
}

// The rate controller on an output at 1680x1050 offering 59.94, 60, 144 Hz: what it sets, what it logs, what it
// shows, and where a return goes.
TEST(ExactRateController, TheReturnGoesBackToTheExactMode) {
    // Names the event a step sends to the controller. Battery both sets the battery rate and
    // reports battery power, and Tick reports mains power again.
    enum class On { Profile, Hand, End, Battery, Tick };
    // One event with everything expected right after it. The log and panel show the rate as it was
    // asked for, while the change holds the mode really chosen: a profile at 59 logs "59Hz" but
    // asks the display for 59940.
    struct Step {
        On on;
        // Empty for End and Tick, which carry no rate.
        std::string rate = {};  // the profile line's rate text, or the rate picked or set, as a rate text
        Lines log = {};
        std::optional<int32_t> change = {};  // the exact rate asked of the display; none when nothing was asked
        std::string panel = {};
    };
    const struct {
        const char* what;
        int32_t start;  // the output's rate at start
        // With 0 there is no default, and a return goes to the mode the output had before the
        // controller changed it. An exact default is matched exactly, while a whole 60000 picks
        // the 60 Hz mode even when the output started at 59.94.
        int32_t defaultMilliHz;
        // The steps of a case share one controller and one display, so each starts from the state
        // the previous one left.
        std::vector<Step> steps;
    } cases[] = {
        {"the default at 59.94 comes back as 59.94, not as the 60 beside it",
         59940,
         59940,
         {{On::Profile, "144", {"Frequency was set to: 144Hz"}, 144000, "exact.exe @ 144Hz"},
          {On::End, "", {"Process exact.exe not running.", "Returning to default frequency: 59.94Hz"}, 59940, "NONE"}}},
        {"with no default the return goes to the exact mode the output had",
         59940,
         0,
         {{On::Profile, "144", {"Frequency was set to: 144Hz"}, 144000, "exact.exe @ 144Hz"},
          {On::End, "", {"Process exact.exe not running.", "Returning to default frequency: 59.94Hz"}, 59940, "NONE"}}},
        {"a whole default means the mode nearest to it",
         59940,
         60000,
         {{On::Profile, "144", {"Frequency was set to: 144Hz"}, 144000, "exact.exe @ 144Hz"},
          {On::End, "", {"Process exact.exe not running.", "Returning to default frequency: 60Hz"}, 60000, "NONE"}}},
        {"a profile at 59.94 and its return to 60",
         60000,
         60000,
         {{On::Profile, "59.94", {"Frequency was set to: 59.94Hz"}, 59940, "exact.exe @ 59.94Hz"},
          {On::End, "", {"Process exact.exe not running.", "Returning to default frequency: 60Hz"}, 60000, "NONE"}}},
        {"a profile written on Windows at 59",
         144000,
         144000,
         {{On::Profile, "59", {"Frequency was set to: 59Hz"}, 59940, "exact.exe @ 59Hz"},
          {On::End, "", {"Process exact.exe not running.", "Returning to default frequency: 144Hz"}, 144000, "NONE"}}},
        {"a pick by hand of 59.94 and of 60",
         144000,
         144000,
         {{On::Hand, "59.94", {"Frequency was set to: 59.94Hz"}, 59940, " @ 59.94Hz"},
          {On::Hand, "60", {"Frequency was set to: 60Hz"}, 60000, " @ 60Hz"}}},
        {"the battery rate at 59.94",
         144000,
         144000,
         {{On::Battery, "59.94", {"On battery: setting 59.94Hz"}, 59940, "On battery: 59.94Hz"},
          {On::Tick, "", {"On mains power: returning to 144Hz"}, 144000, "NONE"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplayDevice display;
        // Without custom modes only the three listed rates can be set, so a return to a rate that
        // is not listed would show as a missing change.
        display.Primary.CustomModes = false;
        for (const int32_t rate : {59940, 60000, 144000}) {
            display.Primary.Modes.push_back(ModeMilliHz(1680, 1050, rate));
        }
        display.Primary.Current = ModeMilliHz(1680, 1050, c.start);
        RecordingLog log;
        // Declared after the display and the log it works with, so it is destroyed before them.
        RateController rate(display, log);
        rate.SetDefaultRate(c.defaultMilliHz);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            // Both records are emptied before each step, so the checks below see the effects of
            // this step alone.
            display.Changes.clear();
            log.Log.clear();
            int32_t milliHz = 0;
            // Steps without a rate skip the parser and leave milliHz at 0; a step whose text does
            // not parse ends the test.
            ASSERT_TRUE(step.rate.empty() || TryParseRate(step.rate, milliHz));
            switch (step.on) {
                case On::Profile:
                    rate.ProfileStarted(ProfileStart{"exact.exe@" + step.rate, "exact.exe", step.rate, milliHz});
                    break;
                case On::Hand:
                    // No process belongs to a pick by hand, so the panel text begins directly with
                    // " @ ".
                    rate.PickedByHand(milliHz);
                    break;
                case On::End:
                    // Called without a value, after which the cases expect the return to the
                    // default or starting rate.
                    rate.ProfileEnded(std::nullopt);
                    break;
                case On::Battery:
                    // The rate is given before battery power is reported, so the single change and
                    // its log line can already use it.
                    rate.SetBatteryRate(milliHz);
                    rate.PowerSourceIs(true);
                    break;
                case On::Tick:
                    rate.PowerSourceIs(false);
                    break;
            }
            EXPECT_EQ(log.Log, step.log);
            if (step.change) {
                ASSERT_EQ(display.Changes.size(), 1u);
                EXPECT_EQ(display.Changes[0].Mode.RefreshMilliHz, *step.change);
            } else {
                // A step that expects no change also fails if the controller asks for one
                // needlessly.
                EXPECT_TRUE(display.Changes.empty());
            }
            EXPECT_EQ(RatePanelText(rate.State()), step.panel);
        }
    }
}

// The chosen output's own rate is exact, so that a first run keeps 59.94 as the default.
TEST(ExactRateController, TheOwnRateIsExact) {
    FakeDisplayDevice display;
    display.Primary.Modes = {ModeMilliHz(1680, 1050, 59940), ModeMilliHz(1680, 1050, 144000)};
    display.Primary.Current = display.Primary.Modes[0];
    RecordingLog log;
    RateController rate(display, log);
    EXPECT_EQ(rate.OwnRate(), 59940);
    rate.PickedByHand(144000);
    EXPECT_EQ(rate.OwnRate(), 59940) << "the rate before our change";
}

}  // namespace
