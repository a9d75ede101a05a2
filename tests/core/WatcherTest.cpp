/*
 * Drives a Watcher one tick at a time and checks what reached the display, the log and the panel,
 * along with the watcher's own flags. The tests set the fake process table, call Tick with lines
 * of the form name@rate, then compare what the fake display and the view recorded. The watcher
 * keeps its state between ticks, so the order of the ticks is the scenario and a step means little
 * without the ones before it. Later tests replace the watcher's clock to time the retries of a
 * failed return, and give it a fake power source to exercise the battery rate.
 */
#include "core/Watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/Error.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakePowerSource.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/RecordingView.h"

namespace {

using Lines = std::vector<std::string>;
using Rates = std::vector<int32_t>;

// Googletest builds a new fixture for each test, so no active profile or recorded change carries
// over from one test to the next. The watcher here gets no power source; the battery tests build
// their own.
class WatcherTest : public ::testing::Test {
protected:
    // The display starts at the same 60 Hz that serves as the default rate, so a 60 in the
    // recorded changes comes from a return and not from setup.
    WatcherTest() {
        display.Primary.Current = ModeHz(1920, 1080, 60);
        watcher.DefaultHz = 60;
    }

    // Runs a tick that must raise the conversion error and returns its message.
    std::string TickError(const Lines& lines) {
        // Only AppError is caught. Another kind of exception leaves the helper and fails the test
        // instead of passing for a conversion message.
        try {
            watcher.Tick(lines);
        } catch (const AppError& e) {
            return e.what();
        }
        // This text matches none of the expected messages, so a tick that does not throw fails the
        // caller's comparison with a readable value.
        return "(no error)";
    }

    FakeDisplayDevice display;
    FakeProcessTable processes;
    RecordingView view;
    // Declared after the fakes it is built from, since members are initialised in declaration
    // order. The tests change the fakes after this point and the watcher sees the changes.
    Watcher watcher{display, processes, view};
};

TEST_F(WatcherTest, EmptyListDoesNothing) {
    // A program is running, so it is the empty list and not an empty process table that keeps the
    // tick idle.
    processes.Names = {"/usr/bin/game.exe"};
    watcher.Tick({});
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_TRUE(view.Events.empty());
    EXPECT_FALSE(watcher.ProfileActive);
    EXPECT_EQ(view.Panel, "NONE");
}

TEST_F(WatcherTest, NoListedProgramRunningDoesNothing) {
    processes.Names = {"/usr/bin/bash", "C:\\Windows\\explorer.exe"};
    watcher.Tick({"game.exe@120", "other.exe@75"});
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_TRUE(view.Events.empty());
    EXPECT_FALSE(watcher.ProfileActive);
}

TEST_F(WatcherTest, AppliesAProfileAndReturnsToDefaultWhenItEnds) {
    const Lines lines = {"game.exe@120"};
    // The listed name is bare and in lower case, while the process is a full backslash path in
    // upper case. They match on the last part of the path with case ignored.
    processes.Names = {"/usr/bin/bash", "C:\\Games\\GAME.EXE"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(view.Events, (Lines{"log:Frequency was set to: 120Hz", "show:game.exe @ 120Hz"}));
    EXPECT_TRUE(watcher.ProfileActive);
    // The active name is spelled as in the list, not as in the process table.
    EXPECT_EQ(watcher.ActiveExe, "game.exe");
    EXPECT_EQ(view.Panel, "game.exe @ 120Hz");

    // While it runs, nothing more happens.
    watcher.Tick(lines);
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(view.Events.size(), 2u);

    // A successful return to the default rate is not reported.
    processes.Names = {"/usr/bin/bash"};
    // One tick both notices the end and sets 60; there is no waiting tick between the two.
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    EXPECT_EQ(view.Events,
              (Lines{"log:Frequency was set to: 120Hz", "show:game.exe @ 120Hz", "log:Process game.exe not running.",
                     "log:Returning to default frequency: 60Hz", "none"}));
    EXPECT_FALSE(watcher.ProfileActive);
    EXPECT_EQ(watcher.ActiveExe, "");
    EXPECT_EQ(view.Panel, "NONE");
    EXPECT_EQ(view.Hint, "game.exe @ 120Hz");  // the hint still names the profile that ended

    // With the profile over, the same list and the same processes leave the watcher idle: the
    // events stay at the two of the start plus the three of the end.
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    EXPECT_EQ(view.Events.size(), 5u);
}

TEST_F(WatcherTest, RatesAndNamesAreShownAsWritten) {
    watcher.DefaultHz = 75;
    // The rate text is a space followed by a hexadecimal number: 0x78 is 7 * 16 + 8 = 120, the
    // rate the display gets. The messages keep the text unconverted, hence the two spaces before
    // 0x78. The name here is a whole path, matched against the process path with case ignored.
    const Lines lines = {"C:\\Games\\Game.exe@ 0x78"};
    processes.Names = {"c:\\games\\GAME.EXE"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(view.Log, Lines{"Frequency was set to:  0x78Hz"});
    EXPECT_EQ(view.Panel, "C:\\Games\\Game.exe @  0x78Hz");

    processes.Names = {};
    watcher.Tick(lines);
    // The return uses DefaultHz, 75 here, and not the rate the display had before the profile,
    // which was 60.
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 75}));
    EXPECT_EQ(view.Log, (Lines{"Frequency was set to:  0x78Hz", "Process C:\\Games\\Game.exe not running.",
                               "Returning to default frequency: 75Hz"}));
}

