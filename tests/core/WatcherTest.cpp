#include "core/Watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Error.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/RecordingView.h"

namespace {

using Lines = std::vector<std::string>;
using Rates = std::vector<int32_t>;

class WatcherTest : public ::testing::Test {
protected:
    WatcherTest() {
        display.Primary.Current = ModeHz(1920, 1080, 60);
        watcher.DefaultHz = 60;
    }

    // Runs a tick that must raise the conversion error and returns its message.
    std::string TickError(const Lines& lines) {
        try {
            watcher.Tick(lines);
        } catch (const AppError& e) {
            return e.what();
        }
        return "(no error)";
    }

    FakeDisplayDevice display;
    FakeProcessTable processes;
    RecordingView view;
    Watcher watcher{display, processes, view};
};

TEST_F(WatcherTest, EmptyListDoesNothing) {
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
    processes.Names = {"/usr/bin/bash", "C:\\Games\\GAME.EXE"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(view.Events, (Lines{"log:Frequency was set to: 120Hz", "show:game.exe @ 120Hz"}));
    EXPECT_TRUE(watcher.ProfileActive);
    EXPECT_EQ(watcher.ActiveExe, "game.exe");
    EXPECT_EQ(view.Panel, "game.exe @ 120Hz");

    // While it runs, nothing more happens.
    watcher.Tick(lines);
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(view.Events.size(), 2u);

    // A successful return to the default rate is not reported.
    processes.Names = {"/usr/bin/bash"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    EXPECT_EQ(view.Events,
              (Lines{"log:Frequency was set to: 120Hz", "show:game.exe @ 120Hz", "log:Process game.exe not running.",
                     "log:Returning to default frequency: 60Hz", "none"}));
    EXPECT_FALSE(watcher.ProfileActive);
    EXPECT_EQ(watcher.ActiveExe, "");
    EXPECT_EQ(view.Panel, "NONE");
    EXPECT_EQ(view.Hint, "game.exe @ 120Hz");  // the hint still names the profile that ended

    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    EXPECT_EQ(view.Events.size(), 5u);
}

TEST_F(WatcherTest, RatesAndNamesAreShownAsWritten) {
    watcher.DefaultHz = 75;
    const Lines lines = {"C:\\Games\\Game.exe@ 0x78"};
    processes.Names = {"c:\\games\\GAME.EXE"};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(view.Log, Lines{"Frequency was set to:  0x78Hz"});
    EXPECT_EQ(view.Panel, "C:\\Games\\Game.exe @  0x78Hz");

    processes.Names = {};
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 75}));
    EXPECT_EQ(view.Log, (Lines{"Frequency was set to:  0x78Hz", "Process C:\\Games\\Game.exe not running.",
                               "Returning to default frequency: 75Hz"}));
}

TEST_F(WatcherTest, SeveralRunningProgramsAreAppliedInListOrder) {
    const Lines lines = {"a.exe@100", "idle.exe@50", "b.exe@120"};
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
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 120, 60}));
    EXPECT_FALSE(watcher.ProfileActive);
    watcher.Tick(lines);
    EXPECT_EQ(display.ChangedRates(), (Rates{100, 120, 60, 100}));
    EXPECT_EQ(watcher.ActiveExe, "a.exe");
}

TEST_F(WatcherTest, DuplicateLinesAreEachApplied) {
    processes.Names = {"game.exe"};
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
    for (int i = 0; i < 3; ++i) {
        watcher.Tick(lines);
    }
    EXPECT_EQ(display.ChangedRates(), Rates{100});
    EXPECT_EQ(watcher.ActiveExe, "a.exe");

    processes.Names = {"b.exe"};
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
    EXPECT_EQ(TickError(lines), "'x75' is not a valid integer value");
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_TRUE(view.Events.empty());
    EXPECT_FALSE(watcher.ProfileActive);
    EXPECT_EQ(watcher.ActiveExe, "");

    // The next tick tries again and fails the same way.
    EXPECT_EQ(TickError(lines), "'x75' is not a valid integer value");
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_TRUE(view.Events.empty());

    // Once the line is mended, the tick applies it.
    watcher.Tick({"a.exe@75", "b.exe@120"});
    EXPECT_EQ(display.ChangedRates(), (Rates{75, 120}));
}

