#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/DisplayChoices.h"
#include "core/EventLog.h"
#include "core/Journal.h"
#include "platform/DisplayDevice.h"

class Journal;

// What puts the rate in force on the chosen output, highest priority last.
enum class RateSource {
    Default,  // the default rate (the display as we found it, or back at defaultHZ)
    Battery,  // the battery rate, on battery with no profile in force
    ByHand,   // a rate picked from the tray, kept until the next change of state
    Profile,  // a profile whose program runs
    Launch,   // a command started through the command line, while it runs
};

// A command started through the command line with a rate to hold while it runs.
struct LaunchStart {
    uint64_t Id = 0;      // the launch's own number, unique in the program's life
    int32_t MilliHz = 0;  // the rate it holds, in millihertz (WholeRate for whole hertz)
    std::string Command;  // the command as given, for the log and the status
};

// A profile line whose program has started, as the watcher found it.
struct ProfileStart {
    std::string Line;      // the line's own bytes
    std::string Program;   // the text before its first "@"
    std::string RateText;  // the text after it, as written
    int32_t MilliHz = 0;   // that text as a rate in millihertz (TryParseRate)
};

// What is in force on the chosen output, which rate and why: plain data for the profile panel and the tray hint.
struct RateState {
    RateSource Source = RateSource::Default;
    int32_t MilliHz = 0;         // the rate asked for; for Default the default rate (0 or less: none known)
    std::string RateText = {};   // the rate as shown: the profile line's text, else RateText(MilliHz)
    std::string Program = {};    // the program of the profile in force (also under a pick by hand); else empty
    std::string Line = {};       // that profile's line
    std::string Command = {};    // the command of the launch in force; else empty
    bool ReturnPending = false;  // a failed return waits for its next try

    bool operator==(const RateState&) const = default;
};

// The one owner of the rate in force: it takes the events that decide it, keeps the state, and is the only
// code that asks the display for a mode. Every change goes to the chosen output (a name resolved against the
// device's outputs each time; the primary while it is absent); every return goes to the output that was
// changed, so an output that stood in for an absent one is never left changed.
//
// The log rule: a profile's change and a pick by hand log their result; a return (to the default rate or the
// battery rate) logs only a failure, and its later tries, one per ReturnRetryInterval at most, log only their
// success; the program's end logs nothing.
class RateController {
public:
    using Clock = std::chrono::steady_clock;

    // The least time from the end of one failed return to the start of the next try: a display that does not
    // answer holds each try for its whole deadline, and the window with it.
    static constexpr std::chrono::seconds ReturnRetryInterval{10};

    RateController(DisplayDevice& display, EventLog& log);

    // --- what the options say
    // Every rate below is in millihertz (WholeRate gives one of whole hertz).
    // The rate the display returns to; 0 or less: none known, a return goes to the exact mode the output had
    // before our first change.
    void SetDefaultRate(int32_t milliHz);
    int32_t DefaultRate() const { return m_defaultMilliHz; }
    // The rate on battery with no profile in force; 0 or less: off. Followed at the next PowerSourceIs.
    void SetBatteryRate(int32_t milliHz) { m_batteryMilliHz = milliHz; }
    int32_t BatteryRate() const { return m_batteryMilliHz; }
    // Names the output to act on (empty: the primary) and the monitor on it (empty: by name alone), at start-up:
    // nothing on the display changes. The output is found by FindChosenOutput.
    void SetChosenOutput(std::string name, std::string identity = {});
    // The chosen output's name: the one stored, or the one its monitor was last found on.
    const std::string& ChosenOutput() const { return m_chosen.Name; }
    const std::string& ChosenIdentity() const { return m_chosen.Identity; }
    const ChosenDisplay& Chosen() const { return m_chosen; }
    // The user picks another output: what is in force of ours goes back on the output that was changed (its
    // result logged), the state starts afresh, and from now on `name` (and the monitor `identity`) is acted on.
    // Returns false when both are the ones chosen already (the name's ASCII case ignored) and nothing happened.
    bool ChooseOutput(std::string name, std::string identity = {});
    // Told the new name each time the chosen monitor is found on another output than the one named, after the
    // name is followed and "Display <identity> is now <name>" logged; the settings keep it there. It must not
    // throw.
    void OnChosenOutputMoved(std::function<void(const std::string& name)> moved) { m_moved = std::move(moved); }

