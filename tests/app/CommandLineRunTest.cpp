// The commands of the command line run in this process, with no tray instance: a fake display with two
// outputs, setup.cfg in a folder of the test's own, and a stand-in for the child that notes the rate the
// display showed while it ran.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLineRun.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeFiles.h"
#include "tests/support/FakeJournal.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/TempDir.h"

namespace {

using Args = std::vector<std::string>;

struct RunResult {
    int Status = -1;
    std::string Out;
    std::string Err;
    std::vector<std::string> Changes;               // the display's ChangeMode calls, "<output id>@<rate>"
    std::optional<int32_t> ChildSaw;                // the primary's rate while the child ran; nothing: it did not run
    std::optional<int32_t> OtherSaw;                // the second output's rate then
    std::vector<JournalEntry> JournalWhileRunning;  // the journal's entries then
    int32_t PrimaryAfter = 0;                       // the primary's rate after the command
};

// The display: the primary "DP-1" at 1920x1080 with 60, 75, 120 and 144 Hz (and 100 Hz at another size),
// "HDMI-1" at 2560x1440 with 60 and 100 Hz; both at 60 Hz, neither takes custom modes.
class RunBench {
public:
    // The two outputs offer different rates on purpose, so that a command sent to the wrong one
    // shows: at the current sizes 75, 120 and 144 Hz belong to dp-1 alone and 100 Hz to hdmi-1
    // alone. Changing a mode here shifts the error texts and rate lists that the tests below
    // compare word for word.
    RunBench() {
        display.Primary = FakeDisplayDevice::MakeOutput("dp-1", "DP-1");
        // The 100 Hz mode at 1280x720 must not count as offered while the output runs at
        // 1920x1080: "--rate 100" on DP-1 is expected to fail although a mode with that rate
        // exists.
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 75), ModeHz(1920, 1080, 120),
                                 ModeHz(1920, 1080, 144), ModeHz(1280, 720, 100)};
        display.Primary.CustomModes = false;
        DisplayOutput other = FakeDisplayDevice::MakeOutput("hdmi-1", "HDMI-1");
        other.Modes = {ModeHz(2560, 1440, 60), ModeHz(2560, 1440, 100)};
        // The current mode has to have the size of the modes above, because rates are offered for
        // the size in force; the expected messages name 2560x1440 for this output.
        other.Current = ModeHz(2560, 1440, 60);
        other.CustomModes = false;
        display.Others = {other};
    }

    // Replaces the whole setup.cfg with the given text, so it must come before RunArgs for the
    // command to see it. The file name is appended without a separator, which means Directory()
    // has to end in one.
    void Settings(const std::string& text) { vantrel_test::WriteFileBytes(files.Directory() + "setup.cfg", text); }

    RunResult RunArgs(const Args& args, ChildExit child = {}) {
        const CommandLine line = ParseCommandLine(args);
        EXPECT_EQ(line.Error, "");
        RunResult run;
        // Text is appended rather than assigned, so output that arrives in several pieces is still
        // compared as one string. Both callbacks refer to run, which is therefore declared before
        // them and outlives them.
        CommandOutput out([&run](std::string_view text) { run.Out += text; });
        CommandOutput err([&run](std::string_view text) { run.Err += text; });
        Platform platform{display, processes, nullptr, files, autostart};
        // The journal is attached separately from the members set in the braces above. Without
        // this line the entries that the journal tests prepare and inspect would have no
        // connection to the command.
        platform.ChangeJournal = &journal;
        run.Status = RunCommandAlone(line, platform, out, err, [&](const std::vector<std::string>& command) {
            EXPECT_EQ(command, line.Command);
            run.ChildSaw = RoundedHz(display.Primary.Current.RefreshMilliHz);
            run.OtherSaw = RoundedHz(display.Others[0].Current.RefreshMilliHz);
            // A copy is taken here because the launch removes its entry before RunCommandAlone
            // returns; reading the journal afterwards would find it empty.
            run.JournalWhileRunning = journal.Entries;
            return child;
        });
        // The change log is read after the command has returned, so it also holds the change that
        // puts the display back, not just the one made for the child.
        run.Changes = display.ChangeLog();
        run.PrimaryAfter = RoundedHz(display.Primary.Current.RefreshMilliHz);
        return run;
    }

    // The fakes are public so that a test can arrange them before RunArgs, for example with an
    // unreachable display or a leftover journal entry, and inspect them afterwards.
    FakeDisplayDevice display;
    FakeProcessTable processes;
    FakeFiles files;
    FakeAutostart autostart;
    FakeJournal journal;
};

