#include "core/DisplayChoices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeDisplayDevice.h"

namespace {

TEST(FindOutput, ByNameInEitherCaseThePrimaryForNoName) {
    const std::vector<DisplayOutput> outputs = {FakeDisplayDevice::MakeOutput("1", "DP-1"),
                                                FakeDisplayDevice::MakeOutput("2", "HDMI-A-1")};
    const struct {
        std::string name;
        const char* found;  // the id found; nullptr: none
    } cases[] = {
        {"", "1"}, {"DP-1", "1"}, {"hdmi-a-1", "2"}, {"HDMI-A-2", nullptr}, {"HDMI-A-1 ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        const DisplayOutput* output = FindOutput(outputs, c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(output, nullptr);
        } else {
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(output->Id, c.found);
        }
    }
    EXPECT_EQ(FindOutput({}, ""), nullptr) << "no display at all";
}

TEST(DisplayChoices, PrimaryFirstThenEveryOutput) {
    DisplayOutput dp = FakeDisplayDevice::MakeOutput("1", "DP-1");
    dp.MonitorName = "DELL U2720Q";
    DisplayOutput hdmi = FakeDisplayDevice::MakeOutput("2", "HDMI-A-1");
    DisplayOutput same = FakeDisplayDevice::MakeOutput("3", "Virtual-1");
    same.MonitorName = "virtual-1";
    const std::vector<DisplayOutput> outputs = {dp, hdmi, same};

    const struct {
        const char* what;
        std::vector<DisplayOutput> outputs;
        std::string chosen;
        std::vector<std::string> captions;
        std::vector<std::string> names;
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
