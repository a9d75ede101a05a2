// The program's flows against a recording front end, a fake display and a fake process table. The shell reads
// and writes profiles.prof and setup.cfg beside this test's executable, as the program does.
#include "app/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/StatusText.h"
#include "app/UpdateCheck.h"
#include "app/Version.h"
#include "core/AutostartEntry.h"
#include "core/DisplayModes.h"
#include "core/EventLog.h"
#include "core/Profiles.h"
#include "core/StartWithDesktop.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeFiles.h"
#include "tests/support/FakePowerSource.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/RecordingFrontEnd.h"
#include "tests/support/RecordingProcessEndWatch.h"
#include "tests/support/RecordingTransport.h"
#include "tests/support/TempDir.h"
#ifndef _WIN32
#include "tests/support/Unprivileged.h"
#endif

namespace fs = std::filesystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

namespace {

using Strings = std::vector<std::string>;

const std::string kCaption = std::string("Vantrel (") + AppVersionText + ")";

// The shell's files live in a temporary folder of this test's own.
FakeFiles& TestFiles() {
    static FakeFiles files;
    return files;
}
std::string TestSettingsPath() {
    return TestFiles().Directory() + "setup.cfg";
}
std::string TestProfilePath() {
    return TestFiles().Directory() + "profiles.prof";
}
const char kQuietSettings[] = "[settings]\r\nonline_check=0\r\ntray=0\r\ndefaultHZ=60\r\n";

// The host names end in .invalid, a domain reserved never to resolve, so a request that got out by
// mistake would reach nobody. The bars in the last text are the line separators of the About box.
ShellSettings TestSettings() {
    return ShellSettings{"http://updates.vantrel.invalid/info/ver.php?id=14", "http://www.vantrel.invalid/download",
                         "(c) The makers|Freeware|http://www.vantrel.invalid"};
}

// Gives the display `rates` at 1920x1080 (and 75 Hz only at 1280x1024), with `currentHz` in force.
void SetRates(FakeDisplayDevice& display, const std::vector<int32_t>& rates, int32_t currentHz) {
    // Replaces the modes instead of adding to them, so a test can call this again to change what
    // the display offers.
    display.Primary.Modes.clear();
    for (const int32_t rate : rates) {
        display.Primary.Modes.push_back(ModeHz(1920, 1080, rate));
    }
    // This mode has another resolution than the one in force, so its 75 Hz must stay out of the
    // rate lists. With rates {60, 144}, for example, start-up is expected to log 144 and 60 but
    // not 75.
    display.Primary.Modes.push_back(ModeHz(1280, 1024, 75));
    display.Primary.Current = ModeHz(1920, 1080, currentHz);
}

// Tells a missing file (nullopt) from an empty one, so a table row can expect that nothing was
// written at all.
std::optional<std::string> FileBytes(const std::string& path) {
    if (!fs::exists(path)) {
        return std::nullopt;
    }
    return ReadFileBytes(path);
}

class ShellTest : public ::testing::Test {
protected:
    // Each test starts with no profile file and quiet settings: no version check, no hiding, default 60 Hz.
    void SetUp() override {
        RemoveFiles();
        WriteFileBytes(TestSettingsPath(), kQuietSettings);
        SetRates(display, {60, 75, 144}, 60);
        // The watch and the transport note what they are asked beside the front end's events, in order.
        ends.Events = &ui.Events;
        transport.Events = &ui.Events;
    }
    void TearDown() override { RemoveFiles(); }

    static void RemoveFiles() {
        fs::remove_all(TestProfilePath());
        fs::remove_all(TestSettingsPath());
    }

    // Builds the shell and runs the start-up sequence; the events and log lines it caused are kept in
    // StartEvents and cleared from the front end.
    void Start(ShellSettings settings = TestSettings()) {
        shell = std::make_unique<Shell>(ui, Platform{display, processes, &power, files, autostart, &ends, &transport},
                                        std::move(settings));
        shell->Start();
        StartEvents = ui.Events;
        ui.Events.clear();
        ui.Log.clear();
    }

    FakeDisplayDevice display;
    FakeProcessTable processes;
    FakePowerSource power;
    FakeFiles& files = TestFiles();
    FakeAutostart autostart;
    RecordingFrontEnd ui;
    RecordingProcessEndWatch ends;
    RecordingTransport transport;
    std::unique_ptr<Shell> shell;
    Strings StartEvents;

    // The log lines of the start-up sequence, each as "log:<message>".
    Strings StartEventsLog() const {
        Strings lines;
        for (const std::string& event : StartEvents) {
            if (event.rfind("log:", 0) == 0) {
                lines.push_back(event);
            }
        }
        return lines;
    }

    // Puts the profile `exe`@`hz` in force as its program's start would, and forgets the display's changes.
    void InForce(const std::string& exe, int32_t hz) {
        shell->rate().ProfileStarted(
            ProfileStart{exe + "@" + std::to_string(hz), exe, std::to_string(hz), WholeRate(hz)});
        display.Changes.clear();
        ui.Log.clear();
        ui.Events.clear();
    }
};

// --- start-up sequence

TEST_F(ShellTest, StartUpLogsTheRatesAndTheFirstRunDefault) {
    fs::remove(TestSettingsPath());
    WriteFileBytes(TestProfilePath(), "a.exe@100\r\nb.exe@120\r\n");
    SetRates(display, {60, 144}, 60);
    Start();

    EXPECT_EQ(StartEvents,
              Strings({"caption:" + kCaption, "hint:" + kCaption, "lines:a.exe@100|b.exe@120",
                       "log:Detecting available modes ...", "process-messages", "log:Available mode: 144Hz",
                       "log:Available mode: 60Hz", "log:(1st run) - Setting default frequency to: 60Hz"}));
    EXPECT_EQ(shell->AppVersion, AppVersionText);
    EXPECT_EQ(shell->rate().DefaultRate(), 60000);
    EXPECT_NE(ReadFileBytes(TestSettingsPath()).find("defaultHZ=60"), std::string::npos);
    EXPECT_EQ(ui.Lines, Strings({"a.exe@100", "b.exe@120"}));
    EXPECT_TRUE(ui.Reports.empty());
}

TEST_F(ShellTest, StartUpReadsTheBatteryRate) {
    const struct {
        const char* what;
        const char* line;
        int32_t batteryHz;
        std::string log = {};  // the start-up's last line, when it says something
    } cases[] = {
        {"missing: off", "", 0},
        {"a rate", "batteryHZ=75\r\n", 75},
        {"hexadecimal", "batteryHZ=0x3C\r\n", 60},
        {"zero: off", "batteryHZ=0\r\n", 0},
        {"empty: off", "batteryHZ=\r\n", 0},
        {"not a number: off, and said once", "batteryHZ=sixty\r\n", 0,
         "batteryHZ=sixty in setup.cfg is not a rate: the battery rate is off"},
        {"negative: off, and said once", "batteryHZ=-144\r\n", 0,
         "batteryHZ=-144 in setup.cfg is not a rate: the battery rate is off"},
        {"out of range: off, and said once", "batteryHZ=99999999999\r\n", 0,
         "batteryHZ=99999999999 in setup.cfg is not a rate: the battery rate is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + c.line);
        Start();
        EXPECT_EQ(shell->rate().BatteryRate(), WholeRate(c.batteryHz));
        if (c.log.empty()) {
            EXPECT_EQ(StartEvents.size(), 7u) << "the start-up sequence logs nothing more";
        } else {
            EXPECT_EQ(StartEvents.size(), 8u);
            EXPECT_EQ(StartEvents.back(), "log:" + c.log);
        }
        shell->Tick();
        shell->Tick();
        if (!c.log.empty()) {
            EXPECT_EQ(std::count(ui.Log.begin(), ui.Log.end(), c.log), 0) << "said once, at start";
        }
    }
}

TEST_F(ShellTest, StartUpWithoutAProfileFileLeavesTheListAlone) {
    Start();
    EXPECT_EQ(StartEvents, Strings({"caption:" + kCaption, "hint:" + kCaption, "log:Detecting available modes ...",
                                    "process-messages", "log:Available mode: 144Hz", "log:Available mode: 60Hz",
                                    "log:Available mode: 75Hz"}));
    EXPECT_EQ(shell->rate().DefaultRate(), 60000);
    EXPECT_FALSE(fs::exists(TestProfilePath()));
}

// A first run that cannot store the default rate (setup.cfg is a folder) leaves no default known: the returns
// go to the rate the display had before the profile, never to 0 Hz.
TEST_F(ShellTest, WithNoDefaultStoredTheReturnGoesToTheRateBefore) {
    fs::remove(TestSettingsPath());
    fs::create_directories(TestSettingsPath());
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\n");
    Start();
    ASSERT_EQ(ui.Reports.size(), 1u);
    ASSERT_EQ(shell->rate().DefaultRate(), 0);

    processes.Names = {"game.exe"};
    shell->Tick();
    processes.Names.clear();
    shell->Tick();
    EXPECT_EQ(display.ChangedRates(), (std::vector<int32_t>{144, 60}));
    EXPECT_EQ(ui.Log, Strings({"Frequency was set to: 144Hz", "Process game.exe not running.",
                               "Returning to default frequency: 60Hz"}));

    processes.Names = {"game.exe"};
    shell->Tick();
    display.Changes.clear();
    shell->Exit();
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{60});
    fs::remove_all(TestSettingsPath());
}

// A display name longer than any output's is refused with one log line (the primary is used, the key stays in the
// file as it is), and nothing from outside makes a log line long.
TEST_F(ShellTest, ALongDisplayNameIsRefusedInOneShortLine) {
    const std::string name(1 << 20, 'D');
    const std::string settings = std::string(kQuietSettings) + "display=" + name + "\r\n";
    WriteFileBytes(TestSettingsPath(), settings);
    Start();
    EXPECT_TRUE(ui.Reports.empty());
    const Strings logged = StartEventsLog();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "log:The display name in setup.cfg is longer than any output's name (" +
                             std::to_string(name.size()) + " bytes): using the primary display");
    EXPECT_EQ(shell->rate().ChosenOutput(), "");
    EXPECT_EQ(ReadFileBytes(TestSettingsPath()), settings) << "the key is left as it is";
    for (const std::string& line : logged) {
        EXPECT_LE(line.size() - std::string("log:").size(), MaxLogLineLength + std::string("...").size());
    }
}

// The tray hint and the profile panel say why the battery rate is in force.
TEST_F(ShellTest, TheBatteryRateIsShownAsSuch) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "batteryHZ=75\r\n");
    power.Answer = true;
    Start();
    shell->Tick();
    EXPECT_EQ(ui.Panel, "On battery: 75Hz");
    EXPECT_EQ(ui.Hint, kCaption + "\r\nOn battery: 75Hz");
    power.Answer = false;
    shell->Tick();
    EXPECT_EQ(ui.Panel, "NONE");
    EXPECT_EQ(ui.Hint, kCaption);
}

