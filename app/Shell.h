#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FrontEnd.h"
#include "app/Platform.h"
#include "core/DisplayChoices.h"
#include "core/Profiles.h"
#include "core/RateController.h"
#include "core/Watcher.h"

class TIniFile;

// What the build sets: the version endpoint, the download page and the About message's credits
// (VANTREL_UPDATE_URL, VANTREL_DOWNLOAD_URL, VANTREL_ABOUT_TEXT; "|" starts a new line in the credits).
struct ShellSettings {
    std::string UpdateUrl;
    std::string DownloadUrl;
    std::string AboutText;
};

// One rate item of the tray menu's "Switch to >" submenu: its caption and the rate it switches to.
struct QuickSwitchItem {
    std::string Caption;  // the rate text followed by "Hz", exactly as shown (no accelerator)
    int32_t MilliHz = 0;  // the rate in millihertz
};

// The options dialog's contents when it is built (OptionsDialog::Start).
struct OptionsState {
    std::vector<std::string> Rates;         // the rate list at start-up, in its order
    int Selected = -1;                      // the item equal to the default rate, -1 when none is
    std::vector<std::string> BatteryRates;  // "On battery:": "Off", the rate list, then a stored rate not in it
    int BatterySelected = 0;                // "Off" while batteryHZ is 0, else the stored rate's item
    bool OnlineCheck = true;                // "Check online for new versions"
    bool Tray = true;                       // "Minimize to tray"
    std::vector<std::string> Displays;      // the display list: "Primary", then every output, in their order
    int SelectedDisplay = 0;                // the item of the chosen output: its monitor's, wherever it is now
};

// The options dialog's lists after a pick in its display list.
struct DisplayPick {
    int SelectedDisplay = 0;         // the item the display list must show (the old one when the write was refused)
    std::vector<std::string> Rates;  // the default rate list, now that output's rates
    int Selected = -1;               // the item equal to the default rate, -1 when none is
    std::vector<std::string> BatteryRates;  // the "On battery:" list: "Off", then that output's rates
    int BatterySelected = 0;                // as OptionsState's
};

// What the running instance answers a command line sent to it: the exit status, the texts for stdout and stderr,
// and whether a launch holds its connection open while its command runs.
struct CommandAnswer {
    int Status = 0;
    std::string Out;
    std::string Err;
    bool Held = false;  // a launch: its end comes to LaunchClosed

    bool operator==(const CommandAnswer&) const = default;
};

// Returns the standard error report's text: `message`, with a full stop appended when its last character sorts
// after ".".
std::string ErrorReportText(const std::string& message);

// Runs one event handler's body; an exception ends the body there and `report` gets its message as the error
// report's text. Returns false when the body failed. No exception leaves this function.
bool RunGuarded(const std::function<void()>& body, const std::function<void(const std::string& text)>& report);

// The application layer: every flow of the program, once, for every front end. A front end forwards each
// event of its windows to the handler of the same name and does what the FrontEnd port asks. No handler lets
// an exception out: a failure ends the handler there and is shown through FrontEnd::ShowErrorReport.
class Shell : private EventLog {
public:
    Shell(FrontEnd& ui, Platform platform, ShellSettings settings);
    ~Shell() override;

    // --- state with the names the program's documents use
    std::string AppVersion;                  // "v" + the project's version, set by Start
    std::unique_ptr<TIniFile> SettingsFile;  // opened by Start
    int32_t SelectedFrequency = 0;           // the last frequency dialog's result, in millihertz
    // The owner of the rate in force; its state is what the profile panel and the tray hint show.
    RateController& rate() { return m_rate; }
    // The profile list, parsed once at each change; the front end only shows it.
    const std::vector<ProfileEntry>& Profiles() const { return m_profiles; }

