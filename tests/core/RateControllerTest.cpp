// The rate controller as a table of event sequences against a recording display: after each step the device
// calls it made, the log lines it wrote and the state it shows.
#include "core/RateController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/Watcher.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeJournal.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/RecordingLog.h"

namespace {

using Lines = std::vector<std::string>;

// The events of a step, and what the test does to the display between them.
enum class On {
    Start,        // a profile's program starts: text = program, rate = the line's rate text
    End,          // the profile's program ends; battery = what the power source says
    // A step can also come while a profile is in force, as in the battery table, and then it has
    // to leave that profile's rate alone.
    Tick,         // a tick with no profile in force: `seconds` pass, then the power source says `battery`
    Hand,         // the user picks `hz` from the tray
    Check,        // the chosen output is looked for
    ProgramEnds,  // the program or the session ends
    Default,      // the default rate becomes `hz`
    Battery,      // the battery rate becomes `hz`
    Choose,       // the user chooses the output `text`
    // Unplug, Plug, Unreachable, Reachable, Off, OnAt and Outside alter only the fake display. The
    // controller is not told, so the step itself expects no calls, and a later event such as Check
    // or Changed brings the difference to light.
    Unplug,       // HDMI-A-1 goes
    Plug,         // HDMI-A-1 comes back
    Unreachable,  // the display gives no outputs
    Reachable,    // the display answers again
    // The answer stays in force until another Result step replaces it, so a table that lets one
    // change fail has to switch back to Successful before it expects a change to work.
    Result,       // the display answers every change with `result`
    ResultFor,    // the display answers the changes of output `text` with `result`
    Changed,      // the display tells of a change
    Resume,       // the machine has resumed
    Outside,      // another program puts DP-1 at `hz`
    Off,          // DP-1 is turned off
    OnAt,         // DP-1 is turned on again at `hz`
    // The number is the launch's identity and not a time: LaunchEnd has to carry the same
    // `seconds` value to end this launch.
    Launch,       // launch number `seconds` of the command `text` starts at `hz`
    LaunchEnd,    // launch number `seconds` ends
    Switch,       // the profile in force ends while `text`, at `rate`, runs
};

// One row of a table: the event, its inputs, then what must hold after it. The expected calls and
// log lines default to empty lists, so a step that leaves them out asserts that nothing was
// changed and nothing was logged. The state has no such neutral default: Describe never returns an
// empty text, so each step must give it.
struct Step {
    On on;
    std::string text = {};
    std::string rate = {};
    // Whole hertz, unlike the controller's own interface, which takes millihertz; Do converts it
    // with WholeRate where the controller is called.
    int32_t hz = 0;
    // Has two uses: time to pass for Tick, and the launch number for Launch and LaunchEnd. No step
    // needs both.
    int seconds = 0;
    // Three values matter here: true is battery, false is mains power, and nullopt is a source
    // that is not known. Leaving it out of a Tick or an End therefore means "unknown", not
    // "mains".
    std::optional<bool> battery = std::nullopt;
    DisplayChangeResult result = DisplayChangeResult::Successful;
    Lines calls = {};        // the display's ChangeMode calls, "<output>@<rate>"
    Lines log = {};          // the log lines written
    std::string state = {};  // Describe(State()) after the step
    // An empty text means "do not check", so a step cannot use this field to demand an empty panel
    // text.
    std::string panel = {};  // RatePanelText after the step, when given
};

// The switch has no default label, so that compilers which warn about unhandled enumerators can
// point at a new RateSource. A value not named here would leave the switch and read as "default".
std::string SourceName(RateSource source) {
    switch (source) {
        case RateSource::Profile:
            return "profile";
        case RateSource::ByHand:
            return "by hand";
        case RateSource::Battery:
            return "battery";
        case RateSource::Launch:
            return "launch";
        case RateSource::Default:
            break;
    }
    return "default";
}

// "profile game.exe 144", "by hand 75", "battery 60", "default 60", with " pending" while a return waits.
std::string Describe(const RateState& state) {
    // The pieces are joined with single spaces and the rate is taken as written, so a rate text
    // that itself begins with a space shows two: "profile C:\Games\Game.exe  0x78". The program's
    // name is left out when there is none, as in "by hand 75".
    std::string text = SourceName(state.Source);
    if (!state.Program.empty()) {
        text += " " + state.Program;
    }
    text += " " + state.RateText;
    // The mark is what tells a return that still has to be tried again from one that is finished,
    // since source and rate read the same in both cases.
    if (state.ReturnPending) {
        text += " pending";
    }
    return text;
}

// Two outputs: DP-1, the primary, at 60 Hz (60, 75, 100, 120, 144), and HDMI-A-1 at 75 Hz (50, 75, 100).
struct Bed {
    // The primary's current mode is the one MakeOutput gives, which the tests rely on being 60 Hz.
    // HDMI-A-1 gets its current mode here, at 75 Hz, so that a return sent to the wrong output
    // shows up as a wrong rate too.
    Bed() {
        display.Primary = FakeDisplayDevice::MakeOutput("DP-1", "DP-1");
        // With custom modes off the listed rates are the whole choice. The tables count on it: a
        // profile at 85 Hz must end in the "not supported" line without any ChangeMode call.
        display.Primary.CustomModes = false;
        for (const int32_t hz : {60, 75, 100, 120, 144}) {
            display.Primary.Modes.push_back(ModeHz(1920, 1080, hz));
        }
        // The output is built in a member first and then copied into the display, so that an
        // Unplug step can drop the copy and a Plug step can bring it back.
        hdmi = FakeDisplayDevice::MakeOutput("HDMI-A-1", "HDMI-A-1");
        hdmi.CustomModes = false;
        hdmi.Modes = {ModeHz(1920, 1080, 50), ModeHz(1920, 1080, 75), ModeHz(1920, 1080, 100)};
        hdmi.Current = ModeHz(1920, 1080, 75);
        display.Others = {hdmi};
        // Rates are given to the controller in millihertz: 60000 is 60 Hz.
        rate.SetDefaultRate(60000);
        // The clock reads the member `now`, so time stands still until a Tick step moves it and no
        // test has to sleep. The lambda holds `this`, so a Bed must stay at the address where it
        // was built.
        rate.SetClock([this] { return now; });
    }

    // Steps run in order on the same controller and display, so each one starts from what the
    // earlier ones left. Only the two recordings are emptied in between, which makes the expected
    // calls and log lines those of the one step.
    void Run(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            // Failures inside the loop are reported with the step's number, counted from 1 in the
            // order of the table.
            SCOPED_TRACE("step " + std::to_string(i + 1));
            // Must come before Do: without it the calls of earlier steps would be compared again
            // with this step's list.
            display.Changes.clear();
            log.Log.clear();
            Do(step);
            EXPECT_EQ(display.ChangeLog(), step.calls);
            EXPECT_EQ(log.Log, step.log);
            EXPECT_EQ(Describe(rate.State()), step.state);
            if (!step.panel.empty()) {
                EXPECT_EQ(RatePanelText(rate.State()), step.panel);
            }
        }
    }