TEST_F(ShellTest, StartUpStopsAtAnUnreadableProfileFile) {
    fs::remove(TestSettingsPath());
    // A directory in the file's place cannot be read, even by root.
    fs::create_directories(TestProfilePath());
    Start();

    ASSERT_EQ(StartEvents.size(), 3u);
    EXPECT_EQ(StartEvents[0], "caption:" + kCaption);
    EXPECT_EQ(StartEvents[1], "hint:" + kCaption);
    ASSERT_EQ(ui.Reports.size(), 1u);
    EXPECT_EQ(ui.Reports[0].rfind("Cannot open file \"" + TestProfilePath() + "\".", 0), 0u) << ui.Reports[0];
    EXPECT_TRUE(ui.Log.empty());
    EXPECT_EQ(shell->rate().DefaultRate(), 0);
    EXPECT_FALSE(fs::exists(TestSettingsPath()));

    // The program goes on: the settings are open and the watcher ticks.
    EXPECT_NE(shell->SettingsFile, nullptr);
    const int snapshots = processes.SnapshotCount;
    shell->Tick();
    EXPECT_EQ(processes.SnapshotCount, snapshots + 1);
    EXPECT_EQ(ui.Reports.size(), 1u);
}

// --- the delayed start step

TEST_F(ShellTest, DelayedStartStep) {
    const struct {
        const char* name;
        const char* settings;
        Strings events;
    } cases[] = {
        {"tray hides, no check", "online_check=0\r\ntray=1\r\n", {"stop-timer2", "hide"}},
        {"tray 0 keeps the window", "online_check=0\r\ntray=0\r\n", {"stop-timer2"}},
        {"a check without hiding",
         "online_check=1\r\ntray=0\r\n",
         {"request:" + TestSettings().UpdateUrl, "stop-timer2"}},
        {"missing keys hide and check", "", {"request:" + TestSettings().UpdateUrl, "stop-timer2", "hide"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(TestSettingsPath(), std::string("[settings]\r\ndefaultHZ=60\r\n") + c.settings);
        ui = RecordingFrontEnd();
        transport = RecordingTransport();
        transport.Events = &ui.Events;
        Start();
        shell->DelayedStart();
        EXPECT_EQ(ui.Events, c.events);
    }
    // The request goes out with the version request's own headers and bounds.
    EXPECT_EQ(transport.Headers.Agent, VersionRequestAgent);
    EXPECT_EQ(transport.Headers.Accept, VersionRequestAccept);
    EXPECT_EQ(transport.Limits.headBytes, VersionHeadLimit);
    EXPECT_EQ(transport.Limits.bodyBytes, VersionBodyLimit);
    EXPECT_EQ(transport.Limits.totalMs, VersionRequestTimeoutMs);
}

// --- the tick

TEST_F(ShellTest, WatcherShowsAndClearsTheProfile) {
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\n");
    SetRates(display, {60, 144}, 60);
    Start();
    processes.Names = {"/usr/games/game.exe"};

    shell->Tick();
    EXPECT_EQ(ui.Panel, "game.exe @ 144Hz");
    EXPECT_EQ(ui.Hint, kCaption + "\r\nCurrent profile: game.exe @ 144Hz");

    processes.Names.clear();
    shell->Tick();
    EXPECT_EQ(ui.Panel, "NONE");
    EXPECT_EQ(ui.Hint, kCaption) << "the default rate needs no reason";
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144, 60}));
    EXPECT_EQ(ui.Log, Strings({"Frequency was set to: 144Hz", "Process game.exe not running.",
                               "Returning to default frequency: 60Hz"}));
}

// However many listed programs one look finds, and when the next one runs at the end of the one in force, the
// display changes once, to the rate of the line that wins (the later one).
TEST_F(ShellTest, OneChangeOfTheDisplayPerChangeOfProfile) {
    WriteFileBytes(TestProfilePath(), "a.exe@100\r\nb.exe@120\r\nc.exe@144\r\n");
    SetRates(display, {60, 100, 120, 144}, 60);
    Start();
    const struct {
        const char* what;
        Strings running;
        std::vector<int32_t> rates;  // the changes the tick makes
        Strings log;
        std::string panel;
    } ticks[] = {
        {"two at once: the later line's rate only, and which were found",
         {"a.exe", "b.exe"},
         {120},
         {"Processes found: a.exe, b.exe: using b.exe@120", "Frequency was set to: 120Hz"},
         "b.exe @ 120Hz"},
        {"the one in force ends while another runs: straight to its rate",
         {"a.exe"},
         {100},
         {"Process b.exe not running.", "Frequency was set to: 100Hz"},
         "a.exe @ 100Hz"},
        {"a later line starting under it changes nothing", {"a.exe", "c.exe"}, {}, {}, "a.exe @ 100Hz"},
        {"the end with nothing else running returns",
         {},
         {60},
         {"Process a.exe not running.", "Returning to default frequency: 60Hz"},
         "NONE"},
    };
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.what);
        processes.Names = tick.running;
        display.Changes.clear();
        ui.Log.clear();
        shell->Tick();
        EXPECT_EQ(display.ChangedRates(), tick.rates);
        EXPECT_EQ(ui.Log, tick.log);
        EXPECT_EQ(ui.Panel, tick.panel);
    }
}

// The display's news comes on its descriptor, which the front end is told to watch; a display that changes
// under a running profile gets the profile's rate back.
TEST_F(ShellTest, TheDisplaysNewsPutsTheRateBack) {
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\n");
    SetRates(display, {60, 144}, 60);
    Start();
    processes.Names = {"game.exe"};
    shell->Tick();
    ASSERT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 144);

    ui.Log.clear();
    display.Primary.Current = ModeHz(1920, 1080, 60);  // the monitor woke up at its preferred mode
    display.Changes.clear();
    shell->Resumed();
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144}));
    EXPECT_EQ(ui.Log, Strings({"Display FAKE-1 came back at 60Hz: setting 144Hz"}));

    // Another tool's change is the user's: kept until the profile's end, which still returns.
    ui.Log.clear();
    display.Primary.Current = ModeHz(1920, 1080, 60);
    display.Changes.clear();
    shell->DisplayChanged(true);
    EXPECT_TRUE(display.Changes.empty());
    EXPECT_EQ(ui.Log, Strings({"Display FAKE-1 was set to 60Hz by another program: keeping it"}));
    EXPECT_EQ(ui.Panel, "game.exe @ 60Hz");
    processes.Names.clear();
    shell->Tick();
    EXPECT_EQ(ui.Panel, "NONE");
}

// The process-end watch watches the processes of the profile in force; when they have ended, the same tick runs
// at once.
TEST_F(ShellTest, TheEndOfTheProfilesProcessesRunsTheTickAtOnce) {
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\n");
    SetRates(display, {60, 144}, 60);
    Start();
    auto watches = [this] {
        Strings events;
        for (const std::string& event : ui.Events) {
            if (event.rfind("watch:", 0) == 0) {
                events.push_back(event);
            }
        }
        return events;
    };

    shell->Tick();  // nothing runs: nothing to watch, and nothing asked
    EXPECT_TRUE(watches().empty());

    processes.Processes = {{40, "/usr/games/game.exe"}, {41, "Z:\\game.exe"}, {41, "/usr/bin/wine64"}, {50, "bash"}};
    shell->Tick();
    shell->Tick();  // the same processes: asked once
    EXPECT_EQ(watches(), Strings({"watch:40,41"}));

    // A second instance of the program starts: the watch follows.
    processes.Processes.push_back({60, "game.exe"});
    shell->Tick();
    EXPECT_EQ(watches(), Strings({"watch:40,41", "watch:40,41,60"}));

    // The watched processes end, but another game.exe has started meanwhile: the profile stays, watched anew.
    processes.Processes = {{50, "bash"}, {70, "game.exe"}};
    shell->ProcessesEnded();
    EXPECT_EQ(ui.Panel, "game.exe @ 144Hz");
    EXPECT_EQ(watches().back(), "watch:70");

    // It ends as well: the return comes from the end itself, as a tick would make it, and the watch ends.
    processes.Processes = {{50, "bash"}};
    const size_t asked = watches().size();
    const int updates = processes.SnapshotCount;
    shell->ProcessesEnded();
    EXPECT_EQ(processes.SnapshotCount, updates + 1);
    EXPECT_EQ(ui.Panel, "NONE");
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144, 60}));
    EXPECT_EQ(ui.Log, Strings({"Frequency was set to: 144Hz", "Process game.exe not running.",
                               "Returning to default frequency: 60Hz"}));
    EXPECT_EQ(watches().size(), asked) << "a watch that has told the end holds nothing more";

    // While no profile is in force the watch is not asked again; a profile applied later is watched.
    shell->Tick();
    EXPECT_EQ(watches().size(), asked);
    processes.Processes = {{80, "game.exe"}};
    shell->Tick();
    EXPECT_EQ(watches().back(), "watch:80");
}

// A new window's process is looked at alone, at once: its profile applies without a whole update, and the
// next tick goes on from it. While a profile is in force a new process changes nothing, as at a tick.
TEST_F(ShellTest, ANewWindowsProcessAloneStartsItsProfile) {
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\ntool.exe@120\r\n");
    SetRates(display, {60, 120, 144}, 60);
    Start();
    processes.Processes = {{50, "bash"}};
    shell->Tick();
    const int updates = processes.SnapshotCount;

    processes.Processes = {{50, "bash"}, {40, "/usr/games/game.exe"}, {45, "tool.exe"}};
    shell->LookAt({40});
    EXPECT_EQ(processes.SnapshotCount, updates) << "no whole update";
    EXPECT_EQ(processes.LookCount, 1);
    EXPECT_EQ(ui.Panel, "game.exe @ 144Hz");
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144}));

    // The other new process is seen by the next tick; the profile in force stays.
    shell->LookAt({45});
    shell->Tick();
    EXPECT_EQ(ui.Panel, "game.exe @ 144Hz");
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144}));

    // Its end goes to the next listed program that runs.
    processes.Processes = {{50, "bash"}, {45, "tool.exe"}};
    shell->Tick();
    EXPECT_EQ(ui.Panel, "tool.exe @ 120Hz");
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144, 120}));
}

// Between the session's end and the window's close the timer may still fire: the display, returned at the
// session's end, stays at the default rate although the profile's program still runs.
TEST_F(ShellTest, NoTickAppliesAProfileOnceTheSessionEnds) {
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\n");
    SetRates(display, {60, 144}, 60);
    Start();
    processes.Names = {"/usr/games/game.exe"};
    shell->Tick();
    ASSERT_EQ(display.ChangedRates(), std::vector<int32_t>({144}));
    display.Primary.Current = ModeHz(1920, 1080, 144);

    shell->SessionEnd(true);
    display.Primary.Current = ModeHz(1920, 1080, 60);
    shell->Tick();
    shell->Tick();
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({144, 60}));
}