    // --- main window (MainWindow)
    // The start-up sequence: caption "Vantrel (" + AppVersion + ")", tray hint, settings, profiles, the rate lines and
    // the default rate; an error ends the sequence there (the window and timers go on).
    void Start();
    // The watcher's tick: its matches go to the rate controller as events. A line whose rate does not convert
    // is reported once while its program runs; while that report is on screen the ticks go on (other lines
    // apply, returns happen) and further reports wait for it to close. After it, the process-end watch watches
    // the processes of the profile in force (none: the watch ends).
    void Tick();
    // A window of the processes `pids` has just shown: those processes alone are looked at, at once, and a
    // profile's program among them starts as at a tick (the rest of the tick's work runs as well).
    void LookAt(const std::vector<ProcessId>& pids);
    // The system says the power source has changed (a power broadcast, news on the watched descriptor): the news
    // is taken in and the watcher's tick runs at once instead of at the next second.
    void PowerSourceChanged();
    // The process-end watch has told the end of the processes of the profile in force: the same tick, at once
    // instead of at the next second.
    void ProcessesEnded();
    // The display has told of a change on its change descriptor, or the system has told it (`told`: a window
    // message on Windows): what arrived is taken in and the rate controller looks at the outputs; the descriptor
    // to watch is told to the front end.
    void DisplayChanged(bool told = false);
    // The machine has resumed from suspend or hibernation (logind, a power broadcast): the rate in force is put
    // back where the output came back at another rate.
    void Resumed();
    // The delayed start step: the version request started through the transport if online_check, its timer
    // stopped, hidden if tray.
    void DelayedStart();
    // Add: input box, frequency dialog, append, save.
    void AddProfile();
    // Remove: asks about the selected line; only Yes deletes and saves.
    void RemoveProfile();
    // Exit (main menu and tray menu): returns the display to the default rate when a profile or the battery rate is in
    // force or a failed return waits for its next try, then quits.
    void Exit();
    // About: "Vantrel " + AppVersion, a blank line and the credits.
    void ShowAbout();
    // The close request: returns true when the window may close (the session is ending), otherwise hides the
    // window to the tray and returns false.
    bool CloseRequested();
    // The desktop session ends (log-off, shut-down): the next close requests go through, and the display goes
    // back to the default rate when a profile or the battery rate is in force or a failed return waits for its next
    // try, without log lines. Each front end calls it once, where its system tells it the session ends; later calls
    // change nothing. `certain`: the system has said the session ends for good (Windows' WM_ENDSESSION), so the
    // watcher ticks no more and no tick before the window's close puts a profile back in force; a log-off that
    // may still be cancelled keeps the ticks.
    void SessionEnd(bool certain = false);

    // --- tray (Part of the main window)
    // Builds the "Switch to >" items from the rates the display offers now.
    std::vector<QuickSwitchItem> QuickSwitchItems();
    // The manual switch to the item's rate, kept until the next change of state.
    void SwitchByHand(const QuickSwitchItem& item);

    // --- single instance and update check
    // A later start handed over its command line: the window comes back.
    void HandOverReceived();
    // --- the command line of a later start (ShellCommands.cpp)
    // A later start sent its command line (`arguments`, without the program's name): a plain start shows the
    // window; --rate starts the launch `launch` (a number unique in the program's life), answered once the
    // display has switched and reads the rate back; --switch, --list-rates and --status as the tray would. A
    // display that is not there or a rate it does not offer is status 2 with one line on stderr.
    CommandAnswer CommandArrived(const std::vector<std::string>& arguments, uint64_t launch);
    // The launch `launch` is over: its command ended, its connection closed or its launcher ended.
    void LaunchClosed(uint64_t launch);
    // The version request's body, as the transport took it (a non-empty body; a failure gives no call): anything
    // but AppVersion asks to download; only Yes opens the page.
    void VersionAnswered(const std::string& result);