TEST_F(WatcherTest, SeveralRunningProgramsAreAppliedInListOrder) {
    const Lines lines = {"a.exe@100", "idle.exe@50", "b.exe@120"};
    // The processes stand in the opposite order to the list. The list order decides: 100 is set
    // first, then 120, and the last line applied becomes the active profile.
    processes.Names = {"/opt/b.exe", "/opt/a.exe"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 120}));
    EXPECT_EQ(view.Events, (Lines{"log:Frequency was set to: 100Hz", "show:a.exe @ 100Hz",
                                  "log:Frequency was set to: 120Hz", "show:b.exe @ 120Hz"}));
    EXPECT_EQ(watcher.ActiveExe, "b.exe");
    EXPECT_EQ(view.Panel, "b.exe @ 120Hz");

    // Ending a.exe changes nothing: b.exe is the active profile.
    processes.Names = {"/opt/b.exe"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 120}));
    EXPECT_EQ(view.Events.size(), 4u);

    // Ending b.exe returns to the default; a.exe, started again, is applied at the tick after.
    processes.Names = {"/opt/a.exe"};
    // a.exe is already running in this tick, yet only the return to 60 happens. Ending a profile
    // and applying the next take separate ticks.
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 120, 60}));
    EXPECT_FALSE(watcher.ProfileActive);
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 120, 60, 100}));
    EXPECT_EQ(watcher.ActiveExe, "a.exe");
}

TEST_F(WatcherTest, DuplicateLinesAreEachApplied) {
    processes.Names = {"game.exe"};
    // Three lines match the one process, and none is skipped for naming a program already handled
    // in this tick. The display goes 120, 144, 120, and the last line's spelling becomes the
    // active name.
    watcher.Tick({"game.exe@120", "GAME.EXE@144", "game.exe@120"});
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 144, 120}));
    EXPECT_EQ(view.Log.size(), 3u);
    EXPECT_EQ(watcher.ActiveExe, "game.exe");
}

TEST_F(WatcherTest, SecondProgramIsIgnoredWhileOneIsActive) {
    const Lines lines = {"a.exe@100", "b.exe@120"};
    processes.Names = {"a.exe"};
    watcher.Tick(lines);
    EXPECT_EQ(watcher.ActiveExe, "a.exe");

    processes.Names = {"a.exe", "b.exe"};
    // Several ticks show that b.exe is not picked up late either: while a.exe runs, the other
    // lines are not applied.
    for (int i = 0; i < 3; ++i) {
        watcher.Tick(lines);
    }
    EXPECT_EQ(display.ChangedRates(), Rates{100});
    EXPECT_EQ(watcher.ActiveExe, "a.exe");

    processes.Names = {"b.exe"};
    // The waiting b.exe does not take over directly. This tick sets 60, and the next one sets 120.
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 60}));
    EXPECT_FALSE(watcher.ProfileActive);
    EXPECT_EQ(view.Panel, "NONE");

    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 60, 120}));
    EXPECT_EQ(watcher.ActiveExe, "b.exe");
    EXPECT_EQ(view.Panel, "b.exe @ 120Hz");
}

TEST_F(WatcherTest, ConversionErrorEndsTheTickAndChangesNothingElse) {
    const Lines lines = {"a.exe@x75", "b.exe@120"};
    processes.Names = {"a.exe", "b.exe"};
    // The error leaves Tick at the first line, so b.exe below it is not reached in this tick
    // although its rate is good.
    EXPECT_EQ(TickError(lines), "'x75' is not a valid integer value");
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_TRUE(view.Events.empty());
    EXPECT_FALSE(watcher.ProfileActive);
    EXPECT_EQ(watcher.ActiveExe, "");

    // Once the line is mended, the tick applies it.
    watcher.Tick({"a.exe@75", "b.exe@120"});
    // Both programs run and no profile was active, so a single tick applies both lines in order,
    // 75 and then 120.
    EXPECT_EQ(display.ChangedRates(), (Rates{75, 120}));
}

