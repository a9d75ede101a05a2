#include "core/DisplayModes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/RecordingView.h"

namespace {

TEST(DisplayModes, RateListAtTheCurrentSizeInTextOrder) {
    FakeDisplayDevice display;
    display.Current = {1920, 1080, 32, 60};
    display.Modes = {
        {1920, 1080, 32, 144},                                               // mode 0 counts like every other
        {1920, 1080, 32, 60},  {1920, 1080, 16, 60},                         // same rate at another colour depth
        {1280, 1024, 32, 75},                                                // other resolution
        {1920, 1080, 32, 100}, {1920, 1080, 8, 144}, {1920, 1200, 32, 120},  // same width, other height
        {1600, 1080, 32, 50},                                                // same height, other width
    };
    EXPECT_EQ(GetAvailableFrequencies(display), "100\r\n144\r\n60");
}

TEST(DisplayModes, RatesSortAsTextNotAsNumbers) {
    FakeDisplayDevice display;
    display.Current = {1600, 900, 32, 60};
    for (int hz : {60, 75, 100, 120, 144, 1000, 5}) {
        display.Modes.push_back({1600, 900, 32, hz});
    }
    EXPECT_EQ(GetAvailableFrequencies(display), "100\r\n1000\r\n120\r\n144\r\n5\r\n60\r\n75");
}

TEST(DisplayModes, OnlyModeZeroAtTheCurrentSize) {
    FakeDisplayDevice display;
    display.Current = {1920, 1080, 32, 75};
    display.Modes = {{1920, 1080, 32, 75}, {1280, 1024, 32, 60}};
    EXPECT_EQ(GetAvailableFrequencies(display), "75");
    EXPECT_EQ(display.EnumIndexes, (std::vector<int>{0, 1, 2}));
}

TEST(DisplayModes, NoModesGiveAnEmptyList) {
    FakeDisplayDevice display;
    EXPECT_EQ(GetAvailableFrequencies(display), "");
    EXPECT_TRUE(SplitRateList("").empty());
}

TEST(DisplayModes, SplitRateListCutsAtCrLf) {
    EXPECT_EQ(SplitRateList("100\r\n144\r\n60"), (std::vector<std::string>{"100", "144", "60"}));
    EXPECT_EQ(SplitRateList("60"), (std::vector<std::string>{"60"}));
}

TEST(DisplayModes, CurrentRateAndChangeGoToTheDevice) {
    FakeDisplayDevice display;
    display.Current = {1920, 1080, 32, 75};
    EXPECT_EQ(GetCurrentFrequency(display), 75);

    display.Result = -5;
    EXPECT_EQ(SetDisplayFrequency(display, 144), -5);
    display.Result = DISP_CHANGE_SUCCESSFUL;
    EXPECT_EQ(SetDisplayFrequency(display, 120), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(display.Changes, (std::vector<int32_t>{144, 120}));
    EXPECT_EQ(GetCurrentFrequency(display), 120);
}

TEST(DisplayModes, ResultLines) {
    const struct {
        DisplayChangeResult result;
        std::string hzText;
        std::vector<std::string> expected;
    } cases[] = {
        {DISP_CHANGE_SUCCESSFUL, "144", {"Frequency was set to: 144Hz"}},
        {DISP_CHANGE_RESTART, "144", {"PC has to be rebooted to take effect."}},
        {DISP_CHANGE_FAILED, "120", {"VGA driver failed to set 120Hz mode !"}},
        {DISP_CHANGE_BADMODE, "85", {"Frequency 85Hz not supported by monitor!"}},
        {DISP_CHANGE_SUCCESSFUL, " 0x78", {"Frequency was set to:  0x78Hz"}},  // the text as the caller has it
        {-3, "60", {}},
        {-100, "60", {}},
        {2, "60", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("result " + std::to_string(c.result) + ", rate '" + c.hzText + "'");
        RecordingView view;
        LogFrequencyResult(view, c.result, c.hzText);
        EXPECT_EQ(view.Log, c.expected);
    }
}

}  // namespace