    // --- reads, each resolving the chosen output afresh (its absence logged once)
    // The chosen output as the display has it now, or the primary while it is absent; nothing when the display
    // has no output.
    std::optional<DisplayOutput> Output();
    // The chosen output's own exact rate: the one it had before our first change where we changed it, else the
    // rate in force now; 0 when it cannot be read.
    int32_t OwnRate();

    // --- events
    // A profile's program has started: its rate goes to the chosen output and its result is logged (under a
    // launch it waits for the launch's end). With `found` (the programs of the lines the same look found, this
    // one the last), the log says which were found: only the last line's rate is set.
    void ProfileStarted(const ProfileStart& profile, const std::vector<std::string>& found = {});
    // The program of the profile in force has ended while the program of `next` runs: the display goes straight
    // to `next`'s rate, with one change; the log says that the first one ended and what is set now.
    void ProfileSwitched(const ProfileStart& next);
    // The program of the profile in force has ended: the display returns to the battery rate when `onBattery`
    // says so (and a battery rate is set), else to the default rate.
    void ProfileEnded(std::optional<bool> onBattery);
    // With no profile in force: the power source as asked now (nothing: not asked, or unknown). A change of
    // power source, or of the battery rate while on battery, puts the rate that belongs to it in force; while
    // nothing has changed the display is left alone, so a pick by hand stays. A failed return due for its next
    // try is tried.
    void PowerSourceIs(std::optional<bool> onBattery);
    // The user picks `milliHz` from the tray: it goes to the chosen output and its result is logged; a pending
    // return gives way to it.
    DisplayChangeResult PickedByHand(int32_t milliHz);
    // The chosen output is looked for (its absence is logged once); when it has come back while a rate of ours
    // is in force on the output that stood in for it, that one goes back and the rate moves to the chosen one.
    void Check();
    // The program or the session ends: the display returns to the default rate without a log line when a
    // profile or the battery rate is in force or a return is pending. Returns false when none was, and the
    // display stays as it is. Later calls find nothing in force.
    bool ProgramEnds();
    // The display has told of a change, or the machine has resumed (`resumed`). An output that came back, a
    // change of the set of outputs or a resume: the rate in force goes to the chosen output again where it now
    // shows another rate (logged once). A mode that changed while the outputs stayed as they were and that is not
    // ours is the user's: it is logged once and kept like a pick by hand until the next change of state. The echo
    // of our own change is ignored.
    void DisplayChanged(bool resumed);
    // A launch starts (it wins over everything while it runs) or ends; an end of a launch not running is
    // ignored. After the last launch the rate of what is in force under it returns.
    DisplayChangeResult LaunchStarted(const LaunchStart& launch);
    void LaunchEnded(uint64_t id);
    bool LaunchInForce() const { return !m_launches.empty(); }
    // Keeps every change in `journal` (none: no journal), before it is made.
    void SetJournal(Journal* journal) { m_journal = journal; }
    // At start, before anything else is changed: undoes what programs that no longer run left in the journal.
    // An output that still shows the rate they set goes back to the recorded rate ("Returned <name> to <rate>Hz
    // after an unexpected end"); one showing anything else has been changed by the user since and is left. Each
    // such entry is removed; a journal that does not parse is removed with a log line.
    void RecoverFromJournal();

    const RateState& State() const { return m_state; }
    bool ProfileInForce() const { return m_profile.has_value(); }
    // True while the battery rate is set, so the power source needs asking.
    bool BatteryRateOn() const { return m_batteryMilliHz > 0; }

    // Replaces the time source of the retry interval (the steady clock); for tests.
    void SetClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }

private:
    enum class Report { EveryResult, FailureOnly, SuccessOnly, Silent };
    struct Changed {
        std::string Id;      // the output we changed
        std::string Name;    // its name, for the journal's log
        DisplayMode Before;  // the mode it had before our first change
        DisplayMode Set;     // the mode we asked for last
    };
    struct Seen {
        std::string Id;       // an output that is on
        DisplayMode Current;  // its mode as last seen, ours as we set it
    };
    struct Wanted {
        int32_t MilliHz = 0;
        std::string Text;
        Report Log = Report::EveryResult;
    };

    const DisplayOutput* FindChosen(const std::vector<DisplayOutput>& outputs, bool* moved = nullptr);
    const DisplayOutput* Resolve(const std::vector<DisplayOutput>& outputs);
    bool IsChosen(const std::vector<DisplayOutput>& outputs, const DisplayOutput& output);
    DisplayChangeResult Apply(int32_t milliHz, const std::string& text, Report report);
    DisplayChangeResult ReturnToDefault(const char* announce, Report report);
    DisplayChangeResult ReturnChanged(const std::vector<DisplayOutput>& outputs, int32_t milliHz, const char* announce,
                                      Report report);
    DisplayChangeResult ReturnToIdle(const char* announce, Report report);
    void RestoreOthers(const std::vector<DisplayOutput>& outputs, const std::string& keepId);
    DisplayChangeResult ToRate(const DisplayOutput& output, int32_t milliHz);
    DisplayChangeResult Change(const DisplayOutput& output, const DisplayMode& mode);
    DisplayChangeResult Ask(const DisplayOutput& output, const DisplayMode& mode);
    std::vector<DisplayOutput> ReadOutputs();
    void Remember(const std::vector<DisplayOutput>& outputs);
    bool MoveToChosen(const std::vector<DisplayOutput>& outputs);
    std::optional<Wanted> WantedRate() const;
    void ApplyWanted();
    void WriteJournal();
    void JournalFailed(const char* what, const std::exception& error);
    void RecoverEntries(const std::vector<DisplayOutput>& outputs);
    DisplayChangeResult Restore(const DisplayOutput& output, const DisplayMode& before);
    const Changed* ChangedOf(const std::string& id) const;
    void Logged(DisplayChangeResult result, const std::string& text, Report report);
    void Returned(DisplayChangeResult result);
    void Update();

    Journal* m_journal = nullptr;
    DisplayDevice& m_display;
    EventLog& m_log;
    ChosenDisplay m_chosen;
    std::function<void(const std::string&)> m_moved;
    bool m_absentLogged = false;
    int32_t m_defaultMilliHz = 0;
    int32_t m_batteryMilliHz = 0;

    std::vector<LaunchStart> m_launches;    // the launches running, the last one in force
    std::optional<ProfileStart> m_profile;  // the profile in force
    std::optional<int32_t> m_byHand;        // the rate picked by hand, until the next change of state
    bool m_battery = false;                 // the battery rate is in force (set at its last change)
    int32_t m_batteryInForceMilliHz = 0;    // the battery rate that change set
    std::vector<Changed> m_changed;         // the outputs we changed and have not returned yet
    std::vector<Seen> m_seen;               // the outputs that are on and their modes, as last seen
    bool m_seenKnown = false;               // m_seen has been read
    bool m_changing = false;  // a change of ours is being made: what the display tells meanwhile is its echo
    std::vector<JournalEntry> m_written;  // our entries as the journal holds them
    bool m_journalFailLogged = false;
    bool m_returnPending = false;
    Clock::time_point m_lastReturnTry{};
    RateState m_state;
    std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
};

// The profile panel's text for `state`: "<program> @ <rate>Hz" for a profile or a pick by hand (the program
// empty when none runs), "On battery: <rate>Hz" for the battery rate, DefaultRatePanelText for the default.
std::string RatePanelText(const RateState& state);

// The tray hint's line under the caption for `state`: "Current profile: " and the panel's text for a profile
// or a pick by hand, the panel's text for the battery rate, nothing for the default.
std::string RateHintText(const RateState& state);