// A rate that does not convert is reported once while its program runs; the ticks after the report pass over
// the line to the ones below it.
TEST_F(WatcherTest, BadRateIsReportedOnceAndLaterLinesStillApply) {
    // These cover plain text, a unit after the number, a trailing space, an empty rate and an
    // exponent. A space after the number is refused, while one before it is accepted, as the 0x78
    // test shows.
    for (const std::string rate : {"abc", "144Hz", "144 ", "", "1e2"}) {
        SCOPED_TRACE("rate '" + rate + "'");
        // These locals hide the fixture's members of the same names. The watcher remembers which
        // lines it has reported, so a shared one would carry that memory from one rate to the
        // next.
        FakeDisplayDevice display;
        FakeProcessTable processes;
        RecordingView view;
        Watcher watcher(display, processes, view);
        watcher.DefaultHz = 60;
        const Lines lines = {"a2br.exe@" + rate, "b.exe@120"};
        processes.Names = {"a2br.exe", "b.exe"};

        EXPECT_THROW(watcher.Tick(lines), AppError);
        EXPECT_TRUE(display.Changes.empty());
        for (int i = 0; i < 5; ++i) {
            EXPECT_NO_THROW(watcher.Tick(lines)) << "tick " << i;
        }
        // The first of the five quiet ticks passes over the bad line and applies b.exe; the other
        // four find it active, so 120 is recorded once.
        EXPECT_EQ(display.ChangedRates(), Rates{120});
        EXPECT_EQ(watcher.ActiveExe, "b.exe");

        // While b.exe is in force, a2br.exe ending and starting again is still noticed.
        processes.Names = {"b.exe"};
        watcher.Tick(lines);
        processes.Names = {"a2br.exe", "b.exe"};
        watcher.Tick(lines);
        processes.Names = {"a2br.exe"};
        watcher.Tick(lines);  // b.exe ends: back to 60
        // The tick before only returned to 60 and did not look at the bad line. This one does, and
        // it throws because the earlier absence of a2br.exe cleared its report.
        EXPECT_THROW(watcher.Tick(lines), AppError) << "a2br.exe started again";
        EXPECT_NO_THROW(watcher.Tick(lines));
        // Neither the second error nor the quiet tick after it touched the display.
        EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    }
}

TEST_F(WatcherTest, BadRateIsReportedAgainWhenItsProgramStartsAgainOrTheListChanges) {
    Lines lines = {"a.exe@x75", "b.exe@x90"};
    processes.Names = {"a.exe"};
    EXPECT_EQ(TickError(lines), "'x75' is not a valid integer value");
    EXPECT_NO_THROW(watcher.Tick(lines));

    // A second bad line whose program starts is reported on its own, once.
    processes.Names = {"a.exe", "b.exe"};
    // The x75 line was already reported, so the tick passes over it and reaches x90, which raises
    // its own error.
    EXPECT_EQ(TickError(lines), "'x90' is not a valid integer value");
    EXPECT_NO_THROW(watcher.Tick(lines));

    // a.exe ends and starts again: its line is reported again, b.exe's is not.
    processes.Names = {"b.exe"};
    // This tick is needed: the watcher has to see a.exe missing to forget its report. An end and a
    // restart between two ticks would look like one unbroken run.
    EXPECT_NO_THROW(watcher.Tick(lines));
    processes.Names = {"a.exe", "b.exe"};
    EXPECT_EQ(TickError(lines), "'x75' is not a valid integer value");
    EXPECT_NO_THROW(watcher.Tick(lines));

    // Any change of the list brings every report back.
    lines.push_back("c.exe@100");
    // A tick stops at the first bad line not yet reported, so two bad lines take two ticks. The
    // third tick passes over both, and c.exe is not running, so the display stays untouched.
    EXPECT_EQ(TickError(lines), "'x75' is not a valid integer value");
    EXPECT_EQ(TickError(lines), "'x90' is not a valid integer value");
    watcher.Tick(lines);
    EXPECT_TRUE(display.Changes.empty());

    // A line moved to another place is another line: the same text at a new place is reported.
    lines = {"b.exe@x90", "a.exe@x75"};
    EXPECT_EQ(TickError(lines), "'x90' is not a valid integer value");
}

TEST_F(WatcherTest, ConversionErrorKeepsWhatEarlierLinesDid) {
    processes.Names = {"a.exe", "b.exe", "c.exe"};
    // The lines are handled one by one with no undo: a.exe is applied, the empty rate of b.exe
    // throws, and c.exe is not reached. The watcher's state still agrees with the display, with
    // a.exe active at 100.
    EXPECT_EQ(TickError({"a.exe@100", "b.exe@", "c.exe@90"}), "'' is not a valid integer value");
    EXPECT_EQ(display.ChangedRates(), Rates{100});
    EXPECT_EQ(view.Events, (Lines{"log:Frequency was set to: 100Hz", "show:a.exe @ 100Hz"}));
    EXPECT_EQ(watcher.ActiveExe, "a.exe");
    EXPECT_TRUE(watcher.ProfileActive);
}

