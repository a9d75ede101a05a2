// The command line's parser: each argument list against the command it gives, or the reason it is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Version.h"

namespace {

using Args = std::vector<std::string>;

// The command a list should give. The rows fill the members in this order and may stop early,
// leaving the rest at their defaults; a row for --list-rates on DP-2 still has to write the 0 for
// the rate to reach the display name.
struct Expected {
    CommandKind Kind;
    // In thousandths of a hertz, and 0 for commands that take no rate.
    int32_t MilliHz = 0;
    std::string Display = {};
    Args Command = {};
    bool Json = false;
};

// An empty list means the tray program. Options may stand in any order before "--" and take their
// value as the next argument or after "=", while everything behind the first "--" belongs to the
// command, including a second "--" and empty arguments. Each argument stays one argument: "my
// game" is not split at its space, and quotes inside an argument are kept.
TEST(CommandLineParse, EachCommandReadsWhatItTakes) {
    const struct {
        Args input;
        // Rates are scaled by 1000 with the decimals filled up to three places: "144" gives
        // 144000, "143.9" gives 143900 and "23.976" gives 23976. Leading zeros do not matter, and
        // the limits 1 and 10000 are themselves accepted.
        Expected expected;
    } cases[] = {
        {{}, {CommandKind::TrayProgram}},
        {{"--rate", "144", "--", "game", "-fullscreen"}, {CommandKind::Rate, 144000, "", {"game", "-fullscreen"}}},
        {{"--rate=120", "--", "game"}, {CommandKind::Rate, 120000, "", {"game"}}},
        // --display before the command, after it, and as --display=NAME
        {{"--display", "DP-1", "--rate", "144", "--", "game"}, {CommandKind::Rate, 144000, "DP-1", {"game"}}},
        {{"--rate", "144", "--display", "DP-1", "--", "game"}, {CommandKind::Rate, 144000, "DP-1", {"game"}}},
        {{"--rate", "144", "--display=HDMI-A-1", "--", "game"}, {CommandKind::Rate, 144000, "HDMI-A-1", {"game"}}},
        // after --, everything is the command's, options and "--" included
        {{"--rate", "60", "--", "--help", "--rate", "5", "--", "-x"},
         {CommandKind::Rate, 60000, "", {"--help", "--rate", "5", "--", "-x"}}},
        {{"--rate", "60", "--", "my game", "a \"quoted\" arg", ""},
         {CommandKind::Rate, 60000, "", {"my game", "a \"quoted\" arg", ""}}},
        {{"--switch", "75"}, {CommandKind::Switch, 75000}},
        {{"--display", "eDP-1", "--switch", "75"}, {CommandKind::Switch, 75000, "eDP-1"}},
        {{"--switch", "75", "--display", "eDP-1"}, {CommandKind::Switch, 75000, "eDP-1"}},
        {{"--list-rates"}, {CommandKind::ListRates}},
        {{"--list-rates", "--display", "DP-2"}, {CommandKind::ListRates, 0, "DP-2"}},
        {{"--display", "DP-2", "--list-rates"}, {CommandKind::ListRates, 0, "DP-2"}},
        {{"--status"}, {CommandKind::Status}},
        {{"--status", "--json"}, {CommandKind::Status, 0, "", {}, true}},
        {{"--json", "--status"}, {CommandKind::Status, 0, "", {}, true}},
        {{"--version"}, {CommandKind::Version}},
        {{"--help"}, {CommandKind::Help}},
        {{"--rate", "1", "--", "x"}, {CommandKind::Rate, 1000, "", {"x"}}},
        {{"--rate", "10000", "--", "x"}, {CommandKind::Rate, 10000000, "", {"x"}}},
        {{"--rate", "0144", "--", "x"}, {CommandKind::Rate, 144000, "", {"x"}}},
        // an exact rate, as the rate lists show it
        {{"--rate", "59.94", "--", "x"}, {CommandKind::Rate, 59940, "", {"x"}}},
        {{"--switch", "23.976"}, {CommandKind::Switch, 23976}},
        {{"--switch", "143.9"}, {CommandKind::Switch, 143900}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.input) {
            // The brackets show where each argument begins and ends, so that empty arguments and
            // those with spaces can be told apart in a failure message.
            shown += "[" + argument + "] ";
        }
        SCOPED_TRACE(shown);
        const CommandLine line = ParseCommandLine(c.input);
        // The parser's own error is added to a failure here, since a line wrongly rejected is
        // understood quickest from the reason it gives.
        EXPECT_EQ(line.Kind, c.expected.Kind) << line.Error;
        EXPECT_EQ(line.MilliHz, c.expected.MilliHz);
        EXPECT_EQ(line.Display, c.expected.Display);
        EXPECT_EQ(line.Command, c.expected.Command);
        EXPECT_EQ(line.Json, c.expected.Json);
        EXPECT_EQ(line.Error, "");
    }
}

// Each row has the complete message, so any change of wording in the parser must be repeated here.
// The bad rates lie just beyond the rules: 0.999 and 10001 are outside the range, 59.9401 has four
// decimals, "59." and ".5" lack digits on one side, and 99999999999 does not fit 32 bits and must
// be rejected rather than wrap around.
TEST(CommandLineParse, AWrongLineSaysWhatIsWrong) {
    const struct {
        // What follows an option is not always taken as its value. In "--rate -- x" and "--display
        // --list-rates" the next argument starts with two dashes, so the value counts as missing,
        // whereas "-5" is taken as the value and rejected as a rate.
        Args input;
        // Arguments are quoted in the message with each control character replaced by "?", so the
        // line feed and the escape character in the --switch row give '6?0?[2J'.
        std::string error;
    } cases[] = {
        // bad rates
        {{"--rate", "abc", "--", "x"},
         "--rate: 'abc' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "0", "--", "x"},
         "--rate: '0' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "-5", "--", "x"},
         "--rate: '-5' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "99999999999", "--", "x"},
         "--rate: '99999999999' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "59.", "--", "x"},
         "--rate: '59.' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "59.9401", "--", "x"},
         "--rate: '59.9401' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", ".5", "--", "x"},
         "--rate: '.5' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "0.999", "--", "x"},
         "--rate: '0.999' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "1.2.3", "--", "x"},
         "--rate: '1.2.3' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "144x", "--", "x"},
         "--rate: '144x' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "10001", "--", "x"},
         "--rate: '10001' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", " 144", "--", "x"},
         "--rate: ' 144' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate", "+144", "--", "x"},
         "--rate: '+144' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        {{"--rate=", "--", "x"},
         "--rate: '' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        // a control character in an argument does not reach the terminal
        {{"--switch", "6\n0\x1b[2J"},
         "--switch: '6?0?[2J' is not a rate in hertz (a number from 1 to 10000, with at most three decimals)"},
        // missing values and the command after --
        {{"--rate"}, "--rate needs a rate in hertz"},
        {{"--rate", "--", "x"}, "--rate needs a rate in hertz"},
        {{"--rate", "144"}, "--rate needs the command to run after --: vantrel --rate HZ -- COMMAND [ARG...]"},
        {{"--rate", "144", "game"}, "unexpected argument 'game'; a command to run goes after --rate HZ --"},
        {{"--rate", "144", "--"}, "--rate needs a command to run after --"},
        {{"--switch"}, "--switch needs a rate in hertz"},
        {{"--switch", "60", "--", "x"}, "--switch runs no command; only --rate takes one after --"},
        {{"--display"}, "--display needs a display name"},
        {{"--display", "--list-rates"}, "--display needs a display name"},
        {{"--list-rates", "--display="}, "--display needs a display name"},
        // unknown options and arguments
        {{"--frobnicate"}, "unknown option '--frobnicate'; see vantrel --help"},
        {{"-h"}, "unknown option '-h'; see vantrel --help"},
        {{"--rates=5"}, "unknown option '--rates'; see vantrel --help"},
        {{"game.exe"}, "unexpected argument 'game.exe'; a command to run goes after --rate HZ --"},
        {{"--status", "--json=1"}, "--json takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        // duplicates and commands that do not go together
        {{"--rate", "60", "--rate", "75", "--", "x"}, "--rate is given twice"},
        {{"--status", "--status"}, "--status is given twice"},
        {{"--display", "A", "--display", "B", "--list-rates"}, "--display is given twice"},
        {{"--status", "--json", "--json"}, "--json is given twice"},
        {{"--switch", "60", "--rate", "75", "--", "x"}, "--switch and --rate do not go together"},
        {{"--help", "--version"}, "--help and --version do not go together"},
        {{"--list-rates", "--status"}, "--list-rates and --status do not go together"},
        // modifiers without their command, or with another one
        {{"--display", "DP-1"}, "--display needs a command: --rate, --switch, --list-rates or --status"},
        {{"--json"}, "--json needs a command: --rate, --switch, --list-rates or --status"},
        {{"--"}, "-- needs a command: --rate, --switch, --list-rates or --status"},
        {{"--status", "--display", "DP-1"}, "--display does not go with --status"},
        {{"--version", "--display", "DP-1"}, "--display does not go with --version"},
        {{"--list-rates", "--json"}, "--json goes with --status only"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.input) {
            shown += "[" + argument + "] ";
        }
        SCOPED_TRACE(shown);
        const CommandLine line = ParseCommandLine(c.input);
        // Only the kind and the message are compared; what the other members hold after an error
        // is not fixed by this test.
        EXPECT_EQ(line.Kind, CommandKind::Wrong);
        EXPECT_EQ(line.Error, c.error);
    }
}