// Each row follows one launch from the choice of the output to the exit status. The output comes
// from --display if given, else from display= in setup.cfg, else it is the primary; a configured
// name that matches no output falls back to the primary without a message. An output may be named
// by its id "hdmi-1" or its name "HDMI-1". The child's status is passed through as it is, so 143,
// the usual 128 + 15 for a signal, comes back as 143.
TEST(CommandLineRun, RateHoldsTheRateWhileTheCommandRuns) {
    const struct {
        const char* name;
        std::string settings;
        Args args;
        ChildExit child;
        int status;
        std::optional<int32_t> childSaw;
        std::optional<int32_t> otherSaw;
        // Compared with the first change alone, since a change that returns the display may follow
        // it; the test after this one checks the full sequence.
        std::string firstChange;
        std::string err;
    } cases[] = {
        {"exit 7",
         "[settings]\ndefaultHZ=60\n",
         {"--rate", "144", "--", "game", "-x"},
         {7, ""},
         7,
         144,
         60,
         "dp-1@144",
         ""},
        {"signal 15", "", {"--rate", "120", "--", "game"}, {143, ""}, 143, 120, 60, "dp-1@120", ""},
        {"--display",
         "[settings]\ndefaultHZ=60\n",
         {"--rate", "100", "--display", "hdmi-1", "--", "game"},
         {0, ""},
         0,
         60,
         100,
         "hdmi-1@100",
         ""},
        {"display= of setup.cfg",
         "[settings]\ndisplay=HDMI-1\n",
         {"--rate", "100", "--", "game"},
         {0, ""},
         0,
         60,
         100,
         "hdmi-1@100",
         ""},
        {"--display wins over setup.cfg",
         "[settings]\ndisplay=HDMI-1\n",
         {"--rate", "75", "--display", "DP-1", "--", "game"},
         {0, ""},
         0,
         75,
         60,
         "dp-1@75",
         ""},
        {"setup.cfg names an output that is gone",
         "[settings]\ndisplay=DP-9\n",
         {"--rate", "75", "--", "game"},
         {0, ""},
         0,
         75,
         60,
         "dp-1@75",
         ""},
        {"the command cannot start",
         "",
         {"--rate", "144", "--", "nothing-here"},
         {127, "No such file or directory"},
         127,
         144,
         60,
         "dp-1@144",
         "vantrel: cannot run 'nothing-here': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each row keeps the settings file, the rate in force and the journal of
        // one launch from influencing the next.
        RunBench fresh;
        fresh.Settings(c.settings);
        const RunResult run = fresh.RunArgs(c.args, c.child);
        EXPECT_EQ(run.Status, c.status);
        EXPECT_EQ(run.ChildSaw, c.childSaw);
        EXPECT_EQ(run.OtherSaw, c.otherSaw);
        // This has to be an ASSERT, because front() on an empty vector is undefined. It leaves the
        // test function, so the remaining rows are not run after such a failure.
        ASSERT_FALSE(run.Changes.empty());
        EXPECT_EQ(run.Changes.front(), c.firstChange);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, c.err);
    }
}

TEST(CommandLineRun, RateReturnsTheDisplayAfterTheCommand) {
    RunBench fresh;
    fresh.Settings("[settings]\ndefaultHZ=60\n");
    const RunResult run = fresh.RunArgs({"--rate", "144", "--", "game"}, {7, ""});
    EXPECT_EQ(run.ChildSaw, 144);
    // Comparing the whole list shows that the display is changed exactly twice: 60 to 144 before
    // the child, and back to 60 after it. The child's non-zero status 7 does not keep the display
    // from being returned.
    EXPECT_EQ(run.Changes, (std::vector<std::string>{"dp-1@144", "dp-1@60"}));
    EXPECT_EQ(run.PrimaryAfter, 60);
}