TEST_F(WatcherTest, BadRateOfAProgramNotRunningIsNeverConverted) {
    processes.Names = {"b.exe"};
    // The name is matched before the rate is converted, so a bad rate costs nothing until its
    // program runs. No running process matches the line with two @ signs either, and b.exe is
    // still applied.
    watcher.Tick({"a.exe@x75", "a@b@75", "b.exe@120"});
    EXPECT_EQ(display.ChangedRates(), Rates{120});
}

TEST_F(WatcherTest, LineWithoutAtNeverMatches) {
    // The empty process name and the path ending in a slash both leave an empty file name. The
    // lines \"\" and \"@60\" must not match them, and game.exe without an @ must not match
    // although it runs.
    processes.Names = {"game.exe", "", "/usr/bin/"};
    watcher.Tick({"game.exe", "", "@60"});
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_FALSE(watcher.ProfileActive);
}

TEST_F(WatcherTest, RemovingTheActiveProfileDoesNotEndIt) {
    processes.Names = {"game.exe", "other.exe"};
    watcher.Tick({"game.exe@120"});
    // The rest of the test is about losing an active profile, so it stops here if there is none.
    ASSERT_EQ(watcher.ActiveExe, "game.exe");

    // Whether a profile has ended is judged by the process table, not by the list. Neither an
    // empty list nor one that names another running program ends game.exe.
    watcher.Tick({});
    watcher.Tick({"other.exe@75"});
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(watcher.ActiveExe, "game.exe");

    processes.Names = {"other.exe"};
    // The watcher remembers the active name by itself, so it notices the end of a program that is
    // no longer listed. As with other ends, other.exe has to wait for a later tick.
    watcher.Tick({"other.exe@75"});
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    EXPECT_EQ(view.Log.back(), "Returning to default frequency: 60Hz");
    EXPECT_FALSE(watcher.ProfileActive);
}

TEST_F(WatcherTest, ProfileBecomesActiveWhateverTheChangeResult) {
    // Each result the display can give is paired with the log lines it must produce; NotUpdated
    // produces none.
    const struct {
        DisplayChangeResult result;
        Lines log;
    } cases[] = {
        {DisplayChangeResult::Successful, {"Frequency was set to: 120Hz"}},
        {DisplayChangeResult::Restart, {"PC has to be rebooted to take effect."}},
        {DisplayChangeResult::Failed, {"VGA driver failed to set 120Hz mode !"}},
        {DisplayChangeResult::BadMode, {"Frequency 120Hz not supported by monitor!"}},
        {DisplayChangeResult::NotUpdated, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("result " + std::to_string(static_cast<int>(c.result)));
        FakeDisplayDevice display;
        display.Result = c.result;
        FakeProcessTable processes;
        processes.Names = {"game.exe"};
        RecordingView view;
        Watcher watcher(display, processes, view);
        watcher.Tick({"game.exe@120"});
        EXPECT_EQ(view.Log, c.log);
        // A refused mode still leaves the profile active and shown in the panel. Only the log
        // tells the results apart.
        EXPECT_TRUE(watcher.ProfileActive);
        EXPECT_EQ(watcher.ActiveExe, "game.exe");
        EXPECT_EQ(view.Panel, "game.exe @ 120Hz");
    }
}

// The return to the default rate stays silent when it succeeds and writes the result's line when it does not,
// so that the log does not claim a return that left the display at the profile's rate.
TEST_F(WatcherTest, AFailedReturnToTheDefaultRateIsReported) {
    // The changes column shows how far the return got. A rate that is refused as unsupported does
    // not reach the display's ChangeMode, leaving just the 120. With custom modes, 999999 is
    // passed on although it is not in the list, giving 120, 999999, while 0 is still refused
    // beforehand.
    const struct {
        const char* what;
        int32_t defaultHz;
        bool customModes;
        DisplayChangeResult result;  // what the display answers to a change
        Rates changes;
        Lines returnLog;  // the lines after "Returning to default frequency: ..."
    } cases[] = {
        {"an offered default", 60, false, DisplayChangeResult::Successful, {120, 60}, {}},
        {"an offered default the driver refuses",
         60,
         false,
         DisplayChangeResult::Failed,
         {120, 60},
         {"VGA driver failed to set 60Hz mode !"}},
        {"an offered default that needs a restart",
         60,
         false,
         DisplayChangeResult::Restart,
         {120, 60},
         {"PC has to be rebooted to take effect."}},
        {"an offered default not stored", 60, false, DisplayChangeResult::NotUpdated, {120, 60}, {}},
        {"a default of 0 from a start that read no profiles",
         0,
         false,
         DisplayChangeResult::Successful,
         {120},
         {"Frequency 0Hz not supported by monitor!"}},
        {"a default of 0 on a display with custom modes",
         0,
         true,
         DisplayChangeResult::Successful,
         {120},
         {"Frequency 0Hz not supported by monitor!"}},
        {"a hand-edited default of -1",
         -1,
         false,
         DisplayChangeResult::Successful,
         {120},
         {"Frequency -1Hz not supported by monitor!"}},
        {"a hand-edited default of 999999",
         999999,
         false,
         DisplayChangeResult::Successful,
         {120},
         {"Frequency 999999Hz not supported by monitor!"}},
        {"999999 as a custom mode the compositor refuses",
         999999,
         true,
         DisplayChangeResult::Failed,
         {120, 999999},
         {"VGA driver failed to set 999999Hz mode !"}},
        {"999999 as a custom mode the compositor takes",
         999999,
         true,
         DisplayChangeResult::Successful,
         {120, 999999},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplayDevice display;
        // Only 60 and 120 are offered, so without custom modes a default such as 999999 counts as
        // unsupported.
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 120)};
        display.Primary.CustomModes = c.customModes;
        FakeProcessTable processes;
        processes.Names = {"game.exe"};
        RecordingView view;
        Watcher watcher(display, processes, view);
        watcher.DefaultHz = c.defaultHz;
        watcher.Tick({"game.exe@120"});
        // The profile has to be in force at 120 before the return can be tested; otherwise the
        // expectations below would describe nothing.
        ASSERT_EQ(view.Log, Lines{"Frequency was set to: 120Hz"});

        // Set only after the profile was applied, so the result under test concerns the return
        // alone.
        display.Result = c.result;
        processes.Names.clear();
        watcher.Tick({"game.exe@120"});
        Lines expected = {"Frequency was set to: 120Hz", "Process game.exe not running.",
                          "Returning to default frequency: " + std::to_string(c.defaultHz) + "Hz"};
        expected.insert(expected.end(), c.returnLog.begin(), c.returnLog.end());
        EXPECT_EQ(view.Log, expected);
        EXPECT_EQ(display.ChangedRates(), c.changes);
        EXPECT_FALSE(watcher.ProfileActive);
        // The panel is cleared even when the return fails, and that is the last event, after the
        // failure line.
        EXPECT_EQ(view.Events.back(), "none");
    }
}