// While the report of a rate that does not convert is on screen, the ticks go on: other lines apply and returns
// happen; a second bad line's report waits for the first to close.
TEST_F(ShellTest, TicksGoOnWhileARateReportIsOpen) {
    WriteFileBytes(TestProfilePath(), "a.exe@x75\r\nb.exe@120\r\nc.exe@x90\r\n");
    Start();
    processes.Names = {"a.exe"};

    int reportsWhileOpen = -1;
    ui.WhileReportOpen = [&] {
        ui.WhileReportOpen = nullptr;
        processes.Names = {"a.exe", "b.exe"};
        shell->Tick();
        EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{120}) << "b.exe applies under the report";
        processes.Names = {"a.exe"};
        shell->Tick();
        EXPECT_EQ(display.ChangedRates(), (std::vector<int32_t>{120, 60})) << "its end returns under the report";
        processes.Names = {"a.exe", "c.exe"};
        shell->Tick();
        reportsWhileOpen = int(ui.Reports.size());
    };
    shell->Tick();
    EXPECT_EQ(reportsWhileOpen, 1) << "no report is stacked on the open one";
    EXPECT_EQ(ui.Reports, Strings({"'x75' is not a valid integer value.", "'x90' is not a valid integer value."}));

    // Each is given once while its program runs.
    shell->Tick();
    shell->Tick();
    EXPECT_EQ(ui.Reports.size(), 2u);
}

// --- Add

TEST_F(ShellTest, AddRunsTheInputBoxAndTheFrequencyDialog) {
    const std::string listIndexError = "List index out of bounds (-1)";
    const struct {
        const char* name;
        std::optional<std::string> existing = std::nullopt;  // profiles.prof before
        std::optional<std::string> exeAnswer;                // nullopt: Cancel
        bool asksRate;
        std::optional<int> rateAnswer;  // index into 144, 60, 75; nullopt: Cancel
        Strings lines = {};
        std::optional<std::string> file = std::nullopt;  // profiles.prof after
        Strings reports = {};
        int32_t selectedFrequency;
    } cases[] = {
        {.name = "Cancel in the input box gives notepad.exe",
         .exeAnswer = std::nullopt,
         .asksRate = true,
         .rateAnswer = 2,
         .lines = {"notepad.exe@75"},
         .file = "notepad.exe@75\r\n",
         .selectedFrequency = 75},
        {.name = "the typed name is appended verbatim after the existing lines",
         .existing = "a.exe@100\r\n",
         .exeAnswer = " My Game.exe",
         .asksRate = true,
         .rateAnswer = 0,
         .lines = {"a.exe@100", " My Game.exe@144"},
         .file = "a.exe@100\r\n My Game.exe@144\r\n",
         .selectedFrequency = 144},
        {.name = "an empty answer shows no frequency dialog",
         .exeAnswer = "",
         .asksRate = false,
         .rateAnswer = std::nullopt,
         .selectedFrequency = 0},
        {.name = "Cancel in the frequency dialog writes nothing",
         .exeAnswer = "game.exe",
         .asksRate = true,
         .rateAnswer = std::nullopt,
         .selectedFrequency = 0},
        {.name = "OK with no rate chosen is the list's index error",
         .exeAnswer = "game.exe",
         .asksRate = true,
         .rateAnswer = -1,
         .reports = {listIndexError},
         .selectedFrequency = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(TestProfilePath());
        if (c.existing) {
            WriteFileBytes(TestProfilePath(), *c.existing);
        }
        ui = RecordingFrontEnd();
        Start();
        shell->SelectedFrequency = 123;
        ui.InputAnswers = {c.exeAnswer};
        ui.FrequencyAnswers = {c.rateAnswer};

        shell->AddProfile();

        EXPECT_EQ(ui.EventsStartingWith("input:"), Strings({"input:Executable to watch|exe:|notepad.exe"}));
        // The dialog offers the rate list with the default rate, 60, chosen.
        EXPECT_EQ(ui.EventsStartingWith("frequency:"), c.asksRate ? Strings({"frequency:144,60,75|1"}) : Strings());
        EXPECT_EQ(ui.Lines, c.lines);
        EXPECT_EQ(FileBytes(TestProfilePath()), c.file);
        EXPECT_EQ(ui.Reports, c.reports);
        if (c.asksRate) {
            EXPECT_EQ(shell->SelectedFrequency, WholeRate(c.selectedFrequency));
        }
    }
}

TEST_F(ShellTest, AddOffersTheRatesAtThatMoment) {
    const struct {
        const char* name;
        const char* defaultHz;
        std::vector<int32_t> rates;
        std::string offered;
    } cases[] = {
        {"the default rate is chosen", "60", {60, 100, 144}, "frequency:100,144,60|2"},
        {"a default that is not offered chooses nothing", "75", {60, 100, 144}, "frequency:100,144,60|-1"},
        {"rates in text order without duplicates", "60", {60, 60, 120, 90}, "frequency:120,60,90|1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(TestSettingsPath(), std::string("[settings]\r\ndefaultHZ=") + c.defaultHz + "\r\n");
        ui = RecordingFrontEnd();
        SetRates(display, {60}, 60);
        Start();
        // The dialog is built at each Add, after the start-up list.
        SetRates(display, c.rates, 60);
        ui.InputAnswers = {std::string("game.exe")};
        shell->AddProfile();
        EXPECT_EQ(ui.EventsStartingWith("frequency:"), Strings({c.offered}));
    }
}

TEST_F(ShellTest, AddWithRateZeroAddsNothing) {
    SetRates(display, {0, 60}, 60);
    Start();
    ui.InputAnswers = {std::string("game.exe")};
    ui.FrequencyAnswers = {0};
    shell->AddProfile();
    EXPECT_EQ(ui.EventsStartingWith("frequency:"), Strings({"frequency:0,60|1"}));
    EXPECT_EQ(shell->SelectedFrequency, 0);
    EXPECT_TRUE(ui.Lines.empty());
    EXPECT_FALSE(fs::exists(TestProfilePath()));
}

TEST_F(ShellTest, SecondDialogClosedGivesZeroWhateverTheFirstChose) {
    Start();
    ui.InputAnswers = {std::string("a.exe"), std::string("b.exe")};
    ui.FrequencyAnswers = {1, std::nullopt};
    shell->AddProfile();
    EXPECT_EQ(shell->SelectedFrequency, 60000);
    shell->AddProfile();
    EXPECT_EQ(shell->SelectedFrequency, 0);
    EXPECT_EQ(ui.Lines, Strings({"a.exe@60"}));
}

TEST_F(ShellTest, AddKeepsTheProfileWhenTheFileCannotBeWritten) {
    Start();
    // A directory in the file's place refuses the write, even for root.
    fs::create_directories(fs::path(TestProfilePath()) / "blocked");
    ui.InputAnswers = {std::string("game.exe")};
    ui.FrequencyAnswers = {0};
    shell->AddProfile();

    ASSERT_EQ(ui.Reports.size(), 1u);
    EXPECT_EQ(ui.Reports[0].rfind("Cannot create file \"", 0), 0u) << ui.Reports[0];
    EXPECT_EQ(ui.Lines, Strings({"game.exe@144"}));
}

TEST_F(ShellTest, EachLineKeepsItsBytesFromLoadToSave) {
    const std::string odd = "bad\xff\xfe.exe@60";
    WriteFileBytes(TestProfilePath(), odd + "\r\nb.exe@120\r\n");
    Start();
    ui.Selected = 1;
    ui.AskAnswers = {Answer::Yes};
    shell->RemoveProfile();
    EXPECT_EQ(ReadFileBytes(TestProfilePath()), odd + "\r\n");
}

// A file that holds more than the list shows (text after a NUL) is kept beside it before the first save over it.
TEST_F(ShellTest, FirstSaveOverAFileWithANulKeepsTheOriginal) {
    const std::string original = std::string("first.exe@60\r\n\0second.exe@75\r\nthird.exe@144\r\n", 43);
    const std::string kept = TestProfilePath() + ".bak";
    fs::remove_all(kept);
    WriteFileBytes(TestProfilePath(), original);
    Start();
    EXPECT_EQ(ui.Lines, Strings({"first.exe@60"}));

    ui.InputAnswers = {std::string("added.exe")};
    ui.FrequencyAnswers = {1};
    shell->AddProfile();
    EXPECT_EQ(ReadFileBytes(TestProfilePath()), "first.exe@60\r\nadded.exe@60\r\n");
    EXPECT_EQ(FileBytes(kept), original);
    EXPECT_EQ(ui.Log, Strings({"The profile file held text the list does not show; the original is kept as " + kept}));
    EXPECT_TRUE(ui.Reports.empty());

    // Later saves write the list alone and leave the kept copy as it is.
    ui.Log.clear();
    ui.Selected = 0;
    ui.AskAnswers = {Answer::Yes};
    shell->RemoveProfile();
    EXPECT_EQ(ReadFileBytes(TestProfilePath()), "added.exe@60\r\n");
    EXPECT_EQ(FileBytes(kept), original);
    EXPECT_TRUE(ui.Log.empty());
    fs::remove_all(kept);
}

TEST_F(ShellTest, AFileWithoutANulKeepsNoCopy) {
    const std::string kept = TestProfilePath() + ".bak";
    fs::remove_all(kept);
    WriteFileBytes(TestProfilePath(), "first.exe@60\n");
    Start();
    ui.InputAnswers = {std::string("added.exe")};
    ui.FrequencyAnswers = {1};
    shell->AddProfile();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(ui.Log.empty());
}

// A file saved by an editor as UTF-16 or with a UTF-8 mark loads as its text, matches, and is saved the way it
// came.
TEST_F(ShellTest, AnEditorsUnicodeFileIsReadAndWrittenInItsEncoding) {
    // ASCII text as UTF-16 code units behind the mark.
    const auto utf16 = [](std::string_view text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char c : text) {
            bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return bytes;
    };
    const struct {
        const char* what;
        std::string file;
        std::string saved;  // after adding added.exe@60
    } cases[] = {
        {"UTF-16 little-endian", utf16("g.exe@144\r\n", false), utf16("g.exe@144\r\nadded.exe@60\r\n", false)},
        {"UTF-16 big-endian, no last line end", utf16("g.exe@144", true), utf16("g.exe@144\r\nadded.exe@60\r\n", true)},
        {"UTF-8 with its mark", "\xEF\xBB\xBFg.exe@144\r\n", "\xEF\xBB\xBFg.exe@144\r\nadded.exe@60\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(TestProfilePath(), c.file);
        ui = RecordingFrontEnd();
        display.Changes.clear();
        Start();
        EXPECT_EQ(ui.Lines, Strings({"g.exe@144"}));

        processes.Names = {"/usr/games/g.exe"};
        shell->Tick();
        EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{144});
        processes.Names.clear();
        shell->Tick();

        ui.InputAnswers = {std::string("added.exe")};
        ui.FrequencyAnswers = {1};
        shell->AddProfile();
        EXPECT_EQ(ReadFileBytes(TestProfilePath()), c.saved);
        EXPECT_FALSE(fs::exists(TestProfilePath() + ".bak"));
    }
}

// --- Remove

TEST_F(ShellTest, RemoveAsksAndOnlyYesDeletes) {
    const std::string both = "a.exe@100\r\nb.exe@120\r\n";
    const struct {
        const char* name;
        int selected;
        std::optional<Answer> answer;  // nullopt: no question
        Strings lines;
        std::string file;
    } cases[] = {
        {.name = "no selection asks nothing",
         .selected = -1,
         .answer = std::nullopt,
         .lines = {"a.exe@100", "b.exe@120"},
         .file = both},
        {.name = "No changes nothing",
         .selected = 1,
         .answer = Answer::No,
         .lines = {"a.exe@100", "b.exe@120"},
         .file = both},
        {.name = "Cancel changes nothing",
         .selected = 1,
         .answer = Answer::Cancel,
         .lines = {"a.exe@100", "b.exe@120"},
         .file = both},
        {.name = "Yes removes the line and saves",
         .selected = 1,
         .answer = Answer::Yes,
         .lines = {"a.exe@100"},
         .file = "a.exe@100\r\n"},
        {.name = "Yes on the first line",
         .selected = 0,
         .answer = Answer::Yes,
         .lines = {"b.exe@120"},
         .file = "b.exe@120\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(TestProfilePath(), both);
        ui = RecordingFrontEnd();
        Start();
        ui.Selected = c.selected;
        if (c.answer) {
            ui.AskAnswers = {*c.answer};
        }
        shell->RemoveProfile();
        EXPECT_EQ(ui.EventsStartingWith("confirm:"),
                  c.answer ? Strings({"confirm:Confirm|Delete selected profile?"}) : Strings());
        EXPECT_EQ(ui.Lines, c.lines);
        EXPECT_EQ(ReadFileBytes(TestProfilePath()), c.file);
        EXPECT_TRUE(ui.Reports.empty());
    }
}

// --- tray menu and the manual switch

TEST_F(ShellTest, SwitchItemsFollowTheRatesAtEachOpening) {
    SetRates(display, {60, 144, 100}, 60);
    Start();
    const auto captions = [this] {
        Strings texts;
        for (const QuickSwitchItem& item : shell->QuickSwitchItems()) {
            texts.push_back(item.Caption + "=" + std::to_string(item.MilliHz));
        }
        return texts;
    };
    EXPECT_EQ(captions(), Strings({"100Hz=100000", "144Hz=144000", "60Hz=60000"}));
    EXPECT_EQ(captions(), Strings({"100Hz=100000", "144Hz=144000", "60Hz=60000"}));
    display.Primary.Modes.push_back(ModeHz(1920, 1080, 75));
    EXPECT_EQ(captions(), Strings({"100Hz=100000", "144Hz=144000", "60Hz=60000", "75Hz=75000"}));
}

TEST_F(ShellTest, QuickSwitchSetsTheRateAndThePanel) {
    const struct {
        const char* name;
        std::string activeExe;
        DisplayChangeResult result;
        std::string logLine;
        std::string panel;
    } cases[] = {
        {.name = "no profile in force",
         .activeExe = "",
         .result = DisplayChangeResult::Successful,
         .logLine = "Frequency was set to: 60Hz",
         .panel = " @ 60Hz"},
        {.name = "a profile in force",
         .activeExe = "game.exe",
         .result = DisplayChangeResult::Successful,
         .logLine = "Frequency was set to: 60Hz",
         .panel = "game.exe @ 60Hz"},
        {.name = "a refused rate is only logged",
         .activeExe = "",
         .result = DisplayChangeResult::BadMode,
         .logLine = "Frequency 60Hz not supported by monitor!",
         .panel = " @ 60Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        display.Changes.clear();
        display.Result = c.result;
        SetRates(display, {60, 144}, 144);
        ui = RecordingFrontEnd();
        Start();
        if (!c.activeExe.empty()) {
            InForce(c.activeExe, 144);
        }

        const std::vector<QuickSwitchItem> items = shell->QuickSwitchItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1].Caption, "60Hz");
        shell->SwitchByHand(items[1]);

        EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{60});
        EXPECT_EQ(ui.Log, Strings({c.logLine}));
        EXPECT_EQ(ui.Panel, c.panel);
        EXPECT_EQ(ui.Hint, kCaption + "\r\nCurrent profile: " + c.panel);
        EXPECT_EQ(shell->rate().ProfileInForce(), !c.activeExe.empty());
        EXPECT_EQ(shell->rate().State().Program, c.activeExe);
    }
}

TEST_F(ShellTest, QuickSwitchTakesTheRateItCarries) {
    Start();
    shell->SwitchByHand(QuickSwitchItem{"Seventy-five", 75000});
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{75});
    EXPECT_EQ(ui.Panel, " @ 75Hz");
}