// The launcher's change is written down before it is made and removed once the display is back, so that a
// launcher killed meanwhile leaves it for the next start; what a launcher that no longer runs left is undone
// first. A pick by hand through --switch is meant to stay, and is not written down.
TEST(CommandLineRun, TheJournalHoldsTheLaunchWhileItRuns) {
    RunBench fresh;
    fresh.Settings("[settings]\ndefaultHZ=60\n");
    JournalEntry left;
    left.Owner = {999, 1};  // a launcher killed at 75 Hz
    left.Output = "dp-1";
    left.OutputName = "DP-1";
    left.Set = ModeHz(1920, 1080, 75);
    left.Return = ModeHz(1920, 1080, 60);
    // The owner 999 is not put into AliveOwners, so the entry counts as left by a launcher that
    // has ended.
    fresh.journal.Entries = {left};
    // The display has to show the 75 Hz that the entry says was set, as it would after a launcher
    // was killed before returning it.
    fresh.display.Primary.Current = ModeHz(1920, 1080, 75);
    const RunResult run = fresh.RunArgs({"--rate", "144", "--", "game"}, {0, ""});
    // The first change undoes the leftover, 75 to 60. The launch then makes its own two, 60 to 144
    // and 144 back to 60. Were the leftover undone later, 75 could be taken for the rate to return
    // to.
    EXPECT_EQ(run.Changes, (std::vector<std::string>{"dp-1@60", "dp-1@144", "dp-1@60"}));
    // One entry, not two: the leftover was already removed when the child started, and what
    // remains is this launcher's own. The ASSERT protects the indexing in the next lines.
    ASSERT_EQ(run.JournalWhileRunning.size(), 1u);
    EXPECT_EQ(run.JournalWhileRunning[0].Owner, fresh.journal.SelfOwner);
    EXPECT_EQ(RoundedHz(run.JournalWhileRunning[0].Set.RefreshMilliHz), 144);
    EXPECT_EQ(RoundedHz(run.JournalWhileRunning[0].Return.RefreshMilliHz), 60);
    EXPECT_TRUE(fresh.journal.Entries.empty());

    RunBench byHand;
    const RunResult switched = byHand.RunArgs({"--switch", "75"});
    EXPECT_EQ(switched.Changes, std::vector<std::string>{"dp-1@75"});
    EXPECT_TRUE(byHand.journal.Entries.empty());
    // An empty journal could also mean that an entry was added and removed again; the update count
    // of 0 rules that out.
    EXPECT_EQ(byHand.journal.Updates, 0);
}

// With no tray instance, a launcher that still runs is known by its entry in the journal.
TEST(CommandLineRun, StatusTellsARunningLaunchFromTheJournal) {
    // The two owners differ in their first number only, and just the first of them is listed as
    // alive further down. That makes the owner the sole difference between the first two rows.
    const JournalOwner running{777, 5};
    const JournalOwner gone{778, 5};
    const struct {
        const char* name;
        JournalOwner owner;
        std::string output;
        std::string out;
    } cases[] = {
        {"a launcher runs", running, "dp-1", "display: DP-1\nrate: 144Hz\nwanted: 144Hz\nwhy: launch\n"},
        {"its launcher has ended", gone, "dp-1", "display: DP-1\nrate: 144Hz\nwanted: 60Hz\nwhy: default\n"},
        {"on another output", running, "hdmi-1", "display: DP-1\nrate: 144Hz\nwanted: 60Hz\nwhy: default\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench fresh;
        fresh.Settings("[settings]\ndefaultHZ=60\n");
        // The display shows 144 Hz in all three rows, so the rate alone cannot explain the answer.
        // Wanted is 144 only when a living launcher holds an entry for the output asked about;
        // otherwise it is the default of 60.
        fresh.display.Primary.Current = ModeHz(1920, 1080, 144);
        JournalEntry entry;
        entry.Owner = c.owner;
        entry.Output = c.output;
        // This name matches neither output, so the first row passes only if the entry is matched
        // by its output id.
        entry.OutputName = "X";
        entry.Set = ModeHz(1920, 1080, 144);
        entry.Return = ModeHz(1920, 1080, 60);
        fresh.journal.Entries = {entry};
        fresh.journal.AliveOwners = {running};
        const RunResult run = fresh.RunArgs({"--status"});
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, c.out);
        // Even the entry of the ended launcher stays in place. A launch clears such a leftover,
        // while a status query just ignores it.
        EXPECT_EQ(fresh.journal.Entries.size(), 1u);  // the status changes nothing
    }
}