// One snapshot means that all lines of a tick are judged against the same set of processes. A
// snapshot for each line would count four per tick here.
TEST_F(WatcherTest, TakesExactlyOneSnapshotPerTick) {
    const Lines lines = {"a.exe@100", "b.exe@120", "c.exe@90", "d.exe@85"};
    int ticks = 0;
    // Counts the tick and compares at once, so a wrong count shows up at the state change that
    // caused it and not only in the final total.
    auto tick = [&] {
        watcher.Tick(lines);
        ++ticks;
        EXPECT_EQ(processes.SnapshotCount, ticks);
    };
    tick();  // idle, nothing running
    processes.Names = {"b.exe", "d.exe"};
    tick();  // idle -> active, several lines matched
    tick();  // active, still running
    processes.Names = {};
    tick();  // active -> idle
    processes.Names = {"a.exe"};
    EXPECT_EQ(TickError({"a.exe@bad"}), "'bad' is not a valid integer value");
    // TickError calls Tick without the lambda, so the tick is counted by hand. A tick that throws
    // has taken its one snapshot too.
    ++ticks;
    EXPECT_EQ(processes.SnapshotCount, ticks);
}

// A return to the default rate that fails is tried again, at most once in ReturnRetryInterval, until it succeeds
// or a profile applies; the failure is logged once and the success that ends it once.
class FailedReturnTest : public WatcherTest {
protected:
    FailedReturnTest() {
        // With custom modes off, a rate must be in this list to be set. That lets a test make 60
        // unsupported by emptying the list.
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 100), ModeHz(1920, 1080, 144)};
        display.Primary.CustomModes = false;
        // The lambda reads the member at every call, so adding to now moves the watcher's clock
        // without any real waiting.
        watcher.Now = [this] { return now; };
    }

    // Puts game.exe@144 in force, then makes the display fail as `fail` says and ends game.exe.
    void FailTheReturn(const std::function<void()>& fail) {
        // The failure is set up between the two ticks: the profile must apply normally, and only
        // the return may fail. The ASSERT leaves this helper but not the test that called it.
        processes.Names = {"game.exe"};
        watcher.Tick(lines);
        ASSERT_EQ(display.ChangedRates(), Rates{144});
        fail();
        processes.Names.clear();
        watcher.Tick(lines);
    }

    // One tick a second for `seconds`; returns how often the display was asked for its outputs.
    int TickFor(int seconds) {
        // Queries for outputs are counted instead of mode changes, because a try can fail before
        // it reaches ChangeMode, as it does when the display gives no outputs.
        const int before = display.OutputsCalls;
        for (int i = 0; i < seconds; ++i) {
            // The clock moves before the tick, so the tenth tick after a failure runs exactly ten
            // seconds after it.
            now += std::chrono::seconds(1);
            watcher.Tick(lines);
        }
        return display.OutputsCalls - before;
    }

    Watcher::Clock::time_point now{std::chrono::hours(1)};
    const Lines lines = {"game.exe@144", "other.exe@100"};
};