// --- the options dialog

class OptionsTest : public ShellTest {
protected:
    // The shell with the settings file at `name` in a fresh directory and the watcher at 60 Hz, as the
    // options dialog finds them after start-up.
    void StartOptions(const std::string& name = "setup.cfg") {
        SetRates(display, {60, 100, 144}, 60);
        shell = std::make_unique<Shell>(ui, Platform{display, processes, nullptr, files, autostart, &ends, &transport},
                                        TestSettings());
        path = dir.File(name);
        shell->SettingsFile = std::make_unique<TIniFile>(path);
        shell->rate().SetDefaultRate(60000);
    }

    // Opens the file anew, so it shows what is on disk and not what the shell remembers. The
    // marker default tells a missing key from one stored empty.
    std::string Stored(const char* key) const { return TIniFile(path).ReadString(SettingsSection, key, "<missing>"); }

    TempDir dir;
    std::string path;
};

TEST_F(OptionsTest, FreshFileShowsBothTickedAndWritesNothing) {
    StartOptions();
    const OptionsState state = shell->OptionsContents();
    EXPECT_EQ(state.Rates, Strings({"100", "144", "60"}));
    EXPECT_EQ(state.Selected, 2);
    EXPECT_TRUE(state.OnlineCheck);
    EXPECT_TRUE(state.Tray);
    EXPECT_FALSE(fs::exists(path)) << "building the dialog must not write setup.cfg";
    EXPECT_EQ(shell->rate().DefaultRate(), 60000);
}

TEST_F(OptionsTest, BoxesShowTheStoredSettings) {
    StartOptions();
    WriteFileBytes(path, "[settings]\r\nonline_check=0\r\ntray=1\r\n");
    shell->rate().SetDefaultRate(75000);
    const OptionsState state = shell->OptionsContents();
    EXPECT_FALSE(state.OnlineCheck);
    EXPECT_TRUE(state.Tray);
    EXPECT_EQ(state.Selected, -1);
}

TEST_F(OptionsTest, ClickWritesAtOnce) {
    const struct {
        const char* name;
        bool (Shell::*click)(bool);
        const char* key;
        const char* otherKey;
    } cases[] = {
        {"Check online for new versions", &Shell::SetOnlineCheck, OnlineCheckKey, TrayKey},
        {"Minimize to tray", &Shell::SetMinimizeToTray, TrayKey, OnlineCheckKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartOptions(std::string(c.key) + ".cfg");
        shell->OptionsContents();
        EXPECT_FALSE((shell.get()->*c.click)(false));
        EXPECT_EQ(Stored(c.key), "0");
        EXPECT_EQ(Stored(c.otherKey), "<missing>");
        EXPECT_TRUE((shell.get()->*c.click)(true));
        EXPECT_EQ(Stored(c.key), "1");
        EXPECT_TRUE(ui.Reports.empty());
    }
}

TEST_F(OptionsTest, PickedRateBecomesDefault) {
    StartOptions();
    shell->OptionsContents();
    EXPECT_EQ(shell->SetDefaultRate(1), 1);
    EXPECT_EQ(Stored(DefaultHzKey), "144");
    EXPECT_EQ(shell->rate().DefaultRate(), 144000);
    EXPECT_EQ(Stored(OnlineCheckKey), "<missing>") << "picking a rate writes only defaultHZ";
}

TEST_F(OptionsTest, RefusedWriteIsReportedAndUndone) {
    const struct {
        const char* name;
        bool pickRate;
    } cases[] = {{"check box click", false}, {"rate picked", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = RecordingFrontEnd();
        // The settings file's directory does not exist, so every write is refused.
        StartOptions("missing/setup.cfg");
        shell->OptionsContents();
        if (c.pickRate) {
            EXPECT_EQ(shell->SetDefaultRate(1), 2) << "the list goes back to the stored rate, 60";
        } else {
            EXPECT_TRUE(shell->SetOnlineCheck(false)) << "a refused write leaves the box as the file holds it";
        }
        ASSERT_EQ(ui.Reports.size(), 1u);
        EXPECT_EQ(ui.Reports[0].rfind("Unable to write to " + path + ". ", 0), 0u) << ui.Reports[0];
        EXPECT_EQ(shell->rate().DefaultRate(), 60000);
    }
}

// --- the display of the user's choice

class ChosenDisplayTest : public ShellTest {
protected:
    // Two outputs: the primary DP-1 at 60 Hz (60, 75, 144) and HDMI-A-1, a named monitor at 100 Hz (50, 100).
    void SetUp() override {
        // Has to come first, since it gives the primary output the modes and the current rate that
        // the rest builds on.
        ShellTest::SetUp();
        display.Primary.Id = "id-dp";
        display.Primary.Name = "DP-1";
        display.Primary.CustomModes = false;
        hdmi = FakeDisplayDevice::MakeOutput("id-hdmi", "HDMI-A-1");
        hdmi.MonitorName = "DELL U2720Q";
        // The 60 Hz mode has another resolution than the one in force, so this output's list is
        // 100, 50. It also shares no rate with the primary, which makes a list taken from the
        // wrong output easy to spot.
        hdmi.Modes = {ModeHz(2560, 1440, 50), ModeHz(2560, 1440, 100), ModeHz(1920, 1080, 60)};
        hdmi.Current = ModeHz(2560, 1440, 100);
        hdmi.CustomModes = false;
        // A copy goes to the display; the member stays as it is, so a test can unplug the output
        // and later plug it in again.
        display.Others = {hdmi};
    }

    std::string Stored(const char* key) const {
        return TIniFile(TestSettingsPath()).ReadString(SettingsSection, key, "<missing>");
    }

    // The outputs the display's changes went to, in order.
    Strings ChangedOutputs() const {
        Strings ids;
        for (const auto& change : display.Changes) {
            ids.push_back(change.OutputId);
        }
        return ids;
    }

    DisplayOutput hdmi;
};

// The default a display choice stores is the output's own rate, not one that a pick by hand or a profile has put
// in force on it, and the log says so in words of its own.
TEST_F(ChosenDisplayTest, AChoiceStoresTheOutputsOwnRate) {
    WriteFileBytes(TestProfilePath(), "game.exe@75\r\n");
    Start();
    shell->OptionsContents();
    shell->SwitchByHand(QuickSwitchItem{"144Hz", 144000});
    ASSERT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 144);
    ui.Log.clear();
    shell->ChooseDisplay(1);  // DP-1: the primary by its name
    EXPECT_EQ(Stored(DefaultHzKey), "60");
    EXPECT_EQ(shell->rate().DefaultRate(), 60000);
    EXPECT_EQ(ui.Log, Strings({"Display DP-1 chosen - default frequency set to its own 60Hz"}));

    processes.Names = {"game.exe"};
    shell->Tick();
    ui.Log.clear();
    shell->ChooseDisplay(0);  // back to "Primary": the same output, at the profile's rate now
    EXPECT_EQ(Stored(DefaultHzKey), "60");
    EXPECT_EQ(ui.Log, Strings({"Frequency was set to: 60Hz",
                               "Display Primary chosen - default frequency set to its own 60Hz"}));
}

TEST_F(ChosenDisplayTest, ChoosingAnOutputStoresItAndMakesEveryRateListItsOwn) {
    Start();
    const OptionsState state = shell->OptionsContents();
    EXPECT_EQ(state.Displays, Strings({"Primary", "DP-1", "HDMI-A-1 (DELL U2720Q)"}));
    EXPECT_EQ(state.SelectedDisplay, 0);
    EXPECT_EQ(state.Rates, Strings({"144", "60", "75"}));

    const DisplayPick pick = shell->ChooseDisplay(2);
    EXPECT_EQ(pick.SelectedDisplay, 2);
    EXPECT_EQ(pick.Rates, Strings({"100", "50"}));
    EXPECT_EQ(pick.Selected, 0) << "the output's current rate is the new default";
    EXPECT_EQ(Stored(DisplayKey), "HDMI-A-1");
    EXPECT_EQ(Stored(DefaultHzKey), "100");
    EXPECT_EQ(shell->rate().DefaultRate(), 100000);
    EXPECT_EQ(ui.Log, Strings({"Display HDMI-A-1 (DELL U2720Q) chosen - default frequency set to its own 100Hz"}));

    std::vector<std::string> menu;
    for (const QuickSwitchItem& item : shell->QuickSwitchItems()) {
        menu.push_back(item.Caption);
    }
    EXPECT_EQ(menu, Strings({"100Hz", "50Hz"}));
    ui.InputAnswers = {std::string("game.exe")};
    shell->AddProfile();
    EXPECT_EQ(ui.Events.back(), "frequency:100,50|0");
    EXPECT_EQ(shell->SetDefaultRate(1), 1);
    EXPECT_EQ(Stored(DefaultHzKey), "50") << "the default list picks among that output's rates";

    shell->SwitchByHand(QuickSwitchItem{"50Hz", 50000});
    EXPECT_EQ(ChangedOutputs(), Strings({"id-hdmi"}));
    EXPECT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 60) << "the primary is left alone";

    ui.Log.clear();
    const DisplayPick back = shell->ChooseDisplay(0);
    EXPECT_EQ(back.SelectedDisplay, 0);
    EXPECT_EQ(back.Rates, Strings({"144", "60", "75"}));
    EXPECT_EQ(Stored(DisplayKey), "") << "Primary is stored as an empty value";
    EXPECT_EQ(shell->rate().DefaultRate(), 60000);
    EXPECT_EQ(ui.Log, Strings({"Display Primary chosen - default frequency set to its own 60Hz"}));
    EXPECT_TRUE(ui.Reports.empty());
}