    // --- options dialog (OptionsDialog), built once at start-up
    OptionsState OptionsContents();
    // Store the box's new state at once; each returns the state the box must show (the old one when the write
    // was refused, after the error report).
    bool SetOnlineCheck(bool checked);
    bool SetMinimizeToTray(bool checked);
    // The "Default Frequency:" list: stores the picked rate as defaultHZ and the default rate; returns the index the
    // list must show (the stored rate's when the write was refused).
    int SetDefaultRate(int index);
    // The "Display:" list: stores the picked output as display and the monitor on it as displayIdentity (picking
    // the output in use again stores only what is new of them), makes the program act on it from now on (its
    // rates in every list, the watcher, the quick switch, the return) and stores its own rate (the one it had
    // before any change of ours) as defaultHZ. A profile in force on the output left is ended there first: that
    // output returns to the old default rate, and the next tick puts the profile in force on the new one.
    DisplayPick ChooseDisplay(int index);
    // The "On battery:" list: item 0 ("Off") stores 0 as batteryHZ, any other item its rate; the rate controller
    // follows at the next tick. Returns the index the list must show (the stored choice's when the write was refused).
    int SetBatteryRate(int index);
    // Each opening of the dialog: whether the program starts with the desktop session, as the system holds it
    // now ("Start with the desktop"; nothing of it is kept in setup.cfg).
    bool OptionsShown();
    // Writes or removes the entry that starts the program with the desktop session; returns the state the box
    // must show (what the system holds, after the error report, when the system refused).
    bool SetStartWithDesktop(bool checked);

private:
    // EventLog, for the rate controller and the flows; each line bounded to MaxLogLineLength.
    void AddLog(const std::string& message) override;
    // Shows the rate controller's state in the profile panel and the tray hint.
    void ShowRateState();
    // The display has news (`resumed`: the machine has resumed) for the rate controller.
    void DisplayNews(bool resumed);
    // Tells the front end the display's change descriptor when it is another one than before.
    void WatchDisplay();
    // The tick's body: the watcher's match, the controller's events; returns the reports of rates that do not
    // convert.
    std::vector<std::string> TickBody();
    // What the power source says now, asked only while a battery rate is set; an unknown source is logged once.
    std::optional<bool> AskPowerSource();
    void ReadBatteryRate();
    std::string SettingsPath() const;
    std::string ProfilePath() const;
    // Lets the next close requests through.
    void LetCloseThrough();
    // Sets the display back to the default rate when a profile or the battery rate is in force or a failed return waits
    // for its next try, once.
    void ReturnDisplayOnEnd();
    // Runs one handler's body; an exception is shown in the error report. Returns false when the body failed.
    bool Guarded(const std::function<void()>& body);
    void SaveProfileList();
    std::vector<std::string> CurrentRates();
    std::vector<std::string> BatteryItems();
    int BatteryIndex() const;

    FrontEnd& m_ui;
    Platform m_platform;
    ShellSettings m_settings;
    std::string m_caption;
    RateController m_rate;
    Watcher m_watcher;
    std::vector<ProfileEntry> m_profiles;
    int m_powerDescriptor = -1;    // what the front end watches for power news
    int m_displayDescriptor = -1;  // what the front end watches for the display's changes
    bool m_powerUnknownLogged = false;
    ProfileFileForm m_profileForm;                       // how profiles.prof was stored when it was loaded
    bool m_inTick = false;                               // a tick's body runs
    bool m_reportOpen = false;                           // a tick's report of a rate that does not convert is on screen
    std::vector<std::string> m_heldReports;              // reports raised while one is on screen, shown after it
    std::vector<ProcessId> m_watchedProcesses;           // what the process-end watch watches
    const std::vector<ProcessId>* m_lookOnly = nullptr;  // LookAt's processes while its tick runs
    bool m_sessionEnding = false;
    bool m_ended = false;  // the session has ended: no more ticks
    std::vector<std::string> m_startupRates;
    std::vector<int32_t> m_batteryItems;  // the rate of each "On battery:" item; 0 for "Off"
    std::vector<DisplayChoice> m_displayChoices;
};