// A display that cannot be switched must not cost the user the program: the command runs at the
// old rate, the reason goes to the error stream, and the status is still the child's own 3.
TEST(CommandLineRun, ARefusingDisplayStillRunsTheCommand) {
    const struct {
        const char* name;
        DisplayChangeResult result;
        bool reachable;
        std::string err;
    } cases[] = {
        {"refused", DisplayChangeResult::Failed, true,
         "vantrel: 144Hz on DP-1: the display refused it or did not answer; running the command at the rate in "
         "force\n"},
        {"restart", DisplayChangeResult::Restart, true,
         "vantrel: 144Hz on DP-1: the system must restart before it takes effect; running the command at the rate "
         "in force\n"},
        {"unreachable", DisplayChangeResult::Successful, false, "vantrel: no display could be reached (fake)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench fresh;
        fresh.display.Result = c.result;
        // In the last row the result would be a success, so the missing connection is the only
        // thing that can stop the change. Its message carries no "running the command" part, yet
        // the child runs there too.
        fresh.display.Reachable = c.reachable;
        const RunResult run = fresh.RunArgs({"--rate", "144", "--", "game"}, {3, ""});
        EXPECT_EQ(run.Status, 3);
        // The value 60 shows two things at once: the child did run, and the rate was unchanged
        // when it did.
        EXPECT_EQ(run.ChildSaw, 60);
        EXPECT_EQ(run.Err, c.err);
    }
}

// A display that takes the rate and does not show it yet: the launcher reads it back for a while, says so,
// and the command runs all the same.
TEST(CommandLineRun, ARateNotShownIsToldAndTheCommandRuns) {
    RunBench fresh;
    // The change is reported as successful while the current mode stays at 60 Hz, which is why the
    // child below sees 60 and not 144.
    fresh.display.ApplyOnSuccess = false;
    const RunResult run = fresh.RunArgs({"--rate", "144", "--", "game"}, {0, ""});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.ChildSaw, 60);
    EXPECT_EQ(run.Err, "vantrel: DP-1 does not show 144Hz yet; running the command\n");
}

// A request that cannot be met as written is turned down before anything happens: no child, no
// change, nothing on the output stream. This differs from a display that refuses an offered rate,
// where the command still runs. The rates in the messages are in text order, not by number, so 120
// and 144 stand before 60 and 75.
TEST(CommandLineRun, ARateNotOfferedOrAnUnknownDisplayIsAUsageError) {
    const struct {
        const char* name;
        Args args;
        std::string err;
    } cases[] = {
        {"rate not offered",
         {"--rate", "100", "--", "game"},
         "vantrel: DP-1 does not offer 100Hz at 1920x1080; it offers 120, 144, 60, 75\n"},
        {"rate of another output",
         {"--rate", "144", "--display", "HDMI-1", "--", "game"},
         "vantrel: HDMI-1 does not offer 144Hz at 2560x1440; it offers 100, 60\n"},
        {"switch not offered",
         {"--switch", "50"},
         "vantrel: DP-1 does not offer 50Hz at 1920x1080; it offers 120, "
         "144, 60, 75\n"},
        {"unknown display",
         {"--rate", "60", "--display", "VGA-1", "--", "game"},
         "vantrel: there is no display 'VGA-1'; the displays are DP-1, HDMI-1\n"},
        {"unknown display, switch",
         {"--switch", "60", "--display", "VGA-1"},
         "vantrel: there is no display 'VGA-1'; the displays are DP-1, HDMI-1\n"},
        {"unknown display, list",
         {"--list-rates", "--display", "VGA-1"},
         "vantrel: there is no display 'VGA-1'; the displays are DP-1, HDMI-1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench fresh;
        const RunResult run = fresh.RunArgs(c.args, {0, ""});
        EXPECT_EQ(run.Status, kExitUsage);
        EXPECT_EQ(run.ChildSaw, std::nullopt);
        EXPECT_TRUE(run.Changes.empty());
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, c.err);
    }
}