TEST_F(ChosenDisplayTest, TheWatcherAndItsReturnActOnTheChosenOutputOnly) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "display=HDMI-A-1\r\n");
    WriteFileBytes(TestProfilePath(), "game.exe@50\r\n");
    Start();
    shell->rate().SetDefaultRate(100000);

    processes.Names = {"game.exe"};
    shell->Tick();
    processes.Names.clear();
    shell->Tick();
    EXPECT_EQ(ChangedOutputs(), Strings({"id-hdmi", "id-hdmi"}));
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({50, 100}));
    EXPECT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 60);
    EXPECT_EQ(ui.Log, Strings({"Frequency was set to: 50Hz", "Process game.exe not running.",
                               "Returning to default frequency: 100Hz"}));

    // The end of the program returns the chosen output too.
    processes.Names = {"game.exe"};
    shell->Tick();
    display.Changes.clear();
    shell->SessionEnd();
    EXPECT_EQ(ChangedOutputs(), Strings({"id-hdmi"}));
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({100}));
}

TEST_F(ChosenDisplayTest, AnAbsentOutputIsThePrimaryForThatTickAndLoggedOncePerAbsence) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "display=HDMI-A-1\r\n");
    WriteFileBytes(TestProfilePath(), "game.exe@75\r\n");
    display.Others.clear();
    Start();
    const std::string missing = "Display HDMI-A-1 not found, using the primary display";
    EXPECT_EQ(std::count(StartEvents.begin(), StartEvents.end(), "log:" + missing), 1);
    EXPECT_EQ(StartEvents.back(), "log:Available mode: 75Hz") << "the primary's rates at start";

    const struct {
        const char* what;
        bool plugged;
        bool running;
        Strings log;      // the tick's log lines
        Strings changed;  // the outputs the tick changed
    } ticks[] = {
        {"still absent: nothing more", false, false, {}, {}},
        {"a profile starts on the primary", false, true, {"Frequency was set to: 75Hz"}, {"id-dp"}},
        {"still absent while it runs", false, true, {}, {}},
        // Back: the primary goes back to its own rate and the profile moves to HDMI-A-1 (which lacks 75 Hz).
        {"back: the profile moves to it", true, true, {"Frequency 75Hz not supported by monitor!"}, {"id-dp"}},
        {"gone again: logged again", false, true, {missing}, {}},
        {"the end changes nothing left",
         false,
         false,
         {"Process game.exe not running.", "Returning to default frequency: 60Hz"},
         {}},
    };
    for (const auto& tick : ticks) {
        SCOPED_TRACE(tick.what);
        display.Others = tick.plugged ? std::vector<DisplayOutput>{hdmi} : std::vector<DisplayOutput>{};
        processes.Names = tick.running ? Strings{"game.exe"} : Strings{};
        ui.Log.clear();
        display.Changes.clear();
        shell->Tick();
        EXPECT_EQ(ui.Log, tick.log);
        EXPECT_EQ(ChangedOutputs(), tick.changed);
    }
    EXPECT_TRUE(ui.Reports.empty());
    EXPECT_EQ(Stored(DisplayKey), "HDMI-A-1") << "the choice survives the absence";
}

TEST_F(ChosenDisplayTest, AChoiceWhileAProfileIsInForceReturnsTheOutputLeft) {
    WriteFileBytes(TestProfilePath(), "game.exe@144\r\ntool.exe@50\r\n");
    Start();
    shell->OptionsContents();
    processes.Names = {"game.exe"};
    shell->Tick();
    ASSERT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 144);

    display.Changes.clear();
    ui.Log.clear();
    shell->ChooseDisplay(2);
    EXPECT_EQ(ChangedOutputs(), Strings({"id-dp"}));
    EXPECT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 60) << "back at the old default";
    EXPECT_FALSE(shell->rate().ProfileInForce());
    EXPECT_EQ(ui.Panel, "NONE");

    // The next tick puts the last running profile in force on the new output (which lacks 144 Hz).
    processes.Names = {"game.exe", "tool.exe"};
    display.Changes.clear();
    shell->Tick();
    EXPECT_EQ(ChangedOutputs(), Strings({"id-hdmi"}));
    EXPECT_EQ(shell->rate().DefaultRate(), 100000);
}

// The battery rate belongs to the output in use: a choice made on battery returns the output left to the old
// default, the battery list becomes the new output's, and the watcher sets the battery rate there.
TEST_F(ChosenDisplayTest, AChoiceOnBatteryMovesTheBatteryRateToTheNewOutput) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "batteryHZ=75\r\n");
    power.Answer = true;
    Start();
    shell->Tick();
    ASSERT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 75);
    EXPECT_EQ(shell->OptionsContents().BatteryRates, Strings({"Off", "144", "60", "75"}));

    display.Changes.clear();
    const DisplayPick pick = shell->ChooseDisplay(2);
    EXPECT_EQ(ChangedOutputs(), Strings({"id-dp"}));
    EXPECT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 60) << "the output left is back at the old default";
    EXPECT_EQ(pick.BatteryRates, Strings({"Off", "100", "50", "75 (not offered)"}));
    EXPECT_EQ(pick.BatterySelected, 3) << "75 Hz is not among the new output's rates, and says so";

    EXPECT_EQ(shell->SetBatteryRate(2), 2);
    EXPECT_EQ(Stored(BatteryHzKey), "50");
    display.Changes.clear();
    ui.Log.clear();
    shell->Tick();
    EXPECT_EQ(ChangedOutputs(), Strings({"id-hdmi"}));
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>({50}));
    EXPECT_EQ(ui.Log, Strings({"On battery: setting 50Hz"}));
    EXPECT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 60);
    EXPECT_TRUE(ui.Reports.empty());
}

TEST_F(ChosenDisplayTest, ARefusedWriteKeepsTheOutputInUse) {
    Start();
    shell->SettingsFile =
        std::make_unique<TIniFile>((fs::path(TestSettingsPath()).parent_path() / "missing" / "setup.cfg").string());
    shell->OptionsContents();
    const DisplayPick pick = shell->ChooseDisplay(2);
    ASSERT_EQ(ui.Reports.size(), 1u);
    EXPECT_EQ(ui.Reports[0].rfind("Unable to write to ", 0), 0u) << ui.Reports[0];
    EXPECT_EQ(pick.SelectedDisplay, 0);
    EXPECT_EQ(pick.Rates, Strings({"144", "60", "75"}));
    EXPECT_EQ(pick.Selected, 1);
    EXPECT_EQ(shell->rate().ChosenOutput(), "");
    EXPECT_EQ(shell->rate().DefaultRate(), 60000);
}

// --- the chosen display found by its monitor

class DisplayIdentityShellTest : public ChosenDisplayTest {
protected:
    // The Dell that was chosen on DP-1 is on HDMI-A-1 now; DP-1 shows another monitor.
    void SetUp() override {
        ChosenDisplayTest::SetUp();
        display.Primary.Identity = kOther;
        display.Others[0].Identity = kDell;
        WriteFileBytes(TestSettingsPath(),
                       std::string(kQuietSettings) + "display=DP-1\r\ndisplayIdentity=" + kDell + "\r\n");
    }

    static constexpr char kDell[] = "DEL:A0B4:CN0ABC123";
    static constexpr char kOther[] = "ACR:0601:77";
    const std::string kMoved = std::string("Display ") + kDell + " is now HDMI-A-1";
};

// A start finds the monitor on its new connector: the display key follows it (once, with one log line), the
// profile's rate goes there, and the options show it there, selected, with nothing missing.
TEST_F(DisplayIdentityShellTest, AStartFollowsTheMonitorToItsNewConnector) {
    WriteFileBytes(TestProfilePath(), "game.exe@50\r\n");
    Start();
    EXPECT_EQ(std::count(StartEvents.begin(), StartEvents.end(), "log:" + kMoved), 1)
        << testing::PrintToString(StartEvents);
    EXPECT_EQ(Stored(DisplayKey), "HDMI-A-1");
    EXPECT_EQ(Stored(DisplayIdentityKey), kDell);
    EXPECT_EQ(StartEvents.back(), "log:Available mode: 50Hz") << "the monitor's rates at start";

    processes.Names = {"game.exe"};
    shell->Tick();
    EXPECT_EQ(ChangedOutputs(), Strings({"id-hdmi"}));
    EXPECT_EQ(std::count(ui.Log.begin(), ui.Log.end(), kMoved), 0) << "logged once";

    const OptionsState state = shell->OptionsContents();
    EXPECT_EQ(state.Displays, Strings({"Primary", "DP-1", "HDMI-A-1 (DELL U2720Q)"}));
    EXPECT_EQ(state.SelectedDisplay, 2);
    EXPECT_TRUE(ui.Reports.empty());
}

