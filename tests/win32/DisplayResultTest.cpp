// The Windows backend's rules: the mapping of each API's change results to ours, the choice between the two APIs,
// and the meeting of exact rates with whole ones.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/win32/Win32DisplayResult.h"

namespace {

// Holds the Windows backend's rules as tables: each test walks an array of inputs with the results
// they must give, and SCOPED_TRACE names the row that failed. The tests share no state. The later
// ones build on each other's ideas: exact rates in millihertz become fractions and come back, a
// whole rate is matched to an exact one, and that matching is what lets an exact rate replace a
// whole one in a mode list. A new rule is added as a row, with the expected value worked out by
// hand.
TEST(Win32DisplayResult, EverySystemCodeMapsToItsOwnResultAndOthersFail) {
    const struct {
        long code;
        DisplayChangeResult result;
    } cases[] = {
        {DISP_CHANGE_SUCCESSFUL, DisplayChangeResult::Successful},
        {DISP_CHANGE_RESTART, DisplayChangeResult::Restart},
        {DISP_CHANGE_FAILED, DisplayChangeResult::Failed},
        {DISP_CHANGE_BADMODE, DisplayChangeResult::BadMode},
        {DISP_CHANGE_NOTUPDATED, DisplayChangeResult::NotUpdated},
        {DISP_CHANGE_BADFLAGS, DisplayChangeResult::BadFlags},
        {DISP_CHANGE_BADPARAM, DisplayChangeResult::BadParam},
        {DISP_CHANGE_BADDUALVIEW, DisplayChangeResult::BadDualView},
        {2, DisplayChangeResult::Failed},
        {-7, DisplayChangeResult::Failed},
        {-100, DisplayChangeResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(DisplayChangeResultFromWin32(c.code), c.result);
        // From -6 to 1 the enum value must equal the system's code, so the two can be cast to each
        // other. The codes outside, 2, -7 and -100, all become Failed and cannot keep their
        // number.
        if (c.code >= -6 && c.code <= 1) {
            EXPECT_EQ(static_cast<long>(c.result), c.code) << "the values are the system's";
        }
    }
}

// DisplayConfig needs all four facts at once. Each failing row but the last spoils a single fact,
// so a dropped condition shows up as that row alone.
TEST(Win32DisplayResult, OnlyARateChangeOnAnActivePathWithTheConfigCallsTakesTheConfigPath) {
    const struct {
        const char* what;
        // Filled by position: the config calls work, the device has an active path, the size stays
        // the same, then the wanted rate in millihertz. Swapping members of the struct would
        // silently change what the rows mean.
        Win32ChangeFacts facts;
        Win32ChangePath path;
    } cases[] = {
        {"everything there", {true, true, true, 59940}, Win32ChangePath::DisplayConfig},
        {"a whole rate", {true, true, true, 144000}, Win32ChangePath::DisplayConfig},
        {"no config calls, or a SetDisplayConfig that applies nothing",
         {false, true, true, 59940},
         Win32ChangePath::DisplaySettings},
        {"no active path for the device", {true, false, true, 59940}, Win32ChangePath::DisplaySettings},
        {"another size", {true, true, false, 59940}, Win32ChangePath::DisplaySettings},
        {"no rate", {true, true, true, 0}, Win32ChangePath::DisplaySettings},
        {"a negative rate", {true, true, true, -60000}, Win32ChangePath::DisplaySettings},
        {"nothing there", {}, Win32ChangePath::DisplaySettings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseChangePath(c.facts), c.path);
    }
}

// A refusal the settings API may still take gives no result: the caller then asks that API.
TEST(Win32DisplayResult, SetDisplayConfigSucceedsFailsOnAnotherDesktopAndOtherwiseFallsBack) {
    const struct {
        long error;
        // An empty optional differs from Failed: Failed ends the attempt, empty leaves it open.
        // DISP_CHANGE_BADMODE is in the table because it is the other API's code and must not be
        // read as BadMode here.
        std::optional<DisplayChangeResult> result;
    } cases[] = {
        {ERROR_SUCCESS, DisplayChangeResult::Successful},
        {ERROR_ACCESS_DENIED, DisplayChangeResult::Failed},
        {ERROR_NOT_SUPPORTED, std::nullopt},
        {ERROR_INVALID_PARAMETER, std::nullopt},
        {ERROR_BAD_CONFIGURATION, std::nullopt},
        {ERROR_GEN_FAILURE, std::nullopt},
        {ERROR_INSUFFICIENT_BUFFER, std::nullopt},
        {DISP_CHANGE_BADMODE, std::nullopt},
        {123456, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(DisplayChangeResultFromConfig(c.error), c.result);
    }
}

// A rate in millihertz is a fraction over 1000, reduced: 59940/1000 divides by 20 to 2997/50,
// while 143981/1000 has no common factor and stays. Zero and negative rates give 0/0.
TEST(Win32DisplayResult, RatesGoToFractionsInLowestTermsAndBack) {
    const struct {
        int32_t milliHz;
        uint32_t numerator;
        uint32_t denominator;
    } toFraction[] = {
        {59940, 2997, 50}, {60000, 60, 1}, {143981, 143981, 1000}, {144000, 144, 1},
        {1, 1, 1000},      {0, 0, 0},      {-60000, 0, 0},         {2147483647, 2147483647, 1000},
    };
    for (const auto& c : toFraction) {
        SCOPED_TRACE(c.milliHz);
        const Win32Rational rate = RationalFromMilliHz(c.milliHz);
        EXPECT_EQ(rate.Numerator, c.numerator);
        EXPECT_EQ(rate.Denominator, c.denominator);
        // A negative rate has become 0/0, from which -60000 cannot be regained, so the round trip
        // is asked of positive rates only.
        if (c.milliHz > 0) {
            EXPECT_EQ(MilliHzFromRational(rate.Numerator, rate.Denominator), c.milliHz) << "the way back";
        }
    }

    // The result is numerator * 1000 / denominator, rounded: 60000/1001 gives 59940.06, so 59940,
    // and 1/2001 gives 0.4998, so 0. The two largest numerators need a product wider than 32 bits:
    // 4294967295/4294967295 must still give 1000, and 4294967295/1 stops at the largest int32_t.
    const struct {
        uint32_t numerator;
        uint32_t denominator;
        int32_t milliHz;
    } fromFraction[] = {
        {60000, 1001, 59940},  // the television rate, rounded to the millihertz
        {60, 1, 60000},
        {144001, 1000, 144001},
        {59940060, 1000000, 59940},
        {1, 2000, 1},  // half a millihertz rounds up
        {1, 2001, 0},
        {0, 1, 0},
        {60, 0, 0},                    // no denominator: unknown
        {4294967295u, 1, 2147483647},  // past the field's range
        {4294967295u, 4294967295u, 1000},
    };
    for (const auto& c : fromFraction) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        EXPECT_EQ(MilliHzFromRational(c.numerator, c.denominator), c.milliHz);
    }
}

// Both readings count because a list may show 59.94 Hz as 59 or as 60. 59400 rounds and truncates
// to 59, so 60 is refused; 144500 is where rounding moves on to 145. A rate of zero or below
// matches nothing, not even 0 Hz.
TEST(Win32DisplayResult, AWholeRateIsTheExactOneRoundedOrTruncated) {
    const struct {
        uint32_t hz;
        int32_t milliHz;
        bool same;
    } cases[] = {
        {60, 60000, true},   {60, 59940, true},   {59, 59940, true},   {59, 59400, true},
        {60, 59400, false},  {144, 143981, true}, {143, 143981, true}, {144, 144499, true},
        {145, 144500, true}, {61, 60000, false},  {0, 0, false},       {60, -60000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz as " + std::to_string(c.milliHz) + " mHz");
        EXPECT_EQ(IsWholeRateOf(c.hz, c.milliHz), c.same);
    }
}

// A list as the settings API gives it: 1600x900 at 59 and 60 Hz, and 1280x1024 at 60 Hz.
std::vector<DisplayMode> WholeList() {
    // Each NativeId is the mode's own index in the list, which the cases below use to point at an
    // entry.
    return {{1600, 900, 59000, 32, "0"}, {1600, 900, 60000, 32, "1"}, {1280, 1024, 60000, 32, "2"}};
}

// The mode in force takes the exact rate only if its whole rate can stand for it: 60 fits 59940
// but not 74890. The listed mode follows only when its NativeId is the current one's and its rate
// was the same, so id "0" at 59000 stays put while 60000 is in force. A current rate that is
// already exact, such as 59940, is kept even when 59950 is offered.
TEST(Win32DisplayResult, TheExactRateGoesToTheModeInForceAndTheListedModeItIs) {
    const struct {
        const char* what;
        DisplayMode current;
        int32_t exact;
        int32_t currentAfter;
        // In the order of WholeList(), so a rate written to the wrong entry shows; the 1280x1024
        // case must leave the other 60000 alone.
        std::vector<int32_t> listedAfter;
    } cases[] = {
        {"59.94 listed as 59", {1600, 900, 59000, 32, "0"}, 59940, 59940, {59940, 60000, 60000}},
        {"59.94 listed as 60", {1600, 900, 60000, 32, "1"}, 59940, 59940, {59000, 59940, 60000}},
        {"the other size's 60", {1280, 1024, 60000, 32, "2"}, 60020, 60020, {59000, 60000, 60020}},
        {"the same rate exactly", {1600, 900, 60000, 32, "1"}, 60000, 60000, {59000, 60000, 60000}},
        {"no exact rate", {1600, 900, 60000, 32, "1"}, 0, 60000, {59000, 60000, 60000}},
        {"an exact rate of another mode", {1600, 900, 60000, 32, "1"}, 74890, 60000, {59000, 60000, 60000}},
        {"a rate in force not listed", {1600, 900, 60000, 32, ""}, 59940, 59940, {59000, 60000, 60000}},
        {"a number whose mode has another rate", {1600, 900, 60000, 32, "0"}, 59940, 59940, {59000, 60000, 60000}},
        {"no rate in force", {1600, 900, 0, 32, ""}, 59940, 0, {59000, 60000, 60000}},
        {"a rate in force already exact", {1600, 900, 59940, 32, "0"}, 59950, 59940, {59000, 60000, 60000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, as AdoptExactRate changes both the list and the current mode
        // in place.
        std::vector<DisplayMode> modes = WholeList();
        DisplayMode current = c.current;
        AdoptExactRate(modes, current, c.exact);
        EXPECT_EQ(current.RefreshMilliHz, c.currentAfter);
        // Only rates may change: the NativeId still has to lead to the same mode afterwards, here
        // and in the list.
        EXPECT_EQ(current.NativeId, c.current.NativeId);
        std::vector<int32_t> rates;
        for (size_t i = 0; i < modes.size(); ++i) {
            rates.push_back(modes[i].RefreshMilliHz);
            EXPECT_EQ(modes[i].NativeId, WholeList()[i].NativeId);
        }
        EXPECT_EQ(rates, c.listedAfter);
    }
}

}  // namespace