TEST(CommandLineRun, SwitchPicksByHand) {
    const struct {
        const char* name;
        Args args;
        DisplayChangeResult result;
        int status;
        // The log records attempts, so the refused rows hold a change as well. A single entry in
        // the successful rows also shows that a pick by hand is not followed by a return.
        std::vector<std::string> changes;
        std::string err;
    } cases[] = {
        {"taken", {"--switch", "75"}, DisplayChangeResult::Successful, 0, {"dp-1@75"}, ""},
        {"other output",
         {"--switch", "100", "--display", "HDMI-1"},
         DisplayChangeResult::Successful,
         0,
         {"hdmi-1@100"},
         ""},
        {"refused",
         {"--switch", "75"},
         DisplayChangeResult::Failed,
         kExitRefused,
         {"dp-1@75"},
         "vantrel: 75Hz on DP-1: the display refused it or did not answer\n"},
        {"bad mode",
         {"--switch", "75"},
         DisplayChangeResult::BadMode,
         kExitRefused,
         {"dp-1@75"},
         "vantrel: 75Hz on DP-1: the display does not offer it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench fresh;
        fresh.display.Result = c.result;
        const RunResult run = fresh.RunArgs(c.args);
        EXPECT_EQ(run.Status, c.status);
        EXPECT_EQ(run.Changes, c.changes);
        EXPECT_EQ(run.Err, c.err);
        EXPECT_EQ(run.ChildSaw, std::nullopt);
    }
}

// An exact rate as the lists show it picks that mode, beside the whole one; one the output lacks is said so.
TEST(CommandLineRun, AnExactRateSwitchesToThatMode) {
    const struct {
        const char* name;
        Args args;
        int status;
        std::vector<int32_t> milliHz;  // the rates of the modes asked for
        std::string err;
    } cases[] = {
        {"59.94 beside 60", {"--switch", "59.94"}, 0, {59940}, ""},
        {"60 beside 59.94", {"--switch", "60"}, 0, {60000}, ""},
        {"not offered",
         {"--switch", "59.95"},
         kExitUsage,
         {},
         "vantrel: DP-1 does not offer 59.95Hz at 1920x1080; it offers 59.94, 60\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench fresh;
        fresh.display.Primary.Modes = {ModeMilliHz(1920, 1080, 59940), ModeHz(1920, 1080, 60)};
        // The output starts at the mode that is not asked for, so that each accepted switch is a
        // real change: asking for 60 starts at 59.94, anything else at 60. The test for an empty
        // list comes first because the row without changes has no element 0.
        fresh.display.Primary.Current =
            c.milliHz.empty() || c.milliHz[0] != 60000 ? ModeHz(1920, 1080, 60) : ModeMilliHz(1920, 1080, 59940);
        const RunResult run = fresh.RunArgs(c.args);
        EXPECT_EQ(run.Status, c.status);
        // The rates are compared in thousandths of a hertz, where 59940 and 60000 cannot be
        // mistaken for each other as they could be after rounding.
        std::vector<int32_t> asked;
        for (const FakeDisplayDevice::Change& change : fresh.display.Changes) {
            asked.push_back(change.Mode.RefreshMilliHz);
        }
        EXPECT_EQ(asked, c.milliHz);
        EXPECT_EQ(run.Err, c.err);
    }
}

// The lists have one rate per line in text order, for the size in force, so dp-1's 100 Hz at
// 1280x720 is missing. The status reports the wanted rate as it is stored, even 75 for HDMI-1,
// which does not offer it, and leaves the wanted line out while no default is stored.
TEST(CommandLineRun, ListRatesAndStatusPrintAndChangeNothing) {
    const struct {
        const char* name;
        std::string settings;
        Args args;
        std::string out;
    } cases[] = {
        {"list, primary", "", {"--list-rates"}, "120\n144\n60\n75\n"},
        {"list, --display", "", {"--list-rates", "--display", "hdmi-1"}, "100\n60\n"},
        {"list, display=", "[settings]\ndisplay=HDMI-1\n", {"--list-rates"}, "100\n60\n"},
        {"status",
         "[settings]\ndefaultHZ=60\n",
         {"--status"},
         "display: DP-1\nrate: 60Hz\nwanted: 60Hz\nwhy: default\n"},
        {"status, json",
         "[settings]\ndefaultHZ=75\ndisplay=HDMI-1\n",
         {"--status", "--json"},
         "{\"display\":\"HDMI-1\",\"rate_hz\":60,\"wanted_hz\":75,\"why\":\"default\"}\n"},
        {"status, no default yet", "", {"--status"}, "display: DP-1\nrate: 60Hz\nwhy: default\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunBench fresh;
        fresh.Settings(c.settings);
        const RunResult run = fresh.RunArgs(c.args);
        EXPECT_EQ(run.Status, 0);
        EXPECT_EQ(run.Out, c.out);
        EXPECT_EQ(run.Err, "");
        EXPECT_TRUE(run.Changes.empty());
    }
}

TEST(CommandLineRun, AnUnreachableDisplayFailsTheOtherCommands) {
    RunBench fresh;
    fresh.display.Reachable = false;
    // One bench serves all three commands, since none of them changes anything when the display
    // cannot be reached. Unlike --rate they have no child to run, so the failure becomes their
    // exit status.
    for (const Args& args : {Args{"--switch", "60"}, Args{"--list-rates"}, Args{"--status"}}) {
        SCOPED_TRACE(args.front());
        const RunResult run = fresh.RunArgs(args);
        EXPECT_EQ(run.Status, kExitRefused);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "vantrel: no display could be reached (fake)\n");
    }
}

}  // namespace

namespace {

// Without --display the commands act on the chosen monitor wherever it is now, and the display key follows it;
// --display names a connector, and the settings stay as they are.
TEST(DisplayIdentityCommandLine, TheChosenMonitorIsFoundOnItsNewConnector) {
    // The stored name and the stored identity disagree: the loop below gives the identity to
    // HDMI-1 and another one to DP-1. The identity must win, and 100 Hz makes this visible because
    // DP-1 does not offer it at its current size.
    const std::string settings = "[settings]\ndefaultHZ=60\ndisplay=DP-1\ndisplayIdentity=DEL:A0B4:7\n";
    const struct {
        const char* what;
        Args args;
        std::vector<std::string> changes;
        std::string out;
        std::string displayAfter;
    } cases[] = {
        {"a switch", {"--switch", "100"}, {"hdmi-1@100"}, "", "HDMI-1"},
        {"the rates", {"--list-rates"}, {}, "100\n60\n", "HDMI-1"},
        {"a launch", {"--rate", "100", "--", "game"}, {"hdmi-1@100", "hdmi-1@60"}, "", "HDMI-1"},
        {"--display by name", {"--switch", "75", "--display", "DP-1"}, {"dp-1@75"}, "", "DP-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunBench bench;
        bench.display.Primary.Identity = "ACR:0601:77";
        bench.display.Others[0].Identity = "DEL:A0B4:7";
        bench.Settings(settings);
        const RunResult run = bench.RunArgs(c.args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Changes, c.changes);
        EXPECT_EQ(run.Out, c.out);
        const std::string after = vantrel_test::ReadFileBytes(bench.files.Directory() + "setup.cfg");
        // The line ends on both sides make this match a whole line, so "display=DP-1" would not be
        // found inside a longer name. The rewritten key holds the connector's name, not its id.
        EXPECT_NE(after.find("\ndisplay=" + c.displayAfter + "\n"), std::string::npos) << after;
        EXPECT_NE(after.find("\ndisplayIdentity=DEL:A0B4:7\n"), std::string::npos) << after;
    }
}

}  // namespace