// Cables swapped under the running program: the rate in force moves with the monitor, the output it leaves goes
// back, and a display key that cannot be written is logged, not reported over the display's news.
TEST_F(DisplayIdentityShellTest, MonitorsSwappedWhileRunningTakeTheRateAlong) {
    WriteFileBytes(TestSettingsPath(),
                   std::string(kQuietSettings) + "display=HDMI-A-1\r\ndisplayIdentity=" + kDell + "\r\n");
    display.Others[0].Modes.push_back(ModeHz(2560, 1440, 75));
    Start();
    InForce("game.exe", 75);
    ASSERT_EQ(RoundedHz(display.Others[0].Current.RefreshMilliHz), 75);

    shell->SettingsFile =
        std::make_unique<TIniFile>((fs::path(TestSettingsPath()).parent_path() / "missing" / "setup.cfg").string());
    std::swap(display.Primary.Identity, display.Others[0].Identity);
    shell->DisplayChanged(true);
    EXPECT_EQ(display.ChangeLog(), Strings({"id-hdmi@100", "id-dp@75"}));
    ASSERT_GE(ui.Log.size(), 2u);
    EXPECT_EQ(ui.Log[0], std::string("Display ") + kDell + " is now DP-1");
    EXPECT_EQ(ui.Log[1].rfind("setup.cfg could not be updated: Unable to write to ", 0), 0u) << ui.Log[1];
    EXPECT_EQ(shell->rate().ChosenOutput(), "DP-1") << "the program follows the monitor all the same";
    EXPECT_TRUE(ui.Reports.empty());
}

// A pick stores the output's name and its monitor; Primary stores neither; picking the output in use again stores
// the monitor an older version left out, and changes nothing else.
TEST_F(DisplayIdentityShellTest, APickStoresTheNameAndTheMonitor) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "display=HDMI-A-1\r\n");
    Start();
    EXPECT_EQ(shell->OptionsContents().SelectedDisplay, 2);
    EXPECT_EQ(Stored(DisplayIdentityKey), "<missing>");

    const struct {
        const char* what;
        int pick;
        std::string name;
        std::string identity;
        size_t logLines;  // "... chosen - default frequency ..." for a change of output, nothing for the same one
    } picks[] = {
        {"the same output: its monitor is stored", 2, "HDMI-A-1", kDell, 0},
        {"another output", 1, "DP-1", kOther, 1},
        {"Primary", 0, "", "", 1},
    };
    for (const auto& p : picks) {
        SCOPED_TRACE(p.what);
        ui.Log.clear();
        EXPECT_EQ(shell->ChooseDisplay(p.pick).SelectedDisplay, p.pick);
        EXPECT_EQ(Stored(DisplayKey), p.name);
        EXPECT_EQ(Stored(DisplayIdentityKey), p.identity);
        EXPECT_EQ(shell->rate().ChosenOutput(), p.name);
        EXPECT_EQ(shell->rate().ChosenIdentity(), p.identity);
        EXPECT_EQ(ui.Log.size(), p.logLines) << testing::PrintToString(ui.Log);
    }
    EXPECT_TRUE(ui.Reports.empty());
}

// A displayIdentity longer than any monitor's is set aside with one line: the name chooses, and the file stays.
TEST_F(DisplayIdentityShellTest, AnIdentityTooLongIsRefusedAndTheNameChooses) {
    const std::string settings = std::string(kQuietSettings) +
                                 "display=HDMI-A-1\r\ndisplayIdentity=" + std::string(MaxIdentityLength + 1, 'x') +
                                 "\r\n";
    WriteFileBytes(TestSettingsPath(), settings);
    Start();
    const std::string refused = "log:The display identity in setup.cfg is longer than any monitor's (" +
                                std::to_string(MaxIdentityLength + 1) + " bytes): choosing the display by its name";
    EXPECT_EQ(std::count(StartEvents.begin(), StartEvents.end(), refused), 1) << testing::PrintToString(StartEvents);
    EXPECT_EQ(shell->rate().Output()->Id, "id-hdmi");
    EXPECT_EQ(ReadFileBytes(TestSettingsPath()), settings);
}

// The "On battery:" list: "Off", then the rates; what is stored shows, and a pick writes batteryHZ at once.
TEST_F(OptionsTest, BatteryListShowsAndStoresTheBatteryRate) {
    const struct {
        const char* what;
        const char* stored;  // the settings file's bytes
        int shown;           // the item shown at creation
        int pick;            // the item the user picks
        const char* written;
        int32_t batteryHz;  // the battery rate after the pick
        Strings items = {"Off", "100", "144", "60"};
    } cases[] = {
        {"no key: Off; a rate picked", "[settings]\r\n", 0, 2, "144", 144},
        {"a stored rate shows; Off picked", "[settings]\r\nbatteryHZ=100\r\n", 1, 0, "0", 0},
        {"a rate the list lacks shows as such",
         "[settings]\r\nbatteryHZ=48\r\n",
         4,
         3,
         "60",
         60,
         {"Off", "100", "144", "60", "48 (not offered)"}},
        {"and picking it keeps it",
         "[settings]\r\nbatteryHZ=48\r\n",
         4,
         4,
         "48",
         48,
         {"Off", "100", "144", "60", "48 (not offered)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartOptions(std::string("battery-") + std::to_string(&c - cases) + ".cfg");
        WriteFileBytes(path, c.stored);
        shell->rate().SetBatteryRate(WholeRate(shell->SettingsFile->ReadInteger(SettingsSection, BatteryHzKey, 0)));
        const OptionsState state = shell->OptionsContents();
        EXPECT_EQ(state.BatteryRates, c.items);
        EXPECT_EQ(state.BatterySelected, c.shown);
        EXPECT_EQ(ReadFileBytes(path), c.stored) << "building the dialog writes nothing";

        EXPECT_EQ(shell->SetBatteryRate(c.pick), c.pick);
        EXPECT_EQ(Stored(BatteryHzKey), c.written);
        EXPECT_EQ(shell->rate().BatteryRate(), WholeRate(c.batteryHz));
        EXPECT_EQ(Stored(DefaultHzKey), "<missing>") << "the battery list writes only batteryHZ";
        EXPECT_TRUE(ui.Reports.empty());
    }
}

TEST_F(OptionsTest, RefusedBatteryRateIsReportedAndUndone) {
    StartOptions("missing/setup.cfg");
    shell->rate().SetBatteryRate(100000);
    shell->OptionsContents();
    EXPECT_EQ(shell->SetBatteryRate(0), 1) << "the list goes back to the rate in force, 100";
    ASSERT_EQ(ui.Reports.size(), 1u);
    EXPECT_EQ(ui.Reports[0].rfind("Unable to write to " + path + ". ", 0), 0u) << ui.Reports[0];
    EXPECT_EQ(shell->rate().BatteryRate(), 100000);
}

// --- start with the desktop: the system holds the state, never setup.cfg

// The entry goes to the test's own store, never the user's Run key or autostart folder.
class StartWithDesktopTest : public OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        StartOptions();
        files.ExecutableAt = (fs::path(files.Directory()) / "vantrel").string();
#ifdef _WIN32
        entry = AutostartRunValue(files.ExecutableAt);
        what = "registry value";
#else
        entry = AutostartEntryText(files.ExecutableAt);
        what = "file";
#endif
    }

    std::string entry;
    std::string what;
};

TEST_F(StartWithDesktopTest, EachOpeningShowsWhatTheSystemHolds) {
    EXPECT_FALSE(shell->OptionsShown()) << "off by default";
    autostart.Entry = entry;
    EXPECT_TRUE(shell->OptionsShown());
    autostart.Entry.reset();
    EXPECT_FALSE(shell->OptionsShown());
    EXPECT_TRUE(ui.Reports.empty());
    EXPECT_FALSE(fs::exists(path)) << "nothing of it goes to setup.cfg";
}

TEST_F(StartWithDesktopTest, TickWritesTheEntryAndUntickRemovesIt) {
    EXPECT_TRUE(shell->SetStartWithDesktop(true));
    EXPECT_EQ(autostart.Entry, entry);
    EXPECT_TRUE(shell->OptionsShown());
    EXPECT_FALSE(shell->SetStartWithDesktop(false));
    EXPECT_FALSE(autostart.Entry);
    EXPECT_FALSE(shell->OptionsShown());
    EXPECT_TRUE(ui.Reports.empty());
    EXPECT_FALSE(fs::exists(path)) << "nothing of it goes to setup.cfg";
}

TEST_F(StartWithDesktopTest, RefusedTickAndUntickAreReportedAndTheBoxShowsTheSystem) {
    autostart.Refusal = std::errc::not_a_directory;
    EXPECT_FALSE(shell->SetStartWithDesktop(true));
    EXPECT_EQ(ui.Reports, Strings({"Cannot create " + what + " \"" + autostart.Where + "\". " +
                                   std::make_error_code(std::errc::not_a_directory).message() + "."}));

    ui.Reports.clear();
    autostart.Entry = entry;
    autostart.Refusal = std::errc::permission_denied;
    EXPECT_TRUE(shell->SetStartWithDesktop(false)) << "the entry is still there, so the box stays ticked";
    EXPECT_EQ(ui.Reports, Strings({"Cannot delete " + what + " \"" + autostart.Where + "\". " +
                                   std::make_error_code(std::errc::permission_denied).message() + "."}));
    EXPECT_EQ(autostart.Entry, entry);
}

// --- the update check's answer