    // Turns a step into either a call on the controller or an edit of the fake display. The split
    // matters when a step is added: an edit alone gives the controller no chance to react, so the
    // reaction belongs in the expectations of a later step.
    void Do(const Step& step) {
        switch (step.on) {
            case On::Start: {
                int32_t milliHz = 0;
                // The rate goes through ParseProfileLine instead of being computed here, so the
                // tables may use any spelling the profile list accepts. For example " 0x78" is 7 *
                // 16 + 8 = 120 Hz, while the text handed on for log and panel stays " 0x78".
                EXPECT_TRUE(ParseProfileLine(step.text + "@" + step.rate).MilliHz.has_value());
                milliHz = *ParseProfileLine(step.text + "@" + step.rate).MilliHz;
                rate.ProfileStarted(ProfileStart{step.text + "@" + step.rate, step.text, step.rate, milliHz});
                break;
            }
            case On::End:
                rate.ProfileEnded(step.battery);
                break;
            case On::Tick:
                // Time has to move before the power source is reported, because that call is also
                // where a waiting return is tried again and it must see the new time.
                now += std::chrono::seconds(step.seconds);
                // This one call serves as the controller's regular tick: it follows the power
                // source and, when a return is pending, decides whether the next try is due.
                rate.PowerSourceIs(step.battery);
                break;
            case On::Hand:
                rate.PickedByHand(WholeRate(step.hz));
                break;
            case On::Check:
                rate.Check();
                break;
            case On::ProgramEnds:
                ended = rate.ProgramEnds();
                break;
            case On::Default:
                rate.SetDefaultRate(WholeRate(step.hz));
                break;
            case On::Battery:
                // Setting the rate changes nothing on the display by itself. The battery table
                // expects the state to stay "battery 75" after this call with 100 and to become
                // "battery 100" at the next Tick.
                rate.SetBatteryRate(WholeRate(step.hz));
                break;
            case On::Choose:
                rate.ChooseOutput(step.text);
                break;
            case On::Unplug:
                display.Others.clear();
                break;
            case On::Plug:
                // Copies the untouched member, so the output comes back at 75 Hz with its full
                // list of modes, whatever rate it had when it was unplugged.
                display.Others = {hdmi};
                break;
            case On::Unreachable:
                display.Reachable = false;
                break;
            case On::Reachable:
                display.Reachable = true;
                break;
            case On::Result:
                // Read by the fake at later changes; nothing is changed now.
                display.Result = step.result;
                break;
            case On::ResultFor:
                display.ResultFor[step.text] = step.result;
                break;
            case On::Changed:
                // The argument separates plain news of a change (false) from a resume (true). It
                // decides how an unexpected rate is read: plain news may mean another program's
                // choice, which is kept, while after a resume the rate in force is put back.
                rate.DisplayChanged(false);
                break;
            case On::Resume:
                rate.DisplayChanged(true);
                break;
            case On::Outside:
            // Both steps do the same to the display. What sets them apart is what the controller
            // saw before: after an output was seen off, a new rate counts as the display coming
            // back; without that, it counts as another program's change.
            case On::OnAt:
                display.Primary.Current = ModeHz(1920, 1080, step.hz);
                break;
            case On::Off:
                // An empty mode is how the fake shows an output that is still listed but turned
                // off, in contrast to Unplug, where the output is gone from the list.
                display.Primary.Current = DisplayMode{};
                break;
            case On::Launch:
                // The step's `seconds` becomes the launch's number here, and LaunchEnd below has
                // to convert it in the same way for the two to meet.
                rate.LaunchStarted(LaunchStart{static_cast<uint64_t>(step.seconds), WholeRate(step.hz), step.text});
                break;
            case On::LaunchEnd:
                rate.LaunchEnded(static_cast<uint64_t>(step.seconds));
                break;
            case On::Switch: {
                const ProfileEntry entry = ParseProfileLine(step.text + "@" + step.rate);
                // The end of one profile and the start of the next arrive as a single event, so
                // the controller can go straight to the new rate without a visit to the default
                // rate in between.
                rate.ProfileSwitched(ProfileStart{entry.Line, entry.Program, entry.RateText, *entry.MilliHz});
                break;
            }
        }
    }

    // The order of the members matters: the controller is built from the display and the log, so
    // both are declared, and thereby constructed, before it and destroyed after it.
    FakeDisplayDevice display;
    DisplayOutput hdmi;
    RecordingLog log;
    RateController rate{display, log};
    // Starts at a fixed point and moves only by Tick steps, which makes the retry times in the
    // tables exact.
    RateController::Clock::time_point now{std::chrono::hours(1)};
    bool ended = false;
};

// The line for a successful change to 144 Hz. The rate in it is the profile's own text, which is
// why other spellings in the tables need their own expected line.
const Lines kSet144 = {"Frequency was set to: 144Hz"};
// What the end of game.exe logs when the return succeeds at once. There is deliberately no
// "Frequency was set to" line among them: a first return that works is announced, not confirmed.
const Lines kEnd60 = {"Process game.exe not running.", "Returning to default frequency: 60Hz"};

// Covers how profiles, picks by hand and returns take turns. The retry case shows the timing: the
// return fails, 9 seconds later nothing happens, at 10 seconds it is tried and fails in silence,
// at 15 nothing happens, and at 20 it succeeds and is logged once.
TEST(RateController, ProfilesPicksAndReturns) {
    const struct {
        // Doubles as the trace text of a failure, so it should say which rule the case holds.
        const char* what;
        // A profile counts as in force even when its change was refused, so in the cases with a
        // bad result the state still names the program and its rate. A result of NotUpdated leaves
        // no log line at all, whereas a rate the output does not list is logged without the
        // display being asked.
        std::vector<Step> steps;
    } cases[] = {
        {"a profile, then its end returns to the default rate without a word about the change",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144",
           .panel = "game.exe @ 144Hz"},
          {.on = On::End, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default 60", .panel = "NONE"},
          {.on = On::Tick, .seconds = 60, .state = "default 60"}}},
        {"the rate and the name as written",
         {{.on = On::Start,
           .text = "C:\\Games\\Game.exe",
           .rate = " 0x78",
           .calls = {"DP-1@120"},
           .log = {"Frequency was set to:  0x78Hz"},
           .state = "profile C:\\Games\\Game.exe  0x78",
           .panel = "C:\\Games\\Game.exe @  0x78Hz"}}},
        {"a later start wins; the end of the last returns",
         {{.on = On::Start,
           .text = "a.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "profile a.exe 100"},
          {.on = On::Start,
           .text = "b.exe",
           .rate = "120",
           .calls = {"DP-1@120"},
           .log = {"Frequency was set to: 120Hz"},
           .state = "profile b.exe 120"},
          {.on = On::End,
           .calls = {"DP-1@60"},
           .log = {"Process b.exe not running.", "Returning to default frequency: 60Hz"},
           .state = "default 60"}}},
        {"every result of a profile's change is logged, and the profile is in force whatever it was",
         {{.on = On::Result, .result = DisplayChangeResult::Restart, .state = "default 60"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = {"PC has to be rebooted to take effect."},
           .state = "profile game.exe 144"},
          {.on = On::Result, .result = DisplayChangeResult::BadMode, .state = "profile game.exe 144"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Frequency 100Hz not supported by monitor!"},
           .state = "profile game.exe 100"},
          {.on = On::Result, .result = DisplayChangeResult::NotUpdated, .state = "profile game.exe 100"},
          {.on = On::Start, .text = "game.exe", .rate = "75", .calls = {"DP-1@75"}, .state = "profile game.exe 75"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "85",
           .log = {"Frequency 85Hz not supported by monitor!"},
           .state = "profile game.exe 85"}}},
        {"a failed return is logged once, tried again once per interval in silence, and its success logged",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Result, .result = DisplayChangeResult::Failed, .state = "profile game.exe 144"},
          {.on = On::End,
           .calls = {"DP-1@60"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 60Hz",
                   "VGA driver failed to set 60Hz mode !"},
           .state = "default 60 pending"},
          {.on = On::Tick, .seconds = 9, .state = "default 60 pending"},
          {.on = On::Tick, .seconds = 1, .calls = {"DP-1@60"}, .state = "default 60 pending"},
          {.on = On::Tick, .seconds = 5, .state = "default 60 pending"},
          {.on = On::Result, .result = DisplayChangeResult::Successful, .state = "default 60 pending"},
          {.on = On::Tick,
           .seconds = 5,
           .calls = {"DP-1@60"},
           .log = {"Frequency was set to: 60Hz"},
           .state = "default 60"},
          {.on = On::Tick, .seconds = 30, .state = "default 60"}}},
        {"a return that needs a restart is not tried again",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Result, .result = DisplayChangeResult::Restart, .state = "profile game.exe 144"},
          {.on = On::End,
           .calls = {"DP-1@60"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 60Hz",
                   "PC has to be rebooted to take effect."},
           .state = "default 60"},
          {.on = On::Tick, .seconds = 30, .state = "default 60"}}},
        {"a display that does not answer: the return waits for it",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Unreachable, .state = "profile game.exe 144"},
          {.on = On::End,
           .log = {"Process game.exe not running.", "Returning to default frequency: 60Hz",
                   "VGA driver failed to set 60Hz mode !"},
           .state = "default 60 pending"},
          {.on = On::ProgramEnds, .state = "default 60"}}},
        {"a new profile ends a pending return",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Result, .result = DisplayChangeResult::Failed, .state = "profile game.exe 144"},
          {.on = On::End,
           .calls = {"DP-1@60"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 60Hz",
                   "VGA driver failed to set 60Hz mode !"},
           .state = "default 60 pending"},
          {.on = On::Result, .result = DisplayChangeResult::Successful, .state = "default 60 pending"},
          {.on = On::Start,
           .text = "other.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "profile other.exe 100"},
          {.on = On::End,
           .calls = {"DP-1@60"},
           .log = {"Process other.exe not running.", "Returning to default frequency: 60Hz"},
           .state = "default 60"},
          {.on = On::Tick, .seconds = 30, .state = "default 60"}}},
        {"a pick by hand over a profile is kept until the profile ends; the end returns",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Hand,
           .hz = 75,
           .calls = {"DP-1@75"},
           .log = {"Frequency was set to: 75Hz"},
           .state = "by hand game.exe 75",
           .panel = "game.exe @ 75Hz"},
          {.on = On::End, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default 60"}}},
        {"a pick by hand with nothing in force stays, also at the end of the program",
         {{.on = On::Hand,
           .hz = 100,
           .calls = {"DP-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "by hand 100",
           .panel = " @ 100Hz"},
          {.on = On::Tick, .seconds = 30, .state = "by hand 100"},
          {.on = On::ProgramEnds, .state = "by hand 100"}}},
        {"a pick by hand gives way to a profile and ends a pending return",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Result, .result = DisplayChangeResult::Failed, .state = "profile game.exe 144"},
          {.on = On::End,
           .calls = {"DP-1@60"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 60Hz",
                   "VGA driver failed to set 60Hz mode !"},
           .state = "default 60 pending"},
          {.on = On::Result, .result = DisplayChangeResult::Successful, .state = "default 60 pending"},
          {.on = On::Hand,
           .hz = 75,
           .calls = {"DP-1@75"},
           .log = {"Frequency was set to: 75Hz"},
           .state = "by hand 75"},
          {.on = On::Tick, .seconds = 30, .state = "by hand 75"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"}}},
        {"the end of the program returns a profile's rate without a word, once",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::ProgramEnds, .calls = {"DP-1@60"}, .state = "default 60"},
          {.on = On::ProgramEnds, .state = "default 60"}}},
        {"a hand-edited default the output lacks is still asked for, and tried again",
         {{.on = On::Default, .hz = 999999, .state = "default 999999"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::End,
           .log = {"Process game.exe not running.", "Returning to default frequency: 999999Hz",
                   "Frequency 999999Hz not supported by monitor!"},
           .state = "default 999999 pending"}}},
    };
    // Each case gets a new Bed, so pending returns, answers set by Result and the time that has
    // passed do not leak from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.Run(c.steps);
    }
}