TEST_F(WatcherTest, ConversionErrorKeepsWhatEarlierLinesDid) {
    processes.Names = {"a.exe", "b.exe", "c.exe"};
    EXPECT_EQ(TickError({"a.exe@100", "b.exe@", "c.exe@90"}), "'' is not a valid integer value");
    EXPECT_EQ(display.ChangedRates(), Rates{100});
    EXPECT_EQ(view.Events, (Lines{"log:Frequency was set to: 100Hz", "show:a.exe @ 100Hz"}));
    EXPECT_EQ(watcher.ActiveExe, "a.exe");
    EXPECT_TRUE(watcher.ProfileActive);
}

TEST_F(WatcherTest, BadRateOfAProgramNotRunningIsNeverConverted) {
    processes.Names = {"b.exe"};
    watcher.Tick({"a.exe@x75", "a@b@75", "b.exe@120"});
    EXPECT_EQ(display.ChangedRates(), Rates{120});
}

TEST_F(WatcherTest, LineWithoutAtNeverMatches) {
    processes.Names = {"game.exe", "", "/usr/bin/"};
    watcher.Tick({"game.exe", "", "@60"});
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_FALSE(watcher.ProfileActive);
}

TEST_F(WatcherTest, RemovingTheActiveProfileDoesNotEndIt) {
    processes.Names = {"game.exe", "other.exe"};
    watcher.Tick({"game.exe@120"});
    ASSERT_EQ(watcher.ActiveExe, "game.exe");

    watcher.Tick({});
    watcher.Tick({"other.exe@75"});
    EXPECT_EQ(display.ChangedRates(), Rates{120});
    EXPECT_EQ(watcher.ActiveExe, "game.exe");

    processes.Names = {"other.exe"};
    watcher.Tick({"other.exe@75"});
    EXPECT_EQ(display.ChangedRates(), (Rates{120, 60}));
    EXPECT_EQ(view.Log.back(), "Returning to default frequency: 60Hz");
    EXPECT_FALSE(watcher.ProfileActive);
}

TEST_F(WatcherTest, ProfileBecomesActiveWhateverTheChangeResult) {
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
        EXPECT_TRUE(watcher.ProfileActive);
        EXPECT_EQ(watcher.ActiveExe, "game.exe");
        EXPECT_EQ(view.Panel, "game.exe @ 120Hz");
    }
}

// The return to the default rate stays silent when it succeeds and writes the result's line when it does not,
// so that the log does not claim a return that left the display at the profile's rate.
TEST_F(WatcherTest, AFailedReturnToTheDefaultRateIsReported) {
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
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 120)};
        display.Primary.CustomModes = c.customModes;
        FakeProcessTable processes;
        processes.Names = {"game.exe"};
        RecordingView view;
        Watcher watcher(display, processes, view);
        watcher.DefaultHz = c.defaultHz;
        watcher.Tick({"game.exe@120"});
        ASSERT_EQ(view.Log, Lines{"Frequency was set to: 120Hz"});

        display.Result = c.result;
        processes.Names.clear();
        watcher.Tick({"game.exe@120"});
        Lines expected = {"Frequency was set to: 120Hz", "Process game.exe not running.",
                          "Returning to default frequency: " + std::to_string(c.defaultHz) + "Hz"};
        expected.insert(expected.end(), c.returnLog.begin(), c.returnLog.end());
        EXPECT_EQ(view.Log, expected);
        EXPECT_EQ(display.ChangedRates(), c.changes);
        EXPECT_FALSE(watcher.ProfileActive);
        EXPECT_EQ(view.Events.back(), "none");
    }
}

TEST_F(WatcherTest, TakesExactlyOneSnapshotPerTick) {
    const Lines lines = {"a.exe@100", "b.exe@120", "c.exe@90", "d.exe@85"};
    int ticks = 0;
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
    ++ticks;
    EXPECT_EQ(processes.SnapshotCount, ticks);
}

}  // namespace
