/*
 * Checks, against made-up outputs, how a stored display choice is matched to the outputs present
 * and how the options list is built from them. Each test walks a table of cases, and SCOPED_TRACE
 * names the failing row. The lookups return a pointer to an output, or null when the choice is not
 * there. The list tests pass the rows from DisplayChoices on to IndexOfDisplay with the same
 * choice, so rows and selected index are checked together. Identity cases add a second key beside
 * the connector name, which decides when a monitor has changed connectors.
 */
#include "core/DisplayChoices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeDisplayDevice.h"

namespace {

// Case is ignored but nothing is trimmed: "hdmi-a-1" finds output 2, while "HDMI-A-1 " with its
// trailing blank finds none. An unknown name gives null and does not fall back to the primary,
// which only the empty name asks for.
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
        // The quotes make an empty name and a trailing blank visible in a failure message.
        SCOPED_TRACE("'" + c.name + "'");
        const DisplayOutput* output = FindOutput(outputs, c.name);
        if (c.found == nullptr) {
            EXPECT_EQ(output, nullptr);
        } else {
            // ASSERT rather than EXPECT, because the next line dereferences the pointer. A failure
            // here leaves the whole test, so later rows do not run.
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
    // Differs from the connector name only in case, so it adds nothing and the expected caption
    // stays "Virtual-1" without brackets.
    same.MonitorName = "virtual-1";
    const std::vector<DisplayOutput> outputs = {dp, hdmi, same};

    const struct {
        const char* what;
        std::vector<DisplayOutput> outputs;
        ChosenDisplay chosen;
        std::vector<std::string> captions;
        std::vector<std::string> names;
        // Row 0 is "Primary", so the output at position n of the input sits in row n + 1. With
        // three outputs in rows 1 to 3, the unplugged DP-2 is appended as row 4.
        int index;
    } cases[] = {
        {"the monitor's own name in brackets, where it says more",
         outputs,
         {},
         {"Primary", "DP-1 (DELL U2720Q)", "HDMI-A-1", "Virtual-1"},
         {"", "DP-1", "HDMI-A-1", "Virtual-1"},
         0},
        {"a chosen output is found by name",
         outputs,
         {"hdmi-a-1", ""},
         {"Primary", "DP-1 (DELL U2720Q)", "HDMI-A-1", "Virtual-1"},
         {"", "DP-1", "HDMI-A-1", "Virtual-1"},
         2},
        {"an unplugged choice stays in the list",
         outputs,
         {"DP-2", ""},
         {"Primary", "DP-1 (DELL U2720Q)", "HDMI-A-1", "Virtual-1", "DP-2"},
         {"", "DP-1", "HDMI-A-1", "Virtual-1", "DP-2"},
         4},
        {"no display at all", {}, {}, {"Primary"}, {""}, 0},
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
        // The list has to be built with the same choice that is looked up, since an unplugged
        // choice has a row only because DisplayChoices was told of it.
        EXPECT_EQ(IndexOfDisplay(choices, c.chosen), c.index);
    }
}

// Outputs for the identity cases: two monitors with serials, twins without one, and an output whose backend tells
// no identity.
DisplayOutput WithIdentity(std::string id, std::string name, std::string identity) {
    DisplayOutput output = FakeDisplayDevice::MakeOutput(std::move(id), std::move(name));
    output.Identity = std::move(identity);
    return output;
}

// Outputs 3 and 4 carry the same identity, so only the connector name can tell them apart. Output
// 5 has an empty identity, which neither confirms nor rules out a stored monitor.
const std::vector<DisplayOutput> kMonitors = {
    WithIdentity("1", "DP-1", "DEL:A0B4:SER1"),
    WithIdentity("2", "HDMI-1", "DEL:A0B4:SER2"),
    WithIdentity("3", "DP-2", "VTL:0144:"),
    WithIdentity("4", "DP-3", "VTL:0144:"),
    WithIdentity("5", "VGA-1", ""),
};

// An identity found on exactly one output beats the name: HDMI-1 with SER1 gives output 1,
// although HDMI-1 itself is output 2. If several outputs share the identity, the stored connector
// decides, so HDMI-1 with the twins' identity gives output 2. If no output has it, the stored
// connector counts only when its own identity is empty: VGA-1 gives output 5, but HDMI-1 shows
// SER2 and gives null.
TEST(DisplayIdentityRule, TheMonitorFirstThenTheConnector) {
    const struct {
        const char* what;
        ChosenDisplay chosen;
        const char* found;  // the id found; nullptr: the chosen display is not there
        // True when the identity led to an output whose name is not the stored one. A stored empty
        // name counts as different, a change of case does not.
        bool moved;
    } cases[] = {
        {"the monitor where it was", {"DP-1", "DEL:A0B4:SER1"}, "1", false},
        {"the name in another case", {"dp-1", "DEL:A0B4:SER1"}, "1", false},
        {"the monitor on another connector", {"HDMI-1", "DEL:A0B4:SER1"}, "1", true},
        {"the monitor on a connector no longer there", {"HDMI-7", "DEL:A0B4:SER2"}, "2", true},
        {"twins: the stored connector", {"DP-3", "VTL:0144:"}, "4", false},
        {"twins: the other stored connector", {"DP-2", "VTL:0144:"}, "3", false},
        {"twins: the stored connector whatever it shows", {"HDMI-1", "VTL:0144:"}, "2", false},
        {"twins away from the stored connector: not there", {"DP-9", "VTL:0144:"}, nullptr, false},
        {"absent, its connector shows another monitor", {"HDMI-1", "ACR:0001:X"}, nullptr, false},
        {"absent, its connector tells no monitor", {"VGA-1", "ACR:0001:X"}, "5", false},
        {"absent, and so is its connector", {"HDMI-9", "ACR:0001:X"}, nullptr, false},
        {"an identity is matched exactly", {"DP-1", "del:a0b4:ser1"}, nullptr, false},
        {"no identity: by name", {"HDMI-1", ""}, "2", false},
        {"no identity, no name: the primary", {"", ""}, "1", false},
        {"no name: the monitor", {"", "DEL:A0B4:SER2"}, "2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ChosenMatch match = FindChosenOutput(kMonitors, c.chosen);
        if (c.found == nullptr) {
            EXPECT_EQ(match.Output, nullptr);
        } else {
            ASSERT_NE(match.Output, nullptr);
            EXPECT_EQ(match.Output->Id, c.found);
        }
        // Checked for unmatched rows too: a choice that is not there must not be reported as
        // moved.
        EXPECT_EQ(match.Moved, c.moved);
    }
    EXPECT_EQ(FindChosenOutput({}, {"DP-1", "DEL:A0B4:SER1"}).Output, nullptr) << "no display at all";
}

// The options list stores the monitor with each output, selects the chosen monitor where it is now, and lists the
// choice apart only while its monitor is not there.
TEST(DisplayIdentityChoices, TheListFollowsTheMonitor) {
    DisplayOutput dell = WithIdentity("1", "DP-1", "DEL:A0B4:SER1");
    dell.MonitorName = "DELL U2720Q";
    const DisplayOutput other = WithIdentity("2", "HDMI-1", "ACR:0001:X");
    const DisplayOutput blank = WithIdentity("3", "VGA-1", "");
    // One character over the limit. The output keeps its row and caption, but the row's identity
    // is expected to be empty.
    const DisplayOutput longer = WithIdentity("4", "DP-4", std::string(MaxIdentityLength + 1, 'x'));
    const DisplayOutput twin1 = WithIdentity("5", "DP-2", "VTL:0144:");
    const DisplayOutput twin2 = WithIdentity("6", "DP-3", "VTL:0144:");

    const struct {
        const char* what;
        std::vector<DisplayOutput> outputs;
        ChosenDisplay chosen;
        std::vector<std::string> captions;
        // Captions alone cannot tell rows apart: with the monitor unplugged, "HDMI-1" appears in
        // rows 1 and 3, and only the identity shows that row 3 is the stored choice.
        std::vector<std::string> identities;
        int index;
    } cases[] = {
        {"the monitor moved: its new connector is selected, nothing is missing",
         {other, dell},
         {"HDMI-1", "DEL:A0B4:SER1"},
         {"Primary", "HDMI-1", "DP-1 (DELL U2720Q)"},
         {"", "ACR:0001:X", "DEL:A0B4:SER1"},
         2},
        {"the monitor unplugged, another on its connector: the choice is listed apart",
         {other, blank},
         {"HDMI-1", "DEL:A0B4:SER1"},
         {"Primary", "HDMI-1", "VGA-1", "HDMI-1"},
         {"", "ACR:0001:X", "", "DEL:A0B4:SER1"},
         3},
        {"a connector that tells no monitor stands for it",
         {other, blank},
         {"VGA-1", "DEL:A0B4:SER1"},
         {"Primary", "HDMI-1", "VGA-1"},
         {"", "ACR:0001:X", ""},
         2},
        {"twins: the stored connector",
         {twin1, twin2},
         {"DP-3", "VTL:0144:"},
         {"Primary", "DP-2", "DP-3"},
         {"", "VTL:0144:", "VTL:0144:"},
         2},
        {"twins away from the stored connector: listed apart",
         {twin1, twin2},
         {"DP-9", "VTL:0144:"},
         {"Primary", "DP-2", "DP-3", "DP-9"},
         {"", "VTL:0144:", "VTL:0144:", "VTL:0144:"},
         3},
        {"an identity too long to store is left out: the output goes by name",
         {longer},
         {},
         {"Primary", "DP-4"},
         {"", ""},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DisplayChoice> choices = DisplayChoices(c.outputs, c.chosen);
        std::vector<std::string> captions, identities;
        for (const DisplayChoice& choice : choices) {
            captions.push_back(choice.Caption);
            identities.push_back(choice.Identity);
        }
        EXPECT_EQ(captions, c.captions);
        EXPECT_EQ(identities, c.identities);
        // The selection has to follow the identity before the name. In the first case the stored
        // name HDMI-1 matches row 1, yet SER1 is now on DP-1, so row 2 is expected.
        EXPECT_EQ(IndexOfDisplay(choices, c.chosen), c.index);
    }
}

}  // namespace