TEST_F(ShellTest, NewVersionQuestion) {
    const std::string version = AppVersionText;
    const struct {
        const char* name;
        std::string body;
        std::optional<Answer> answer;  // nullopt: no question
        std::string shown;             // the available version the question names
        bool opens;
    } cases[] = {
        {.name = "our own version: nothing happens",
         .body = version,
         .answer = std::nullopt,
         .shown = "",
         .opens = false},
        {.name = "a new version, Yes opens the page",
         .body = "v9.99",
         .answer = Answer::Yes,
         .shown = "v9.99",
         .opens = true},
        {.name = "a new version, No does nothing more",
         .body = "v9.99",
         .answer = Answer::No,
         .shown = "v9.99",
         .opens = false},
        {.name = "Cancel does nothing more",
         .body = "v9.99",
         .answer = Answer::Cancel,
         .shown = "v9.99",
         .opens = false},
        {.name = "a line break counts as different",
         .body = version + "\n",
         .answer = Answer::Cancel,
         .shown = version,
         .opens = false},
        {.name = "case counts",
         .body = "V" + version.substr(1),
         .answer = Answer::No,
         .shown = "V" + version.substr(1),
         .opens = false},
        {.name = "a trailing blank counts",
         .body = version + " ",
         .answer = Answer::No,
         .shown = version + " ",
         .opens = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = RecordingFrontEnd();
        Start();
        if (c.answer) {
            ui.AskAnswers = {*c.answer};
        }
        shell->VersionAnswered(c.body);

        Strings expected;
        if (c.answer) {
            expected = {"restore", "inform:Vantrel|New version of Vantrel was found.\r\nAvailable version: " + c.shown +
                                       "\r\nCurrent version: " + version + "\r\n\r\nDo you want to download now?"};
        }
        if (c.opens) {
            expected.push_back("open:" + TestSettings().DownloadUrl);
        }
        EXPECT_EQ(ui.Events, expected);
    }
}

TEST_F(ShellTest, SecondStartRestoresTheWindow) {
    Start();
    shell->HandOverReceived();
    EXPECT_EQ(ui.Events, Strings({"restore"}));
}

// --- About, close and Exit

TEST_F(ShellTest, AboutShowsTheVersionAndTheCreditsEachBarANewLine) {
    const struct {
        const char* name;
        std::string credits;
        std::string shown;
    } cases[] = {
        {"each bar starts a line", "(c) The makers|Freeware|http://www.vantrel.invalid",
         "(c) The makers\nFreeware\nhttp://www.vantrel.invalid"},
        {"no bar: one line", "Freeware", "Freeware"},
        {"two bars in a row: an empty line", "a||b", "a\n\nb"},
        {"a bar at either end", "|a|", "\na\n"},
        {"no credits", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellSettings settings = TestSettings();
        settings.AboutText = c.credits;
        ui = RecordingFrontEnd();
        Start(settings);
        shell->ShowAbout();
        EXPECT_EQ(ui.Events, Strings({std::string("message:Vantrel|Vantrel ") + AppVersionText + "\n\n" + c.shown}));
    }
}

TEST_F(ShellTest, CloseHidesUntilTheSessionEnds) {
    Start();
    EXPECT_FALSE(shell->CloseRequested());
    EXPECT_FALSE(shell->CloseRequested());
    EXPECT_EQ(ui.Events, Strings({"hide", "hide"}));

    ui.Events.clear();
    shell->SessionEnd();
    EXPECT_TRUE(shell->CloseRequested());
    EXPECT_TRUE(ui.Events.empty());
}

TEST_F(ShellTest, ExitReturnsTheDisplayWhenAProfileIsInForce) {
    const struct {
        const char* name;
        bool profileActive;
        std::vector<int32_t> changes;
    } cases[] = {
        {"a profile in force: back to the default rate", true, {75}},
        {"no profile: the display stays", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = RecordingFrontEnd();
        display.Changes.clear();
        Start();
        shell->rate().SetDefaultRate(75000);
        if (c.profileActive) {
            InForce("game.exe", 144);
        }
        ui.Events.clear();

        shell->Exit();
        EXPECT_EQ(display.ChangedRates(), c.changes);
        EXPECT_EQ(ui.Events, Strings({"quit"})) << "no log lines: the window is going away";
        EXPECT_TRUE(shell->CloseRequested()) << "Exit lets the close through";

        // A session end after Exit returns the display once only.
        shell->SessionEnd();
        EXPECT_EQ(display.ChangedRates(), c.changes);
    }
}

// On battery with no profile, the end returns the display from the battery rate to the default rate; a tick
// the system's power event brings runs the watcher at once.
TEST_F(ShellTest, TheEndReturnsTheDisplayFromTheBatteryRate) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "batteryHZ=75\r\n");
    power.Answer = true;
    Start();
    shell->PowerSourceChanged();
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{75});
    EXPECT_EQ(ui.Log, Strings({"On battery: setting 75Hz"}));

    ui.Events.clear();
    shell->Exit();
    shell->SessionEnd();
    EXPECT_EQ(display.ChangedRates(), (std::vector<int32_t>{75, 60}));
    EXPECT_EQ(ui.Events, Strings({"quit"}));
}

// The power source's descriptor is handed to the front end once it has one, and again only when it changes; news
// on it is taken in and applied at once.
TEST_F(ShellTest, PowerNewsIsWatchedAndAppliedAtOnce) {
    WriteFileBytes(TestSettingsPath(), std::string(kQuietSettings) + "batteryHZ=75\r\n");
    Start();
    shell->Tick();
    EXPECT_TRUE(ui.EventsStartingWith("power-watch:").empty()) << "no descriptor yet: nothing to watch";

    power.Descriptor = 7;
    shell->Tick();
    shell->Tick();
    EXPECT_EQ(ui.EventsStartingWith("power-watch:"), Strings({"power-watch:7"}));

    // The news: the adapter is off. It is read and applied without waiting for the timer.
    power.Answer = true;
    const int askedBefore = power.Asked;
    shell->PowerSourceChanged();
    EXPECT_GE(power.Asked, askedBefore + 1);
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{75});

    // While a tick's report is open the news is still taken in, so the descriptor does not stay readable.
    WriteFileBytes(TestProfilePath(), "bad.exe@x\r\n");
    ui = RecordingFrontEnd();
    Start();
    processes.Names = {"bad.exe"};
    ui.WhileReportOpen = [&] {
        const int asked = power.Asked;
        shell->PowerSourceChanged();
        EXPECT_GE(power.Asked, asked + 1);
    };
    shell->Tick();
    EXPECT_EQ(ui.Reports.size(), 1u);

    power.Descriptor = -1;  // the bus has gone
    ui.WhileReportOpen = nullptr;
    processes.Names.clear();
    shell->Tick();
    EXPECT_EQ(ui.EventsStartingWith("power-watch:"), Strings({"power-watch:7", "power-watch:-1"}));
}

// A return to the default rate that failed is made at the program's end, and gives way to a rate picked by hand.
TEST_F(ShellTest, AFailedReturnIsMadeAtTheEndOrDroppedForAPickedRate) {
    const struct {
        const char* what;
        bool quickSwitch;            // the user picks 75 Hz from the tray before the end
        std::vector<int32_t> atEnd;  // the changes the end makes
    } cases[] = {
        {"the end returns the display", false, {60}},
        {"a rate picked by hand stays", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(TestProfilePath(), "game.exe@144\r\n");
        ui = RecordingFrontEnd();
        display = FakeDisplayDevice();
        SetRates(display, {60, 75, 144}, 60);
        Start();
        auto now = RateController::Clock::now();
        shell->rate().SetClock([&now] { return now; });

        processes.Names = {"game.exe"};
        shell->Tick();
        display.Result = DisplayChangeResult::Failed;
        processes.Names.clear();
        shell->Tick();
        ASSERT_TRUE(shell->rate().State().ReturnPending);
        display.Result = DisplayChangeResult::Successful;
        if (c.quickSwitch) {
            shell->SwitchByHand(QuickSwitchItem{"75Hz", 75000});
            now += RateController::ReturnRetryInterval;
            shell->Tick();
            EXPECT_EQ(display.Primary.Current.RefreshMilliHz, 75000) << "no later try undoes the pick";
        }
        display.Changes.clear();
        shell->SessionEnd();
        EXPECT_EQ(display.ChangedRates(), c.atEnd);
        EXPECT_FALSE(shell->rate().State().ReturnPending);
    }
}

TEST_F(ShellTest, SessionEndReturnsTheDisplayOnceWithoutLogLines) {
    Start();
    InForce("game.exe", 144);
    ui.Events.clear();
    shell->SessionEnd();
    shell->SessionEnd();
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{60});
    EXPECT_TRUE(ui.Events.empty());
    EXPECT_TRUE(shell->CloseRequested()) << "the session's close requests go through";
}

// --- the error report

TEST(ErrorReportTextTest, FullStopRule) {
    const struct {
        const char* name;
        // The last byte decides: a full stop is added when it sorts after "." (hex 2E). So "/"
        // (2F) and "5" (35) get one, while ")" (29), "!" (21) and "." itself do not.
        std::string message;
        std::string expected;
    } cases[] = {
        {"a letter gets a full stop", "'x75' is not a valid integer value", "'x75' is not a valid integer value."},
        {"a closing parenthesis does not", "List index out of bounds (-1)", "List index out of bounds (-1)"},
        {"a digit gets one", "Error 5", "Error 5."},
        {"a full stop is not doubled", "Done.", "Done."},
        {"an exclamation mark sorts before it", "Stop!", "Stop!"},
        {"a slash sorts after it", "Cannot open /", "Cannot open /."},
        {"a letter beyond ASCII gets one", "Fehler \xc3\xa4", "Fehler \xc3\xa4."},
        {"a code-page letter beyond ASCII gets one", "Fehler \xe4", "Fehler \xe4."},
        {"the empty message stays empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two rows beyond ASCII need the byte compared as unsigned: E4 as a signed char is
        // negative, would sort before "." and would get no full stop. The empty row has no last
        // byte to look at.
        EXPECT_EQ(ErrorReportText(c.message), c.expected);
    }
}

}  // namespace

// --- the command line of a later start, carried out by the running instance

// How a failed expectation shows an answer.
void PrintTo(const CommandAnswer& answer, std::ostream* out) {
    *out << "{" << answer.Status << ", \"" << answer.Out << "\", \"" << answer.Err << "\", "
         << (answer.Held ? "held" : "not held") << "}";
}

namespace {

class CommandLineInstance : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        WriteFileBytes(TestSettingsPath(), kQuietSettings);
        SetRates(display, {60, 120, 144}, 60);
        display.Primary.CustomModes = false;
        Start();
    }
};