// Of the 200 characters given, 80 are quoted and "..." marks the cut, which keeps the message
// readable whatever was typed. Exactly 80 must remain, as the whole text is compared.
TEST(CommandLineParse, ALongArgumentIsCutInTheError) {
    const CommandLine line = ParseCommandLine({std::string(200, 'x')});
    EXPECT_EQ(line.Kind, CommandKind::Wrong);
    EXPECT_EQ(line.Error,
              "unexpected argument '" + std::string(80, 'x') + "...'; a command to run goes after --rate HZ --");
}

// The help is checked for its parts and its shape, not word for word, so its sentences can be
// reworded freely as long as the strings below stay in it and no line grows too long.
TEST(CommandLineTexts, HelpNamesEveryCommandAndVersionTheVersion) {
    const std::string usage = UsageText();
    // The placeholders belong to the searched text: "--rate HZ" must appear with its value and
    // "--status [--json]" with its modifier, so naming the bare option would not be enough.
    for (const char* option : {"--rate HZ", "--switch HZ", "--list-rates", "--status [--json]", "--display NAME",
                               "--version", "--help", "%command%"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(usage.find(option), std::string::npos);
    }
    // The final line end also matters to the loop below, which measures only lines that end in
    // one; text after the last line end would go unmeasured.
    EXPECT_EQ(usage.back(), '\n');
    // It fits a terminal of 80 columns.
    std::size_t start = 0;
    // Each round measures the text from start up to the next line end. The step sets start first
    // and then searches from it: with a line end at 30, the next line starts at 31. In the reverse
    // order the search would find the same line end again.
    for (std::size_t end = usage.find('\n'); end != std::string::npos; start = end + 1, end = usage.find('\n', start)) {
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    }
    // The first character of AppVersionText is dropped before comparing, so the printed version
    // must follow the program's name without it.
    EXPECT_EQ(VersionText(), "vantrel " + std::string(AppVersionText).substr(1) + "\n");
}

}  // namespace