// With no default rate known (a first run that could not store one, or a hand-edited value that is no rate),
// every return goes to the rate the output had before our first change, never to 0 Hz.
TEST(RateController, TheDisplayChangingUnderUs) {
    // The common first step of the cases below: it puts game.exe at 144 Hz in force, so that there
    // is a rate of ours which the display can lose.
    const Step start144 = {.on = On::Start,
                           .text = "game.exe",
                           .rate = "144",
                           .calls = {"DP-1@144"},
                           .log = kSet144,
                           .state = "profile game.exe 144"};
    // The cases turn on what the controller saw last. In the first, the Changed step while DP-1 is
    // off is essential: it shows the controller the gap. Leave it out and the display would look
    // just as it does after Outside, a plain jump from 144 to 60 Hz.
    const struct {
        const char* what;
        // A rate put back after a gap gets one line that names both rates, "came back at 60Hz:
        // setting 144Hz", and no separate line for success. A second Changed step checks that the
        // repair does not set off another one when its own news arrives.
        std::vector<Step> steps;
    } cases[] = {
        {"turned off and on again at 60 Hz: the profile's rate again, logged once",
         {start144,
          {.on = On::Off, .state = "profile game.exe 144"},
          {.on = On::Changed, .state = "profile game.exe 144"},
          {.on = On::OnAt, .hz = 60, .state = "profile game.exe 144"},
          {.on = On::Changed,
           .calls = {"DP-1@144"},
           .log = {"Display DP-1 came back at 60Hz: setting 144Hz"},
           .state = "profile game.exe 144"},
          {.on = On::Changed, .state = "profile game.exe 144"},
          {.on = On::End, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default 60"}}},
        {"our own change's news changes nothing",
         {start144,
          {.on = On::Changed, .state = "profile game.exe 144"},
          {.on = On::Hand,
           .hz = 120,
           .calls = {"DP-1@120"},
           .log = {"Frequency was set to: 120Hz"},
           .state = "by hand game.exe 120"},
          {.on = On::Changed, .state = "by hand game.exe 120"}}},
        {"another program's change is kept like a pick by hand; the profile's end still returns",
         {start144,
          {.on = On::Outside, .hz = 100, .state = "profile game.exe 144"},
          {.on = On::Changed,
           .log = {"Display DP-1 was set to 100Hz by another program: keeping it"},
           .state = "by hand game.exe 100"},
          {.on = On::Changed, .state = "by hand game.exe 100"},
          {.on = On::End, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default 60"}}},
        {"another program's change with nothing of ours in force is left without a word",
         {{.on = On::Outside, .hz = 100, .state = "default 60"},
          {.on = On::Changed, .state = "default 60"},
          {.on = On::Resume, .state = "default 60"}}},
        {"a resume that finds another rate puts the rate in force back; one that finds it changes nothing",
         {start144,
          {.on = On::Resume, .state = "profile game.exe 144"},
          {.on = On::OnAt, .hz = 60, .state = "profile game.exe 144"},
          {.on = On::Resume,
           .calls = {"DP-1@144"},
           .log = {"Display DP-1 came back at 60Hz: setting 144Hz"},
           .state = "profile game.exe 144"}}},
        {"the battery rate comes back too, its result logged only when it fails",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75"},
          {.on = On::Off, .state = "battery 75"},
          {.on = On::Changed, .state = "battery 75"},
          {.on = On::Result, .result = DisplayChangeResult::Failed, .state = "battery 75"},
          {.on = On::OnAt, .hz = 60, .state = "battery 75"},
          {.on = On::Changed,
           .calls = {"DP-1@75"},
           .log = {"Display DP-1 came back at 60Hz: setting 75Hz", "VGA driver failed to set 75Hz mode !"},
           .state = "battery 75"}}},
        {"an unreachable display that answers again counts as come back",
         {start144,
          {.on = On::Unreachable, .state = "profile game.exe 144"},
          {.on = On::Changed, .state = "profile game.exe 144"},
          {.on = On::OnAt, .hz = 60, .state = "profile game.exe 144"},
          {.on = On::Reachable, .state = "profile game.exe 144"},
          {.on = On::Changed,
           .calls = {"DP-1@144"},
           .log = {"Display DP-1 came back at 60Hz: setting 144Hz"},
           .state = "profile game.exe 144"}}},
        {"a second output plugged in while the chosen one stays as it was changes nothing",
         {{.on = On::Unplug, .state = "default 60"},
          start144,
          {.on = On::Plug, .state = "profile game.exe 144"},
          {.on = On::Changed, .state = "profile game.exe 144"}}},
    };
    // The display is rebuilt for each case, because these steps leave it off, unreachable or at
    // another program's rate.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.Run(c.steps);
    }
}

// A launch outranks profiles while it runs. A profile that starts meanwhile is only remembered:
// the state becomes "launch game.exe 144" without a call, and its rate of 100 Hz would be applied
// only if it still ran when the launch ended.
TEST(RateController, LaunchesWinWhileTheyRun) {
    const struct {
        const char* what;
        // In the case of two launches, number 1 at 100 Hz ends while number 2 at 144 Hz runs: it
        // is logged but nothing changes. Ending number 1 a second time is ignored without a line.
        // Only the end of number 2, the last one left, returns the output to 60 Hz.
        std::vector<Step> steps;
    } cases[] = {
        {"a launch over a profile: its rate while it runs, the profile's after",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "profile game.exe 100"},
          {.on = On::Launch,
           .text = "run.sh",
           .hz = 144,
           .seconds = 1,
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "launch game.exe 144"},
          {.on = On::LaunchEnd,
           .seconds = 1,
           .calls = {"DP-1@100"},
           .log = {"Launch of run.sh ended.", "Frequency was set to: 100Hz"},
           .state = "profile game.exe 100"}}},
        {"a profile that starts and ends under a launch changes nothing until the launch ends",
         {{.on = On::Launch,
           .text = "run.sh",
           .hz = 144,
           .seconds = 1,
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "launch 144"},
          {.on = On::Start, .text = "game.exe", .rate = "100", .state = "launch game.exe 144"},
          {.on = On::End, .log = {"Process game.exe not running."}, .state = "launch 144"},
          {.on = On::LaunchEnd,
           .seconds = 1,
           .calls = {"DP-1@60"},
           .log = {"Launch of run.sh ended.", "Returning to default frequency: 60Hz"},
           .state = "default 60"}}},
        {"two launches: the later one's rate; the earlier one's when it ends first or last",
         {{.on = On::Launch,
           .text = "a",
           .hz = 100,
           .seconds = 1,
           .calls = {"DP-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "launch 100"},
          {.on = On::Launch,
           .text = "b",
           .hz = 144,
           .seconds = 2,
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "launch 144"},
          {.on = On::LaunchEnd, .seconds = 1, .log = {"Launch of a ended."}, .state = "launch 144"},
          {.on = On::LaunchEnd, .seconds = 1, .state = "launch 144"},
          {.on = On::LaunchEnd,
           .seconds = 2,
           .calls = {"DP-1@60"},
           .log = {"Launch of b ended.", "Returning to default frequency: 60Hz"},
           .state = "default 60"}}},
        {"the program's end returns from a launch",
         {{.on = On::Launch,
           .text = "a",
           .hz = 144,
           .seconds = 1,
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "launch 144"},
          {.on = On::ProgramEnds, .calls = {"DP-1@60"}, .state = "default 60"}}},
        {"one switch from one profile to the next",
         {{.on = On::Start,
           .text = "a.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "profile a.exe 100"},
          {.on = On::Switch,
           .text = "b.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = {"Process a.exe not running.", "Frequency was set to: 144Hz"},
           .state = "profile b.exe 144"}}},
    };
    // Launch numbers may repeat between cases, since a new controller is built for each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.Run(c.steps);
    }
}

// A display that notes, at each change, how many entries the journal holds by then.
struct JournalledDisplay : FakeDisplayDevice {
    // Takes the count before handing over to the base class, so the number recorded is what the
    // journal held when the change was requested. Counting afterwards could not tell an entry
    // written in time from one written too late.
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        EntriesAtChange.push_back(journal.Entries.size());
        return FakeDisplayDevice::ChangeMode(output, mode);
    }
    // Kept inside the display so that the override can read it. The controller under test has to
    // be given this very journal, or the counts would stay at zero.
    FakeJournal journal;
    // One number for each ChangeMode call, in the order of the calls.
    std::vector<size_t> EntriesAtChange;
};

// Mind the order of the two rates: first the one that was set, then the one to go back to.
// EntryOf(self, "DP-1", 144, 60) records an output put at 144 Hz that belongs at 60 Hz. The
// output's one name fills both of the entry's text fields.
JournalEntry EntryOf(JournalOwner owner, std::string output, int32_t setHz, int32_t returnHz) {
    return JournalEntry{owner, output, output, ModeHz(1920, 1080, setHz), ModeHz(1920, 1080, returnHz)};
}

// What the next start does with what a program that ended left in the journal.
TEST(RateController, JournalLeftByAnEndedProgram) {
    // The two owners differ only in whether the fake journal lists them as alive: `alive` is put
    // into AliveOwners for each case and `gone` is not, so an entry of `gone` is one whose program
    // has ended.
    const JournalOwner gone{77, 5};
    const JournalOwner alive{78, 6};
    // Three things decide an entry's fate: whether its owner still runs, whether its output is
    // there, and whether that output still shows exactly the rate recorded as set. Only an ended
    // owner and an exact match lead to a return; an absent output keeps its entry waiting, and a
    // rate that no longer matches drops it.
    const struct {
        const char* what;
        std::vector<JournalEntry> entries;
        // Makes the journal count as unreadable even though the case fills in an entry. DP-1 shows
        // that entry's 144 Hz, so a controller that acted on it would be caught by a call to 60
        // Hz.
        bool unreadable;
        // Kept in millihertz because the comparison must be exact: 59940 and 60000 would both be
        // 60 when rounded, yet the first is taken as the user's own rate and left alone.
        int32_t showing;  // DP-1's rate at the start, in millihertz
        Lines calls;
        Lines log;
        // The entries that must remain afterwards. The list is separate from the calls because an
        // entry can go without any change to the display.
        std::vector<JournalEntry> left;
    } cases[] = {
        {"none: nothing happens", {}, false, 144000, {}, {}, {}},
        {"the output still shows the rate set: it goes back, and the entry",
         {EntryOf(gone, "DP-1", 144, 60)},
         false,
         144000,
         {"DP-1@60"},
         {"Returned DP-1 to 60Hz after an unexpected end"},
         {}},
        {"the output shows another rate: the user's, left alone; the entry goes",
         {EntryOf(gone, "DP-1", 144, 60)},
         false,
         75000,
         {},
         {},
         {}},
        {"the output shows 59.94 Hz where 60 was set: the user's, left alone",
         {EntryOf(gone, "DP-1", 60, 144)},
         false,
         59940,
         {},
         {},
         {}},
        {"a file that is no journal of ours: removed with a line, nothing trusted",
         {EntryOf(gone, "DP-1", 144, 60)},
         true,
         144000,
         {},
         {"The display journal could not be read: it has been removed"},
         {}},
        {"another output, not there now: the entry waits for it",
         {EntryOf(gone, "DP-9", 144, 60)},
         false,
         144000,
         {},
         {},
         {EntryOf(gone, "DP-9", 144, 60)}},
        {"a rate to return to that the output does not offer: said, and the entry goes",
         {EntryOf(gone, "DP-1", 144, 85)},
         false,
         144000,
         {},
         {"Frequency 85Hz not supported by monitor!"},
         {}},
        {"a program that still runs keeps its entry, and its rate",
         {EntryOf(alive, "DP-1", 144, 60)},
         false,
         144000,
         {},
         {},
         {EntryOf(alive, "DP-1", 144, 60)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        FakeJournal journal;
        journal.Entries = c.entries;
        journal.Unreadable = c.unreadable;
        journal.AliveOwners = {alive};
        // The rate has to be in place before recovery runs, since recovery compares what the
        // output shows with what the entry says was set.
        bed.display.Primary.Current = ModeMilliHz(1920, 1080, c.showing);
        // The journal must be attached before RecoverFromJournal, which has nothing to work on
        // without it.
        bed.rate.SetJournal(&journal);
        bed.rate.RecoverFromJournal();
        EXPECT_EQ(bed.display.ChangeLog(), c.calls);
        EXPECT_EQ(bed.log.Log, c.log);
        EXPECT_EQ(journal.Entries, c.left);
        // Recovery repairs the output but puts no rate in force: whatever was returned, the
        // controller itself starts out at its default.
        EXPECT_EQ(Describe(bed.rate.State()), "default 60");
    }
}

// A program that ends while a rate of ours is in force over the one it set: our return goes to the rate it
// recorded, not to its rate.
TEST(RateController, JournalOfAProgramThatEndsUnderOurRate) {
    // Two programs are stacked on one output here. The launcher took DP-1 from 60 to 144 Hz, then
    // our profile takes it from 144 to 100 Hz. Once the launcher is gone nobody else will undo its
    // change, so our own return has to go all the way to 60 Hz.
    Bed bed;
    bed.rate.SetDefaultRate(0);  // the return goes to the rate before our first change
    FakeJournal journal;
    const JournalOwner launcher{77, 5};
    journal.Entries = {EntryOf(launcher, "DP-1", 144, 60)};
    // While the launcher counts as alive its entry is left to it, which is what the first
    // expectation below checks.
    journal.AliveOwners = {launcher};
    bed.display.Primary.Current = ModeHz(1920, 1080, 144);
    bed.rate.SetJournal(&journal);
    bed.rate.RecoverFromJournal();
    EXPECT_TRUE(bed.display.Changes.empty()) << "its program still runs";

    // At this moment the output shows 144 Hz, so the rate before our first change is the
    // launcher's 144 Hz and not the user's 60 Hz.
    bed.rate.ProfileStarted(ProfileStart{"under-ours.exe@100", "under-ours.exe", "100", 100000});
    // From here on the launcher counts as ended, but the controller learns of it only when it next
    // looks at the journal.
    journal.AliveOwners.clear();
    bed.display.Others.clear();  // a change of the outputs makes the controller look at the journal again
    bed.rate.DisplayChanged(false);
    // The end of the launcher must not move the output, because our 100 Hz is in force over its
    // rate. Only the call made by the profile's start may be in the list.
    EXPECT_EQ(bed.display.ChangeLog(), Lines({"DP-1@100"})) << "nothing but our own change";
    // The two entries have become one: it is ours, names our 100 Hz as the rate set, and has taken
    // over the launcher's 60 Hz as the rate to return to.
    EXPECT_EQ(journal.Entries, std::vector<JournalEntry>{EntryOf(journal.SelfOwner, "DP-1", 100, 60)});

    bed.display.Changes.clear();
    bed.rate.ProfileEnded(std::nullopt);
    // Without the taken-over rate this would be a return to 144 Hz, the rate found when our
    // profile started.
    EXPECT_EQ(bed.display.ChangeLog(), Lines({"DP-1@60"}));
    EXPECT_TRUE(journal.Entries.empty());
}

// Each change away from the user's rate is written down before it is made, and its entry goes once the output
// is back; a journal that cannot be written is said once and changes nothing else.
TEST(RateController, JournalOfOurChanges) {
    // Built by hand instead of through Bed, because the display has to be the kind that counts
    // journal entries at each change.
    JournalledDisplay display;
    display.Primary = FakeDisplayDevice::MakeOutput("DP-1", "DP-1");
    display.Primary.CustomModes = false;
    for (const int32_t hz : {60, 100, 144}) {
        display.Primary.Modes.push_back(ModeHz(1920, 1080, hz));
    }
    RecordingLog log;
    RateController rate(display, log);
    rate.SetDefaultRate(60000);
    // Points the controller at the display's own journal, the one the override counts.
    rate.SetJournal(&display.journal);
    // Entries written by the controller carry this owner, which is how they are told from other
    // programs' entries further down.
    const JournalOwner self = display.journal.SelfOwner;

    rate.ProfileStarted(ProfileStart{"journalled.exe@144", "journalled.exe", "144", 144000});
    // The one change so far found one entry already there. An entry written after the change would
    // give 0, and a program that died between the two would leave an output nobody returns.
    EXPECT_EQ(display.EntriesAtChange, std::vector<size_t>{1}) << "written before the change";
    EXPECT_EQ(display.journal.Entries, std::vector<JournalEntry>{EntryOf(self, "DP-1", 144, 60)});
    rate.PickedByHand(100000);
    // The second change updates our entry and does not add one. The rate to return to stays 60 Hz
    // although the output showed 144 Hz when 100 was picked: it is the user's rate that is kept,
    // not the last one.
    EXPECT_EQ(display.journal.Entries, std::vector<JournalEntry>{EntryOf(self, "DP-1", 100, 60)});
    rate.ProfileEnded(std::nullopt);
    // The output is back at the user's rate, so an entry left behind now would only make the next
    // start look for something to undo.
    EXPECT_TRUE(display.journal.Entries.empty());

    // Another program's entry is kept through ours.
    const JournalEntry other = EntryOf(JournalOwner{9, 9}, "DP-2", 120, 60);
    display.journal.Entries = {other};
    // The other owner has to count as alive, since the entries of an ended program are cleared up
    // and the test is about one that must stay.
    display.journal.AliveOwners = {other.Owner};
    rate.ProfileStarted(ProfileStart{"journalled.exe@144", "journalled.exe", "144", 144000});
    // Our entry is added behind the other program's, and the comparison depends on that order.
    EXPECT_EQ(display.journal.Entries, (std::vector<JournalEntry>{other, EntryOf(self, "DP-1", 144, 60)}));
    rate.ProgramEnds();
    // The end of the program takes away only what is ours.
    EXPECT_EQ(display.journal.Entries, std::vector<JournalEntry>{other});

    // From here on each write to the journal fails. Two changes follow, so that a warning repeated
    // for each change would be noticed.
    display.journal.Fails = true;
    log.Log.clear();
    rate.ProfileStarted(ProfileStart{"journalled.exe@144", "journalled.exe", "144", 144000});
    rate.PickedByHand(100000);
    // A journal that cannot be written must not cost the user the rate: the last pick, 100 Hz, is
    // really on the output.
    EXPECT_EQ(RoundedHz(display.Primary.Current.RefreshMilliHz), 100) << "the changes are made all the same";
    // Stops the test here if nothing was logged, since the next line reads the first entry.
    ASSERT_FALSE(log.Log.empty());
    // A result of 0 from rfind with start position 0 means that the line begins with this text.
    // What follows the colon is the cause and is left open.
    EXPECT_EQ(log.Log[0].rfind("The display journal could not be written: ", 0), 0u) << log.Log[0];
    // Two changes failed to be recorded, yet only one line may mention the journal.
    EXPECT_EQ(std::count_if(log.Log.begin(), log.Log.end(),
                            [](const std::string& line) { return line.find("journal") != std::string::npos; }),
              1);
}

TEST(RateController, WithNoDefaultAReturnGoesToTheRateBeforeOurFirstChange) {
    // Both zero and a negative number have to be treated as "no default known". The value still
    // appears in the state text as it is, for example "default -1", while the actual return goes
    // to 60 Hz.
    for (const int32_t unknown : {0, -1}) {
        SCOPED_TRACE(unknown);
        Bed bed;
        // The pick at 100 Hz is there to show that a second change does not replace the remembered
        // rate: the return goes to 60, not to 144. The second start then checks that the end of
        // the program uses the same rule as the end of a profile.
        bed.Run({{.on = On::Default, .hz = unknown, .state = "default " + std::to_string(unknown)},
                 {.on = On::Start,
                  .text = "game.exe",
                  .rate = "144",
                  .calls = {"DP-1@144"},
                  .log = kSet144,
                  .state = "profile game.exe 144"},
                 {.on = On::Hand,
                  .hz = 100,
                  .calls = {"DP-1@100"},
                  .log = {"Frequency was set to: 100Hz"},
                  .state = "by hand game.exe 100"},
                 {.on = On::End, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default " + std::to_string(unknown)},
                 {.on = On::Start,
                  .text = "game.exe",
                  .rate = "144",
                  .calls = {"DP-1@144"},
                  .log = kSet144,
                  .state = "profile game.exe 144"},
                 {.on = On::ProgramEnds, .calls = {"DP-1@60"}, .state = "default " + std::to_string(unknown)}});
        EXPECT_EQ(bed.display.Primary.Current.RefreshMilliHz, 60000);
    }
}

// The exact mode the output had comes back: 59.94 Hz stays 59.94 Hz, not the 60 Hz beside it.
TEST(RateController, TheReturnWithoutADefaultPutsTheExactModeBack) {
    Bed bed;
    // Two neighbouring modes, 59.94 and 60 Hz, so that a return which went by the rounded rate
    // could pick the wrong one.
    bed.display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeMilliHz(1920, 1080, 59940), ModeHz(1920, 1080, 144)};
    // The output starts in the 59.94 Hz mode itself, native id included, which the last
    // expectation compares.
    bed.display.Primary.Current = bed.display.Primary.Modes[1];
    // With no default rate the controller must return to the mode it found and not to a rate it
    // would have to look up.
    bed.rate.SetDefaultRate(0);
    bed.rate.ProfileStarted(ProfileStart{"exactmode.exe@144", "exactmode.exe", "144", 144000});
    bed.rate.ProfileEnded(std::nullopt);
    // One change to 144 Hz and one back. The check stops the test before index 1 is read if the
    // return did not happen.
    ASSERT_EQ(bed.display.Changes.size(), 2u);
    // The native id is compared instead of the rate, because it names one exact mode of the list.
    EXPECT_EQ(bed.display.Changes[1].Mode.NativeId, bed.display.Primary.Modes[1].NativeId);
}

// Expected once for each time the output goes missing, not once for each look at it.
const Lines kAbsent = {"Display HDMI-A-1 not found, using the primary display"};

// The default rate belongs to the chosen output. The primary, when it stands in, goes back to the
// rate it had itself: with a default of 100 Hz and HDMI-A-1 unplugged, DP-1 still returns to 60
// Hz, although the state then reads "default 100".
TEST(RateController, TheChosenOutput) {
    const struct {
        const char* what;
        // When the chosen output comes back, the order is fixed: first DP-1 goes back to 60 Hz,
        // then HDMI-A-1 is set to 100 Hz. If the first part fails, it is logged and DP-1 stays on
        // the list of things to undo, so the profile's end changes both outputs, the chosen one
        // first.
        std::vector<Step> steps;
    } cases[] = {
        {"changes and returns go to the chosen output only",
         {{.on = On::Default, .hz = 75, .state = "default 75"},
          {.on = On::Choose, .text = "hdmi-a-1", .state = "default 75"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "50",
           .calls = {"HDMI-A-1@50"},
           .log = {"Frequency was set to: 50Hz"},
           .state = "profile game.exe 50"},
          {.on = On::End,
           .calls = {"HDMI-A-1@75"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 75Hz"},
           .state = "default 75"},
          {.on = On::Hand,
           .hz = 100,
           .calls = {"HDMI-A-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "by hand 100"}}},
        {"while it is unplugged the primary stands in and goes back to its own rate, never to the chosen one's",
         {{.on = On::Choose, .text = "HDMI-A-1", .state = "default 60"},
          {.on = On::Default, .hz = 100, .state = "default 100"},
          {.on = On::Unplug, .state = "default 100"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = {"Display HDMI-A-1 not found, using the primary display", "Frequency was set to: 144Hz"},
           .state = "profile game.exe 144"},
          {.on = On::End, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default 100"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::ProgramEnds, .calls = {"DP-1@60"}, .state = "default 100"}}},
        {"when it comes back, the primary goes back and the rate moves to it",
         {{.on = On::Choose, .text = "HDMI-A-1", .state = "default 60"},
          {.on = On::Default, .hz = 75, .state = "default 75"},
          {.on = On::Unplug, .state = "default 75"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Display HDMI-A-1 not found, using the primary display", "Frequency was set to: 100Hz"},
           .state = "profile game.exe 100"},
          {.on = On::Check, .state = "profile game.exe 100"},
          {.on = On::Plug, .state = "profile game.exe 100"},
          {.on = On::Check,
           .calls = {"DP-1@60", "HDMI-A-1@100"},
           .log = {"Frequency was set to: 100Hz"},
           .state = "profile game.exe 100"},
          {.on = On::Check, .state = "profile game.exe 100"},
          {.on = On::End,
           .calls = {"HDMI-A-1@75"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 75Hz"},
           .state = "default 75"}}},
        {"a stand-in that does not go back at once goes back at the next return",
         {{.on = On::Choose, .text = "HDMI-A-1", .state = "default 60"},
          {.on = On::Default, .hz = 75, .state = "default 75"},
          {.on = On::Unplug, .state = "default 75"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "100",
           .calls = {"DP-1@100"},
           .log = {"Display HDMI-A-1 not found, using the primary display", "Frequency was set to: 100Hz"},
           .state = "profile game.exe 100"},
          {.on = On::Plug, .state = "profile game.exe 100"},
          {.on = On::ResultFor, .text = "DP-1", .result = DisplayChangeResult::Failed, .state = "profile game.exe 100"},
          {.on = On::Check,
           .calls = {"DP-1@60", "HDMI-A-1@100"},
           .log = {"VGA driver failed to set 60Hz mode !", "Frequency was set to: 100Hz"},
           .state = "profile game.exe 100"},
          {.on = On::ResultFor,
           .text = "DP-1",
           .result = DisplayChangeResult::Successful,
           .state = "profile game.exe 100"},
          {.on = On::End,
           .calls = {"HDMI-A-1@75", "DP-1@60"},
           .log = {"Process game.exe not running.", "Returning to default frequency: 75Hz"},
           .state = "default 75"},
          {.on = On::ProgramEnds, .state = "default 75"}}},
        {"its absence is logged once each time it goes; an unreachable display says nothing of it",
         {{.on = On::Choose, .text = "HDMI-A-1", .state = "default 60"},
          {.on = On::Check, .state = "default 60"},
          {.on = On::Unplug, .state = "default 60"},
          {.on = On::Check, .log = kAbsent, .state = "default 60"},
          {.on = On::Check, .state = "default 60"},
          {.on = On::Plug, .state = "default 60"},
          {.on = On::Check, .state = "default 60"},
          {.on = On::Unplug, .state = "default 60"},
          {.on = On::Check, .log = kAbsent, .state = "default 60"},
          {.on = On::Unreachable, .state = "default 60"},
          {.on = On::Check, .state = "default 60"}}},
        {"another choice returns the output left, with its result, and starts afresh",
         {{.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Choose,
           .text = "HDMI-A-1",
           .calls = {"DP-1@60"},
           .log = {"Frequency was set to: 60Hz"},
           .state = "default 60",
           .panel = "NONE"},
          {.on = On::Choose, .text = "hdmi-a-1", .state = "default 60"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "50",
           .calls = {"HDMI-A-1@50"},
           .log = {"Frequency was set to: 50Hz"},
           .state = "profile game.exe 50"}}},
    };
    // The names in the cases are matched without regard to case: choosing "hdmi-a-1" when
    // "HDMI-A-1" is already chosen has to change nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.Run(c.steps);
    }
}

// The chosen output's own rate is the one it had before any change of ours, not one we set.
TEST(RateController, TheOwnRateIsNotOneWeSet) {
    // The own rate is what the output would show without us. It must therefore stay 60000 through
    // a pick at 144 Hz and a profile at 100 Hz, although the output really shows those rates at
    // the time.
    Bed bed;
    EXPECT_EQ(bed.rate.OwnRate(), 60000);
    bed.rate.PickedByHand(144000);
    EXPECT_EQ(bed.rate.OwnRate(), 60000) << "a pick by hand";
    bed.rate.ProfileStarted(ProfileStart{"ownrate.exe@100", "ownrate.exe", "100", 100000});
    EXPECT_EQ(bed.rate.OwnRate(), 60000) << "a profile";
    // Needed before the next check: once nothing of ours is in force, the rate the output shows is
    // its own again, so the 120 Hz set from outside counts.
    bed.rate.ProfileEnded(std::nullopt);
    bed.display.Primary.Current = ModeHz(1920, 1080, 120);  // set from outside
    EXPECT_EQ(bed.rate.OwnRate(), 120000);
    bed.rate.SetChosenOutput("HDMI-A-1");
    // The answer follows the choice: this is the 75 Hz that Bed gives HDMI-A-1, which we have not
    // touched.
    EXPECT_EQ(bed.rate.OwnRate(), 75000);
}

// The chosen monitor is acted on wherever it is: found on another output it moves the choice there (logged and told
// once), identical monitors go by the connector, and a monitor that is not there is absent even where its old
// connector shows another one.
TEST(DisplayIdentityController, TheChosenMonitorIsActedOnWhereverItIs) {
    // In each case the user chose the monitor DEL:A0B4:1 on HDMI-A-1; only the monitors found at
    // the two connectors differ. The monitor's identity decides first, and the connector's name
    // settles it when both outputs carry that identity.
    const struct {
        const char* what;
        std::string primaryIdentity;  // DP-1's monitor
        std::string hdmiIdentity;     // HDMI-A-1's monitor
        Lines changes;                // what a profile at 100 Hz changes
        Lines log;                    // its log lines
        // Changes only when the monitor is found on another connector. When the primary merely
        // stands in for an absent monitor, the choice stays HDMI-A-1, so that the monitor is taken
        // up again when it returns.
        std::string chosenAfter;      // the name the controller acts on afterwards
        // Filled only when the choice itself has moved, since that is the only time the stored
        // setting has to follow.
        Lines told;                   // the names told to the settings
    } cases[] = {
        {"the monitor on its connector",
         "ACR:0601:77",
         "DEL:A0B4:1",
         {"HDMI-A-1@100"},
         {"Frequency was set to: 100Hz"},
         "HDMI-A-1",
         {}},
        {"the monitor moved to DP-1",
         "DEL:A0B4:1",
         "ACR:0601:77",
         {"DP-1@100"},
         {"Display DEL:A0B4:1 is now DP-1", "Frequency was set to: 100Hz"},
         "DP-1",
         {"DP-1"}},
        {"identical monitors: the connector",
         "DEL:A0B4:1",
         "DEL:A0B4:1",
         {"HDMI-A-1@100"},
         {"Frequency was set to: 100Hz"},
         "HDMI-A-1",
         {}},
        {"not there, another monitor on its connector: the primary",
         "ACR:0601:77",
         "ACR:0601:78",
         {"DP-1@100"},
         {"Display HDMI-A-1 not found, using the primary display", "Frequency was set to: 100Hz"},
         "HDMI-A-1",
         {}},
        {"not there, its connector tells no monitor: the connector",
         "ACR:0601:77",
         "",
         {"HDMI-A-1@100"},
         {"Frequency was set to: 100Hz"},
         "HDMI-A-1",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.display.Primary.Identity = c.primaryIdentity;
        // Edits the copy inside the display. The member `hdmi` keeps its own identity, which does
        // not matter here because no Plug step follows.
        bed.display.Others[0].Identity = c.hdmiIdentity;
        Lines told;
        // Has to be registered before the output is chosen and the profile starts, or a move found
        // by either would go untold.
        bed.rate.OnChosenOutputMoved([&told](const std::string& name) { told.push_back(name); });
        // Gives the connector and the monitor's identity together, as a stored choice would;
        // either alone could not tell a moved monitor from a replaced one.
        bed.rate.SetChosenOutput("HDMI-A-1", "DEL:A0B4:1");
        bed.rate.ProfileStarted(ProfileStart{"ident.exe@100", "ident.exe", "100", 100000});
        EXPECT_EQ(bed.display.ChangeLog(), c.changes);
        EXPECT_EQ(bed.log.Log, c.log);
        EXPECT_EQ(bed.rate.ChosenOutput(), c.chosenAfter);
        EXPECT_EQ(told, c.told);

        // The return (to the mode before, with no default rate) goes to the same output, and nothing is logged or
        // told again.
        bed.rate.SetDefaultRate(0);
        // Emptied so that the checks below see only the return.
        bed.display.Changes.clear();
        bed.log.Log.clear();
        bed.rate.ProfileEnded(std::nullopt);
        // Guards the reads of the first change below and also shows that the return touched a
        // single output.
        ASSERT_EQ(bed.display.Changes.size(), 1u);
        // Cuts the expected entry at the '@' to get the output's name: "HDMI-A-1@100" gives
        // "HDMI-A-1". The return must go where the change went.
        EXPECT_EQ(bed.display.Changes[0].OutputId, c.changes[0].substr(0, c.changes[0].find('@')));
        EXPECT_EQ(std::count_if(bed.log.Log.begin(), bed.log.Log.end(),
                                [](const std::string& line) { return line.find(" is now ") != std::string::npos; }),
                  0);
        // Compared with the same list as before the return, so a second report of the same move
        // would fail here.
        EXPECT_EQ(told, c.told);
    }
}

// The battery rate takes the place of the default rate while the source is the battery, and ranks
// below profiles and picks by hand. A pick by hand differs from a profile in one way: it gives way
// as soon as the power source changes, so 120 Hz picked on battery becomes 60 Hz on mains power.
TEST(RateController, TheBatteryRate) {
    const struct {
        const char* what;
        // The log text shows why a return was made. Going from battery to a known mains source
        // gives "On mains power: returning to 60Hz"; with the source unknown or the battery rate
        // set to 0 it is "Returning to default frequency: 60Hz".
        std::vector<Step> steps;
    } cases[] = {
        {"off: the power source changes nothing",
         {{.on = On::Tick, .battery = true, .state = "default 60"},
          {.on = On::Tick, .battery = false, .state = "default 60"}}},
        {"mains, battery, mains",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Tick, .battery = false, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75",
           .panel = "On battery: 75Hz"},
          {.on = On::Tick, .battery = true, .state = "battery 75"},
          {.on = On::Tick,
           .battery = false,
           .calls = {"DP-1@60"},
           .log = {"On mains power: returning to 60Hz"},
           .state = "default 60"}}},
        {"a profile wins, and its end on battery returns to the battery rate",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Tick, .battery = false, .state = "profile game.exe 144"},
          {.on = On::End,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"Process game.exe not running.", "On battery: returning to 75Hz"},
           .state = "battery 75"},
          {.on = On::Tick, .battery = true, .state = "battery 75"}}},
        {"a profile ended on mains power returns to the default rate",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::End, .battery = false, .calls = {"DP-1@60"}, .log = kEnd60, .state = "default 60"}}},
        {"a new battery rate applies at once on battery; Off returns to the default rate",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75"},
          {.on = On::Battery, .hz = 100, .state = "battery 75"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@100"},
           .log = {"On battery: setting 100Hz"},
           .state = "battery 100"},
          {.on = On::Battery, .hz = 0, .state = "battery 100"},
          {.on = On::Tick,
           .calls = {"DP-1@60"},
           .log = {"Returning to default frequency: 60Hz"},
           .state = "default 60"}}},
        {"an unknown source counts as mains power",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75"},
          {.on = On::Tick,
           .calls = {"DP-1@60"},
           .log = {"Returning to default frequency: 60Hz"},
           .state = "default 60"}}},
        {"a pick by hand on battery stays until the power source changes",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75"},
          {.on = On::Hand,
           .hz = 120,
           .calls = {"DP-1@120"},
           .log = {"Frequency was set to: 120Hz"},
           .state = "by hand 120"},
          {.on = On::Tick, .battery = true, .state = "by hand 120"},
          {.on = On::Tick,
           .battery = false,
           .calls = {"DP-1@60"},
           .log = {"On mains power: returning to 60Hz"},
           .state = "default 60"}}},
        {"a failed return is tried again towards the rate of the source at the time of the try",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::Start,
           .text = "game.exe",
           .rate = "144",
           .calls = {"DP-1@144"},
           .log = kSet144,
           .state = "profile game.exe 144"},
          {.on = On::Result, .result = DisplayChangeResult::Failed, .state = "profile game.exe 144"},
          {.on = On::End,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"Process game.exe not running.", "On battery: returning to 75Hz",
                   "VGA driver failed to set 75Hz mode !"},
           .state = "battery 75 pending"},
          {.on = On::Tick,
           .seconds = 10,
           .battery = false,
           .calls = {"DP-1@60"},
           .log = {"On mains power: returning to 60Hz", "VGA driver failed to set 60Hz mode !"},
           .state = "default 60 pending"},
          {.on = On::Result, .result = DisplayChangeResult::Successful, .state = "default 60 pending"},
          {.on = On::Tick,
           .seconds = 10,
           .battery = false,
           .calls = {"DP-1@60"},
           .log = {"Frequency was set to: 60Hz"},
           .state = "default 60"}}},
        {"the end of the program returns from the battery rate, once",
         {{.on = On::Battery, .hz = 75, .state = "default 60"},
          {.on = On::ProgramEnds, .state = "default 60"},
          {.on = On::Tick,
           .battery = true,
           .calls = {"DP-1@75"},
           .log = {"On battery: setting 75Hz"},
           .state = "battery 75"},
          {.on = On::ProgramEnds, .calls = {"DP-1@60"}, .state = "default 60"},
          {.on = On::ProgramEnds, .state = "default 60"}}},
    };
    // In the case of the failed return the target moves while it is pending: 75 Hz fails on
    // battery, and 10 seconds later the source is mains power, so 60 Hz is tried. That is a new
    // target, so its failure is logged again instead of being kept silent like a plain retry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bed bed;
        bed.Run(c.steps);
    }
}