TEST_F(FailedReturnTest, IsTriedAgainUntilTheDisplayAnswers) {
    // The changes column follows from where a try fails. When the driver refuses, every try
    // reaches ChangeMode: 144, then 60 for the failed return, six failed tries and the final
    // success, eight in all. In the other two cases the tries stop earlier, so only the success is
    // recorded as 60.
    const struct {
        const char* what;
        std::function<void(FakeDisplayDevice&)> fail;
        std::function<void(FakeDisplayDevice&)> heal;
        std::string failure;
        Rates changes;  // what reached the display's ChangeMode, from the profile on
    } cases[] = {
        {"the driver refuses the mode", [](FakeDisplayDevice& d) { d.Result = DisplayChangeResult::Failed; },
         [](FakeDisplayDevice& d) { d.Result = DisplayChangeResult::Successful; },
         "VGA driver failed to set 60Hz mode !", Rates{144, 60, 60, 60, 60, 60, 60, 60, 60}},
        {"the display does not answer (no outputs)", [](FakeDisplayDevice& d) { d.Reachable = false; },
         [](FakeDisplayDevice& d) { d.Reachable = true; }, "VGA driver failed to set 60Hz mode !", Rates{144, 60}},
        {"the output is off (its modes are gone)", [](FakeDisplayDevice& d) { d.Primary.Modes.clear(); },
         [](FakeDisplayDevice& d) {
             d.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
         },
         "Frequency 60Hz not supported by monitor!", Rates{144, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fakes are reset by assignment because the watcher is tied to these very objects. The
        // assignment also clears their recorded changes and counts.
        display = FakeDisplayDevice();
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 100), ModeHz(1920, 1080, 144)};
        display.Primary.CustomModes = false;
        view = RecordingView();
        // The watcher itself lives on through all cases, so a pending return left by a case that
        // failed must not add tries to the next one.
        watcher.ForgetPendingReturn();

        FailTheReturn([&] { c.fail(display); });
        EXPECT_EQ(view.Log.back(), c.failure);
        EXPECT_TRUE(watcher.ReturnPending());
        const size_t logged = view.Log.size();

        // A minute of ticks tries six times, never twice within the interval, and logs nothing more.
        EXPECT_EQ(TickFor(9), 0) << "a try within ten seconds of the last one";
        EXPECT_EQ(TickFor(1), 1);
        // With the try at second 10, the tries at 20, 30, 40, 50 and 60 make six in the minute.
        EXPECT_EQ(TickFor(50), 5);
        EXPECT_EQ(view.Log.size(), logged);
        EXPECT_EQ(view.Panel, "NONE");

        c.heal(display);
        // Recovery is not noticed at once. The last try was at second 60, so the next comes at
        // second 70 and is the one that succeeds.
        EXPECT_EQ(TickFor(10), 1);
        EXPECT_EQ(display.Primary.Current.RefreshMilliHz, 60000);
        EXPECT_EQ(view.Log.back(), "Frequency was set to: 60Hz");
        EXPECT_EQ(view.Log.size(), logged + 1);
        EXPECT_FALSE(watcher.ReturnPending());
        EXPECT_EQ(display.ChangedRates(), c.changes);

        // Once back, nothing more is tried.
        EXPECT_EQ(TickFor(30), 0);
    }
}

TEST_F(FailedReturnTest, EndsWhenAProfileApplies) {
    FailTheReturn([&] { display.Result = DisplayChangeResult::Failed; });
    // Three seconds lie inside the retry interval, so no second 60 is recorded before the profile
    // starts.
    TickFor(3);
    display.Result = DisplayChangeResult::Successful;
    processes.Names = {"other.exe"};
    // The interval holds back only the retries; a profile is applied at the next tick even while a
    // return is pending.
    TickFor(1);
    EXPECT_EQ(display.ChangedRates(), (Rates{144, 60, 100}));
    EXPECT_FALSE(watcher.ReturnPending());

    // The profile's own end returns to the default as usual; no old try comes after it.
    processes.Names.clear();
    // The first of these ticks returns to 60. A leftover retry would show up as a further 60
    // within the thirty seconds.
    TickFor(30);
    EXPECT_EQ(display.ChangedRates(), (Rates{144, 60, 100, 60}));
}