TEST_F(CommandLineInstance, EachCommandIsAnsweredAsTheTrayWould) {
    const struct {
        const char* what;
        Strings arguments;
        CommandAnswer expected;
        Strings changes = {};                                          // the display's changes, "<output>@<hz>"
        DisplayChangeResult result = DisplayChangeResult::Successful;  // what the display answers
    } cases[] = {
        {"a plain start shows the window", {}, {}},
        {"the rates at the current size, in the rate list's order", {"--list-rates"}, {0, "120\n144\n60\n", ""}},
        {"a display named without regard to case", {"--list-rates", "--display", "fake-1"}, {0, "120\n144\n60\n", ""}},
        {"an unknown display",
         {"--list-rates", "--display", "HDMI-9"},
         {2, "", "vantrel: there is no display 'HDMI-9'; the displays are FAKE-1\n"}},
        {"a switch by hand", {"--switch", "120"}, {}, {"fake-1@120"}},
        {"a switch the display refuses",
         {"--switch", "120"},
         {1, "", "vantrel: 120Hz on FAKE-1: the display refused it or did not answer\n"},
         {"fake-1@120"},
         DisplayChangeResult::Failed},
        {"a switch to a rate not offered at this size",
         {"--switch", "75"},
         {2, "", "vantrel: FAKE-1 does not offer 75Hz at 1920x1080; it offers 120, 144, 60\n"}},
        {"a launch, held while its command runs",
         {"--rate", "144", "--", "sh", "-c", "exit 7"},
         {0, "", "", true},
         {"fake-1@144"}},
        {"a launch the display refuses still runs",
         {"--rate", "144", "--", "game"},
         {0, "",
          "vantrel: 144Hz on FAKE-1: the display refused it or did not answer; running the command at the rate in "
          "force\n",
          true},
         {"fake-1@144"},
         DisplayChangeResult::Failed},
        {"a launch at a rate not offered does not start",
         {"--rate", "75", "--", "game"},
         {2, "", "vantrel: FAKE-1 does not offer 75Hz at 1920x1080; it offers 120, 144, 60\n"}},
        {"a wrong command line", {"--rate", "144"}, {2, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetRates(display, {60, 120, 144}, 60);
        Start();
        display.Result = c.result;
        display.Changes.clear();
        ui.Events.clear();
        CommandAnswer answer = shell->CommandArrived(c.arguments, 1);
        if (c.expected.Status == 2 && c.expected.Err.empty()) {
            // The parser's own reason: one line.
            EXPECT_EQ(answer.Err.rfind("vantrel: ", 0), 0u) << answer.Err;
            EXPECT_EQ(std::count(answer.Err.begin(), answer.Err.end(), '\n'), 1) << answer.Err;
            answer.Err.clear();
        }
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(display.ChangeLog(), c.changes);
        EXPECT_EQ(std::count(ui.Events.begin(), ui.Events.end(), "restore"), c.arguments.empty() ? 1 : 0);
        if (!c.changes.empty()) {
            EXPECT_EQ(ui.Panel, RatePanelText(shell->rate().State())) << "the rate state is shown";
        }
        EXPECT_TRUE(ui.Reports.empty());
    }
}

TEST_F(CommandLineInstance, OnlyTheChosenDisplayIsSwitched) {
    DisplayOutput other = FakeDisplayDevice::MakeOutput("fake-2", "FAKE-2");
    other.Modes = {ModeHz(2560, 1440, 165), ModeHz(2560, 1440, 60)};
    other.Current = ModeHz(2560, 1440, 60);
    other.CustomModes = false;
    display.Others = {other};
    const struct {
        Strings arguments;
        CommandAnswer expected;
    } cases[] = {
        {{"--list-rates", "--display", "FAKE-2"}, {0, "165\n60\n", ""}},
        {{"--switch", "165", "--display", "FAKE-2"},
         {2, "", "vantrel: FAKE-2 is not the display Vantrel switches (FAKE-1); choose it in the options first\n"}},
        {{"--rate", "165", "--display", "FAKE-2", "--", "game"},
         {2, "", "vantrel: FAKE-2 is not the display Vantrel switches (FAKE-1); choose it in the options first\n"}},
        {{"--switch", "144", "--display", "FAKE-1"}, {0, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[2]);
        display.Changes.clear();
        EXPECT_EQ(shell->CommandArrived(c.arguments, 1), c.expected);
        EXPECT_EQ(display.ChangeLog(),
                  c.expected.Status == 0 && c.arguments[0] == "--switch" ? Strings{"fake-1@144"} : Strings{});
    }
}

TEST_F(CommandLineInstance, StatusTellsWhatIsInForce) {
    const struct {
        const char* what;
        Strings before;  // a command carried out first
        Strings arguments;
        RateSource source;
        int32_t rateNow;
    } cases[] = {
        {"the default", {}, {"--status"}, RateSource::Default, 60},
        {"a pick by hand, as JSON", {"--switch", "120"}, {"--status", "--json"}, RateSource::ByHand, 120},
        {"a launch", {"--rate", "144", "--", "game"}, {"--status"}, RateSource::Launch, 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetRates(display, {60, 120, 144}, 60);
        Start();
        if (!c.before.empty()) {
            shell->CommandArrived(c.before, 7);
        }
        const CommandAnswer answer = shell->CommandArrived(c.arguments, 8);
        EXPECT_EQ(shell->rate().State().Source, c.source);
        EXPECT_EQ(answer,
                  (CommandAnswer{0, StatusText(shell->rate().State(), "FAKE-1", c.rateNow, c.arguments.size() > 1), "",
                                 false}));
    }
}

TEST_F(CommandLineInstance, ALaunchHoldsItsRateUntilItsEnd) {
    // Two launches at once: the rate returns only after the last one, whichever ends first.
    EXPECT_TRUE(shell->CommandArrived({"--rate", "144", "--", "a"}, 1).Held);
    EXPECT_TRUE(shell->CommandArrived({"--rate", "120", "--", "b"}, 2).Held);
    EXPECT_EQ(shell->rate().State().Source, RateSource::Launch);
    shell->LaunchClosed(1);
    EXPECT_EQ(shell->rate().State().Source, RateSource::Launch);
    shell->LaunchClosed(2);
    shell->LaunchClosed(2);  // told twice: nothing more
    EXPECT_EQ(shell->rate().State().Source, RateSource::Default);
    EXPECT_EQ(display.ChangeLog(), Strings({"fake-1@144", "fake-1@120", "fake-1@60"}));
    EXPECT_EQ(ui.Panel, RatePanelText(shell->rate().State()));
    EXPECT_TRUE(ui.Reports.empty());
}

}  // namespace

namespace {

// The flows on a display at 1920x1080 offering 59.94, 60, 119.88 and 144 Hz, at 59.94 Hz: every list shows each
// rate once with its decimals, and what is picked from a list reaches the display, the profile file and setup.cfg
// as the exact rate.
class ExactRateShell : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        display.Primary.CustomModes = false;
        display.Primary.Modes.clear();
        for (const int32_t milliHz : {59940, 60000, 119880, 144000}) {
            display.Primary.Modes.push_back(ModeMilliHz(1920, 1080, milliHz));
        }
        display.Primary.Current = ModeMilliHz(1920, 1080, 59940);
    }

    std::string Stored(const char* key) const {
        return TIniFile(TestSettingsPath()).ReadString(SettingsSection, key, "<missing>");
    }
};

TEST_F(ExactRateShell, TheFirstRunListsAndKeepsTheExactRate) {
    WriteFileBytes(TestSettingsPath(), "[settings]\r\nonline_check=0\r\ntray=0\r\n");
    Start();
    EXPECT_EQ(StartEventsLog(),
              Strings({"log:Detecting available modes ...", "log:Available mode: 119.88Hz", "log:Available mode: 144Hz",
                       "log:Available mode: 59.94Hz", "log:Available mode: 60Hz",
                       "log:(1st run) - Setting default frequency to: 59.94Hz"}));
    EXPECT_EQ(Stored(DefaultHzKey), "60");
    EXPECT_EQ(Stored(DefaultMilliHzKey), "59940");
    EXPECT_EQ(shell->rate().DefaultRate(), 59940);
}

TEST_F(ExactRateShell, WhatIsPickedFromAListIsTheExactRate) {
    const struct {
        const char* what;
        std::function<void(Shell&, RecordingFrontEnd&)> pick;
        Strings changes;  // the exact rates asked of the display
        Strings lines;    // the profile list afterwards
        std::string defaultHz, defaultMilliHz, batteryHz, batteryMilliHz;
    } cases[] = {
        {"a quick switch to 119.88",
         [](Shell& shell, RecordingFrontEnd&) {
             const std::vector<QuickSwitchItem> items = shell.QuickSwitchItems();
             ASSERT_EQ(items.size(), 4u);
             EXPECT_EQ(items[0].Caption, "119.88Hz");
             shell.SwitchByHand(items[0]);
         },
         {"119880"},
         {},
         "60",
         "<missing>",
         "<missing>",
         "<missing>"},
        {"a quick switch to 60 beside 59.94",
         [](Shell& shell, RecordingFrontEnd&) { shell.SwitchByHand(shell.QuickSwitchItems()[3]); },
         {"60000"},
         {},
         "60",
         "<missing>",
         "<missing>",
         "<missing>"},
        {"a profile added at 59.94",
         [](Shell& shell, RecordingFrontEnd& ui) {
             ui.InputAnswers = {std::string("exactadd.exe")};
             ui.FrequencyAnswers = {2};
             shell.AddProfile();
             EXPECT_EQ(ui.EventsStartingWith("frequency:"), Strings({"frequency:119.88,144,59.94,60|3"}));
         },
         {},
         {"exactadd.exe@59.94"},
         "60",
         "<missing>",
         "<missing>",
         "<missing>"},
        {"the default rate at 119.88",
         [](Shell& shell, RecordingFrontEnd&) {
             const OptionsState state = shell.OptionsContents();
             EXPECT_EQ(state.Rates, Strings({"119.88", "144", "59.94", "60"}));
             EXPECT_EQ(state.Selected, 3) << "defaultHZ=60 alone is 60";
             EXPECT_EQ(shell.SetDefaultRate(0), 0);
         },
         {},
         {},
         "120",
         "119880",
         "<missing>",
         "<missing>"},
        {"the battery rate at 59.94",
         [](Shell& shell, RecordingFrontEnd&) {
             const OptionsState state = shell.OptionsContents();
             EXPECT_EQ(state.BatteryRates, Strings({"Off", "119.88", "144", "59.94", "60"}));
             EXPECT_EQ(shell.SetBatteryRate(3), 3);
         },
         {},
         {},
         "60",
         "<missing>",
         "60",
         "59940"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveFiles();
        WriteFileBytes(TestSettingsPath(), kQuietSettings);
        display.Primary.Current = ModeMilliHz(1920, 1080, 59940);
        ui = RecordingFrontEnd();
        Start();
        display.Changes.clear();
        c.pick(*shell, ui);
        Strings changes;
        for (const FakeDisplayDevice::Change& change : display.Changes) {
            changes.push_back(std::to_string(change.Mode.RefreshMilliHz));
        }
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(ui.Lines, c.lines);
        EXPECT_EQ(Stored(DefaultHzKey), c.defaultHz);
        EXPECT_EQ(Stored(DefaultMilliHzKey), c.defaultMilliHz);
        EXPECT_EQ(Stored(BatteryHzKey), c.batteryHz);
        EXPECT_EQ(Stored(BatteryMilliHzKey), c.batteryMilliHz);
        EXPECT_TRUE(ui.Reports.empty());
    }
}

// A profile line with decimals switches to its exact mode; one the program does not read is reported as today.
TEST_F(ExactRateShell, ProfileLinesWithDecimals) {
    const struct {
        const char* line;
        Strings changes;
        Strings reports;
    } cases[] = {
        {"exactline.exe@119.88", {"119880"}, {}},
        {"exactline.exe@119", {"119880"}, {}},
        {"exactline.exe@59.9", {}, {}},  // 59.94 lies 40 mHz away: no mode; the log says so
        {"exactline.exe@-59.94", {}, {"'-59.94' is not a valid integer value."}},
        {"exactline.exe@59.94.1", {}, {"'59.94.1' is not a valid integer value."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RemoveFiles();
        WriteFileBytes(TestSettingsPath(), kQuietSettings);
        WriteFileBytes(TestProfilePath(), std::string(c.line) + "\r\n");
        display.Primary.Current = ModeMilliHz(1920, 1080, 144000);
        ui = RecordingFrontEnd();
        Start();
        display.Changes.clear();
        processes.Names = {"exactline.exe"};
        shell->Tick();
        const size_t made = display.Changes.size();
        processes.Names.clear();
        shell->Tick();  // the program's end, so that the process table starts empty for the next case
        display.Changes.resize(made);
        Strings changes;
        for (const FakeDisplayDevice::Change& change : display.Changes) {
            changes.push_back(std::to_string(change.Mode.RefreshMilliHz));
        }
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(ui.Reports, c.reports);
    }
}

// A whole default rate that no text shows selects the text of the mode nearest to it, as a return would take it.
TEST_F(ExactRateShell, AWholeDefaultSelectsTheModeNearestToIt) {
    display.Primary.Modes = {ModeMilliHz(1920, 1080, 59940), ModeMilliHz(1920, 1080, 119880),
                             ModeMilliHz(1920, 1080, 144000)};
    Start();
    const OptionsState state = shell->OptionsContents();
    EXPECT_EQ(state.Rates, Strings({"119.88", "144", "59.94"}));
    EXPECT_EQ(state.Selected, 2) << "defaultHZ=60";
    ui.InputAnswers = {std::string("nearest.exe")};
    shell->AddProfile();
    EXPECT_EQ(ui.EventsStartingWith("frequency:"), Strings({"frequency:119.88,144,59.94|2"}));
}

}  // namespace