// Both texts are made from a RateState alone, so the states are written out by hand here and no
// controller or display is needed.
TEST(RateController, PanelAndHintSayWhyForEveryState) {
    const struct {
        RateState state;
        std::string panel;
        // The hint puts "Current profile: " before the panel's text for a profile or a pick by
        // hand. A pick without a program has an empty name, which leaves " @ 75Hz" in the panel
        // and two spaces in the hint. At the default rate the panel says "NONE" and the hint is
        // empty.
        std::string hint;
    } cases[] = {
        {{.Source = RateSource::Default, .MilliHz = 60000, .RateText = "60"}, "NONE", ""},
        {{.Source = RateSource::Profile, .MilliHz = 144000, .RateText = "144", .Program = "game.exe"},
         "game.exe @ 144Hz",
         "Current profile: game.exe @ 144Hz"},
        {{.Source = RateSource::ByHand, .MilliHz = 75000, .RateText = "75"}, " @ 75Hz", "Current profile:  @ 75Hz"},
        {{.Source = RateSource::ByHand, .MilliHz = 75000, .RateText = "75", .Program = "game.exe"},
         "game.exe @ 75Hz",
         "Current profile: game.exe @ 75Hz"},
        {{.Source = RateSource::Battery, .MilliHz = 75000, .RateText = "75"}, "On battery: 75Hz", "On battery: 75Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        EXPECT_EQ(RatePanelText(c.state), c.panel);
        EXPECT_EQ(RateHintText(c.state), c.hint);
    }
}

// Outside text reaches a log line bounded: a program's name of a megabyte is cut with an ellipsis.
TEST(RateController, OutsideTextInALogLineIsBounded) {
    Bed bed;
    // 1 << 20 is 1048576 characters, far beyond what a log line may take from outside text.
    const std::string name(1 << 20, 'g');
    bed.rate.ProfileStarted(ProfileStart{name + "@144", name, "144", 144000});
    bed.rate.ProfileEnded(std::nullopt);
    // The three lines are the change to 144 Hz, the end of the process, and the return to the
    // default rate. The one with the program's name is the second, at index 1.
    ASSERT_EQ(bed.log.Log.size(), 3u);
    // The cut is exact: MaxLogPieceLength characters of the name are kept and the three dots come
    // on top of them.
    EXPECT_EQ(bed.log.Log[1], "Process " + std::string(MaxLogPieceLength, 'g') + "... not running.");
    // No output has this name, so the Check that follows logs its absence and the same long text
    // reaches the log by a second way.
    bed.rate.SetChosenOutput(name);
    bed.rate.Check();
    ASSERT_EQ(bed.log.Log.size(), 4u);
    // The 64 leaves room for the fixed words around the name: "Display " and " not found, using
    // the primary display" are 45 characters, and the dots make 48.
    EXPECT_LT(bed.log.Log[3].size(), MaxLogPieceLength + 64);
}

}  // namespace