TEST_F(FailedReturnTest, ARestartResultIsNotTriedAgain) {
    // A restart result is logged like a failure but leaves nothing pending, since asking again
    // would not bring the restart about.
    FailTheReturn([&] { display.Result = DisplayChangeResult::Restart; });
    EXPECT_EQ(view.Log.back(), "PC has to be rebooted to take effect.");
    EXPECT_FALSE(watcher.ReturnPending());
    EXPECT_EQ(TickFor(30), 0);
}

}  // namespace

// --- the rate on battery

namespace {

// Stands for the three answers of the fake power source, whose type is an optional bool: false,
// true and no value.
enum class Power { Mains, Battery, Unknown };

// One tick of a battery scenario: the power source's answer, the battery rate, whether the profile's program
// runs, and what the tick must do (the rates it sets and the log lines it writes).
struct PowerStep {
    Power power;
    int32_t batteryHz;
    bool gameRuns;
    Rates changes;
    Lines log;
};

// A watcher with the default rate 144 Hz in force, over a power source the steps set.
struct BatteryBed {
    BatteryBed() {
        display.Primary.Current = ModeHz(1920, 1080, 144);
        watcher.DefaultHz = 144;
    }

    // Can be called repeatedly on the same bed: the recordings are cleared before each tick, but
    // the watcher's state is kept. The tests use this to change the display or the clock between
    // two runs.
    void Run(const std::vector<PowerStep>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const PowerStep& step = steps[i];
            SCOPED_TRACE("tick " + std::to_string(i + 1));
            power.Answer =
                step.power == Power::Unknown ? std::nullopt : std::optional<bool>(step.power == Power::Battery);
            // Assigned on every tick, so a step can change the battery rate or turn it off with 0
            // in the middle of a scenario.
            watcher.BatteryHz = step.batteryHz;
            processes.Names = step.gameRuns ? Lines{"/usr/games/game.exe"} : Lines{};
            // Cleared before the tick so that a step lists just its own effects. An empty list in
            // a step therefore demands that nothing happened.
            display.Changes.clear();
            view.Log.clear();
            watcher.Tick({"game.exe@120"});
            EXPECT_EQ(display.ChangedRates(), step.changes);
            EXPECT_EQ(view.Log, step.log);
        }
    }

    FakeDisplayDevice display;
    FakeProcessTable processes;
    RecordingView view;
    FakePowerSource power;
    Watcher watcher{display, processes, view, &power};
};

}  // namespace

// A step reads as power, battery rate, game running, rates set, lines logged. For instance, when
// the game ends on battery, {B, 60, false, {60}, ...} demands a return to 60 and not to the
// default 144.
TEST(BatteryRateTest, FollowsThePowerSourceWhileNoProfileIsInForce) {
    const Power M = Power::Mains, B = Power::Battery, U = Power::Unknown;
    const Lines game = {"Frequency was set to: 120Hz"};
    // The wording tells why a rate is set: \"setting\" on reaching battery power or a new battery
    // rate, \"On battery: returning\" after a profile, \"On mains power\" when mains is known to
    // be back. The plain default line covers the battery rate turned off, the source becoming
    // unknown and a profile that ends on mains. The unknown source is not logged again even after
    // a known answer in between.
    const struct {
        const char* what;
        std::vector<PowerStep> steps;
    } cases[] = {
        {"off: the display is never touched for the power source",
         {{B, 0, false, {}, {}},
          {M, 0, false, {}, {}},
          {B, 0, true, {120}, game},
          {B, 0, false, {144}, {"Process game.exe not running.", "Returning to default frequency: 144Hz"}}}},
        {"mains, battery, mains",
         {{M, 60, false, {}, {}},
          {B, 60, false, {60}, {"On battery: setting 60Hz"}},
          {B, 60, false, {}, {}},
          {M, 60, false, {144}, {"On mains power: returning to 144Hz"}},
          {M, 60, false, {}, {}}}},
        {"a profile wins and its end returns to the battery rate",
         {{B, 60, false, {60}, {"On battery: setting 60Hz"}},
          {B, 60, true, {120}, game},
          {M, 60, true, {}, {}},
          {B, 60, true, {}, {}},
          {B, 60, false, {60}, {"Process game.exe not running.", "On battery: returning to 60Hz"}},
          {B, 60, false, {}, {}},
          {M, 60, false, {144}, {"On mains power: returning to 144Hz"}}}},
        {"a profile started on battery and ended on mains returns to the default rate",
         {{B, 60, false, {60}, {"On battery: setting 60Hz"}},
          {B, 60, true, {120}, game},
          {M, 60, true, {}, {}},
          {M, 60, false, {144}, {"Process game.exe not running.", "Returning to default frequency: 144Hz"}},
          {M, 60, false, {}, {}}}},
        {"a new battery rate applies at once on battery; Off returns to the default rate",
         {{B, 60, false, {60}, {"On battery: setting 60Hz"}},
          {B, 75, false, {75}, {"On battery: setting 75Hz"}},
          {B, 0, false, {144}, {"Returning to default frequency: 144Hz"}},
          {B, 0, false, {}, {}}}},
        {"an unknown source counts as mains power and is logged once",
         {{U, 60, false, {}, {"Power source unknown (no UPower on the system bus): the battery rate is off"}},
          {U, 60, false, {}, {}},
          {B, 60, false, {60}, {"On battery: setting 60Hz"}},
          {U, 60, false, {144}, {"Returning to default frequency: 144Hz"}},
          {U, 60, false, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatteryBed bed;
        bed.Run(c.steps);
        // Selects the case in which the battery rate is 0 throughout. The case that turns it off
        // only at the end starts with 60 and is left out, since the source was asked there.
        if (c.steps.front().batteryHz == 0) {
            EXPECT_EQ(bed.power.Asked, 0) << "without a battery rate the power source is never asked";
        }
    }
}

// A rate picked by hand while on battery stays until the power source changes.
TEST(BatteryRateTest, ARatePickedByHandStaysUntilThePowerSourceChanges) {
    BatteryBed bed;
    bed.Run({{Power::Battery, 60, false, {60}, {"On battery: setting 60Hz"}}});
    // The next tick must leave 75 alone, so the watcher has to act on a change of its target rate.
    // Comparing the display with the target at each tick would undo the user's choice.
    bed.display.Primary.Current = ModeHz(1920, 1080, 75);  // the tray's quick switch
    bed.Run({{Power::Battery, 60, false, {}, {}},
             {Power::Mains, 60, false, {144}, {"On mains power: returning to 144Hz"}}});
}

// A failed return is tried again towards the rate of the power source at the time of the try.
TEST(BatteryRateTest, AFailedReturnIsRetriedTowardsTheCurrentSource) {
    BatteryBed bed;
    auto now = Watcher::Clock::now();
    // Captured by reference, so moving the local variable moves the clock the watcher reads.
    bed.watcher.Now = [&now] { return now; };
    // The game already runs at the first tick, so its 120 is set directly, without the battery
    // rate being set first.
    bed.Run({{Power::Battery, 60, true, {120}, {"Frequency was set to: 120Hz"}}});
    bed.display.Result = DisplayChangeResult::Failed;
    bed.Run(
        {{Power::Battery,
          60,
          false,
          {60},
          {"Process game.exe not running.", "On battery: returning to 60Hz", "VGA driver failed to set 60Hz mode !"}}});
    ASSERT_TRUE(bed.watcher.ReturnPending());
    bed.display.Result = DisplayChangeResult::Successful;
    // Exactly one interval is enough for the next try to be due.
    now += Watcher::ReturnRetryInterval;
    // A retry does not repeat the \"On battery\" line; it logs just the success.
    bed.Run({{Power::Battery, 60, false, {60}, {"Frequency was set to: 60Hz"}}});
    EXPECT_FALSE(bed.watcher.ReturnPending());

    // Failing again on the way to mains power, the next try aims at the default rate.
    bed.display.Result = DisplayChangeResult::Failed;
    // Here the return fails without a profile having ended: the change of power source alone
    // starts it and leaves it pending.
    bed.Run({{Power::Mains,
              60,
              false,
              {144},
              {"On mains power: returning to 144Hz", "VGA driver failed to set 144Hz mode !"}}});
    bed.display.Result = DisplayChangeResult::Successful;
    now += Watcher::ReturnRetryInterval;
    bed.Run({{Power::Mains, 60, false, {144}, {"Frequency was set to: 144Hz"}}});
}

// The program's end returns the display to the default rate from the battery rate too, once.
TEST(BatteryRateTest, TheEndForgetsTheBatteryRate) {
    BatteryBed bed;
    EXPECT_FALSE(bed.watcher.EndOwnRate()) << "nothing of the watcher's is in force";
    bed.Run({{Power::Battery, 60, false, {60}, {"On battery: setting 60Hz"}}});
    EXPECT_TRUE(bed.watcher.BatteryRateInForce());
    // The result tells whether there was a rate of the watcher's to end: false before the first
    // tick, true with the battery rate in force, and false again once that rate has been given up.
    EXPECT_TRUE(bed.watcher.EndOwnRate());
    EXPECT_FALSE(bed.watcher.EndOwnRate());
}