// --- the watcher: the matching of the profile list against the processes

namespace {

using Indexes = std::vector<size_t>;

// Puts a watcher on a fake process table and keeps the parsed list between ticks, so that a test
// can hand in plain lines and still have the watcher told of a new list only when there is one.
class WatcherTest : public ::testing::Test {
protected:
    // `active` is the program of the profile in force, or null when there is none. It decides what
    // the watcher looks for: the end of that program, or lines that can start.
    WatchResult Tick(const Lines& lines, const std::string* active = nullptr) {
        // The comparison is what the reports of bad rates depend on. If the watcher were told of a
        // change on each tick, it would forget what it has reported and give the same bad rate
        // each time.
        if (lines != m_lines) {
            m_lines = lines;
            m_profiles = ParseProfileLines(lines);
            watcher.ListChanged();
        }
        return watcher.Tick(m_profiles, active);
    }

    FakeProcessTable processes;
    // Built from the table above it, so the two have to stay in this order.
    Watcher watcher{processes};

private:
    Lines m_lines;
    std::vector<ProfileEntry> m_profiles;
};

// The expected numbers are positions in the list, not in the process table. With b.exe running
// before a.exe and the list a.exe, idle.exe, b.exe, the result is 0 and 2: the order of the list
// wins.
TEST_F(WatcherTest, RunningLinesStartInListOrderAndOnlyTheEndOfTheActiveOneCounts) {
    const struct {
        const char* what;
        Lines running;
        Lines lines;
        // A line that stands in the list more than once is given each time: game.exe running
        // matches three such lines, whatever their case or rate, and yields 0, 1 and 2.
        Indexes started;
    } cases[] = {
        {"an empty list", {"/usr/bin/game.exe"}, {}, {}},
        {"nothing listed runs", {"/usr/bin/bash", "C:\\Windows\\explorer.exe"}, {"game.exe@120", "other.exe@75"}, {}},
        {"a path's file name, in any case", {"C:\\Games\\GAME.EXE"}, {"game.exe@120"}, {0}},
        {"several, in list order", {"/opt/b.exe", "/opt/a.exe"}, {"a.exe@100", "idle.exe@50", "b.exe@120"}, {0, 2}},
        {"duplicates each", {"game.exe"}, {"game.exe@120", "GAME.EXE@144", "game.exe@120"}, {0, 1, 2}},
        {"a line without @ never matches", {"game.exe", "", "/usr/bin/"}, {"game.exe", "", "@60"}, {}},
        {"a bad rate of a program not running is never looked at",
         {"b.exe"},
         {"a.exe@x75", "a@b@75", "b.exe@120"},
         {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        processes.Names = c.running;
        const WatchResult found = Tick(c.lines);
        EXPECT_EQ(found.Started, c.started);
        // Also holds for the case with "a.exe@x75": its rate does not convert, but the program is
        // not running, so the line is not reported.
        EXPECT_TRUE(found.BadRates.empty());
        EXPECT_FALSE(found.Ended);
    }

    // While a profile is in force only its end is looked for, whatever the list holds.
    const std::string active = "a.exe";
    processes.Names = {"a.exe", "b.exe"};
    // b.exe runs and is listed, yet it is not started, because a.exe is in force and still runs.
    WatchResult found = Tick({"b.exe@120"}, &active);
    EXPECT_TRUE(found.Started.empty());
    EXPECT_FALSE(found.Ended);
    // Once it has ended, the lines running in the same look are given, so that the next one follows at once.
    processes.Names = {"b.exe"};
    found = Tick({"b.exe@120"}, &active);
    EXPECT_TRUE(found.Ended);
    EXPECT_EQ(found.Started, std::vector<std::size_t>{0});
    processes.Names = {"a.exe"};
    // Finds a.exe running once more, so that its end in the next look is a new one; this time no
    // listed program is there to follow it.
    Tick({"b.exe@120"}, &active);
    processes.Names = {};
    found = Tick({"b.exe@120"}, &active);
    EXPECT_TRUE(found.Ended);
    EXPECT_TRUE(found.Started.empty());
}

// A rate that does not convert is given once while its program runs, again when its program starts again or
// the list changes; the lines below it still start.
TEST_F(WatcherTest, ABadRateIsGivenOnceWhileItsProgramRuns) {
    // None of these converts. The fourth-character cases matter: "144 " with a space behind it is
    // refused, while the controller's tests accept a space in front of a rate. "1e2" shows that
    // exponents are not read as numbers.
    for (const std::string rate : {"abc", "144Hz", "144 ", "", "1e2"}) {
        SCOPED_TRACE("rate '" + rate + "'");
        FakeProcessTable table;
        // A new watcher for each rate, so that the first report of one rate cannot be held back by
        // what was reported for the one before.
        Watcher fresh(table);
        const std::vector<ProfileEntry> profiles = ParseProfileLines({"a2br.exe@" + rate, "b.exe@120"});
        table.Names = {"a2br.exe", "b.exe"};
        WatchResult found = fresh.Tick(profiles, nullptr);
        EXPECT_EQ(found.BadRates, Indexes{0});
        // The bad line above does not stop the list: b.exe, at index 1, starts in the same look.
        EXPECT_EQ(found.Started, Indexes{1});
        for (int i = 0; i < 3; ++i) {
            // The program keeps running and the list stays the same, so the report given above
            // must not be repeated.
            EXPECT_TRUE(fresh.Tick(profiles, nullptr).BadRates.empty()) << "tick " << i;
        }
        table.Names = {"b.exe"};
        // This look without the program is needed: the watcher only learns that it ended by not
        // finding it, and only then may the same rate be reported again.
        fresh.Tick(profiles, nullptr);
        table.Names = {"a2br.exe", "b.exe"};
        EXPECT_EQ(fresh.Tick(profiles, nullptr).BadRates, Indexes{0}) << "started again";
    }

    processes.Names = {"a.exe", "b.exe"};
    Lines lines = {"a.exe@x75", "b.exe@x90"};
    EXPECT_EQ(Tick(lines).BadRates, (Indexes{0, 1}));
    EXPECT_TRUE(Tick(lines).BadRates.empty());
    lines.push_back("c.exe@100");
    // Only a line for c.exe was added, and c.exe does not run. The reports for the two older lines
    // come back because the list as a whole counts as new.
    EXPECT_EQ(Tick(lines).BadRates, (Indexes{0, 1})) << "a change of the list brings every report back";
}

// One snapshot for the whole look keeps the answer consistent: all lines and the active program
// are judged against the same set of processes. It also keeps the cost of a tick independent of
// the length of the list.
TEST_F(WatcherTest, TakesExactlyOneSnapshotPerTick) {
    const Lines lines = {"a.exe@100", "b.exe@120", "c.exe@x", "d.exe@85"};
    const std::string active = "b.exe";
    int ticks = 0;
    // The situations differ in the work they cause: nothing running, the active program running
    // beside others, the active program alone, and nothing again. The number of snapshots must not
    // depend on any of that.
    for (const Lines& running : {Lines{}, Lines{"b.exe", "c.exe", "d.exe"}, Lines{"b.exe"}, Lines{}}) {
        processes.Names = running;
        // With nothing running no profile is given as active, so both ways through the watcher are
        // counted.
        Tick(lines, running.empty() ? nullptr : &active);
        // The expected count goes up by one for each pass, so a look that took none or two would
        // fail at once, and at the pass where it happened.
        EXPECT_EQ(processes.SnapshotCount, ++ticks);
    }
}

TEST_F(WatcherTest, GivesTheProcessesOfAProgram) {
    // The ids are out of order on purpose, and one entry is a full path while the other is a bare
    // name.
    processes.Processes = {{7, "/usr/games/game.exe"}, {3, "game.exe"}, {9, "other.exe"}};
    Tick({"game.exe@144"});
    // Both entries belong to game.exe, since only the file name of the path counts. The ids come
    // back in ascending order, 3 before 7, although the table lists 7 first.
    EXPECT_EQ(watcher.ProcessesOf("game.exe"), (std::vector<ProcessId>{3, 7}));
}

}  // namespace
