#include "app/Shell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/FirstRun.h"
#include "app/UpdateCheck.h"
#include "app/Version.h"
#include "core/DisplayModes.h"
#include "core/EventLog.h"
#include "core/IntConvert.h"
#include "core/Profiles.h"
#include "core/StartWithDesktop.h"
#include "core/Text.h"
#include "platform/net/HttpTransport.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "platform/os/PowerSource.h"
#include "platform/os/ProcessEndWatch.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace {

const std::string kTitle = "Vantrel";
const std::string kDefaultExe = "notepad.exe";
// The names of the program's files in its files directory (as settings/ and core/ name them).
const std::string kSettingsFile = "setup.cfg";
const std::string kProfileFile = "profiles.prof";

// Returns the index of the rate text that shows `milliHz`; for a whole rate none shows, the one nearest to it that
// rounds to it (60 is the 59.94 of a list without 60); -1 when there is none.
int IndexOfRate(const std::vector<std::string>& rates, int32_t milliHz) {
    const std::string text = RateText(milliHz);
    for (size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] == text) {
            return int(i);
        }
    }
    int nearest = -1;
    int64_t distance = 0;
    for (size_t i = 0; i < rates.size() && milliHz % 1000 == 0; ++i) {
        int32_t rate = 0;
        if (TryParseRate(rates[i], rate) && RoundedHz(rate) == RoundedHz(milliHz) &&
            (nearest < 0 || std::llabs(int64_t{rate} - milliHz) < distance)) {
            nearest = int(i);
            distance = std::llabs(int64_t{rate} - milliHz);
        }
    }
    return nearest;
}

// Returns the list's item at `index`; throws the list's index error when there is none.
const std::string& RateAt(const std::vector<std::string>& rates, int index) {
    if (index < 0 || size_t(index) >= rates.size()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return rates[size_t(index)];
}

// The version request's bounds, the same for every transport.
HttpLimits VersionRequestLimits() {
    HttpLimits limits;
    limits.headBytes = VersionHeadLimit;
    limits.bodyBytes = VersionBodyLimit;
    limits.totalMs = VersionRequestTimeoutMs;
    return limits;
}

// The rate in millihertz a tray item or a rate list's text stands for (the texts AvailableRates gives); any other
// text throws StrToInt's error.
int32_t RateOf(const std::string& text) {
    int32_t milliHz = 0;
    if (TryParseRate(text, milliHz)) {
        return milliHz;
    }
    return WholeRate(StrToInt(text));
}

}  // namespace

std::string ErrorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
        return message + '.';
    }
    return message;
}

bool RunGuarded(const std::function<void()>& body, const std::function<void(const std::string& text)>& report) {
    std::string message;
    try {
        try {
            body();
            return true;
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
            message = "An unexpected error occurred";
        }
    } catch (...) {
        // Only a failed allocation can end up here, while the message was being built.
        message = "Out of memory";
    }
    // The report runs its own event loop, so it is shown only after the exception has been left behind. When
    // even the report cannot be built, the handler still ends here and the event loop goes on.
    try {
        report(ErrorReportText(message));
    } catch (...) {
    }
    return false;
}

Shell::Shell(FrontEnd& ui, Platform platform, ShellSettings settings)
    : m_ui(ui),
      m_platform(platform),
      m_settings(std::move(settings)),
      m_caption(kTitle),
      m_rate(platform.Display, static_cast<EventLog&>(*this)),
      m_watcher(platform.Processes) {}

Shell::~Shell() = default;

std::string Shell::SettingsPath() const {
    return m_platform.FileSystem.Directory() + kSettingsFile;
}

std::string Shell::ProfilePath() const {
    return m_platform.FileSystem.Directory() + kProfileFile;
}

// The rate texts of the chosen output at its current size.
std::vector<std::string> Shell::CurrentRates() {
    const std::optional<DisplayOutput> output = m_rate.Output();
    return output ? AvailableRates(*output) : std::vector<std::string>();
}

// The start-up sequence, as one guarded block: an error ends the sequence there and is reported, while the
// window and the timers go on.
void Shell::Start() {
    Guarded([this] {
        AppVersion = AppVersionText;
        m_caption += " (" + AppVersion + ")";
        m_ui.SetCaption(m_caption);
        m_ui.SetTrayHint(m_caption);
        // What a crash of an earlier run left on the display is undone first, before the default rate is read
        // from the display.
        m_rate.SetJournal(m_platform.ChangeJournal);
        m_rate.RecoverFromJournal();
        SettingsFile = std::make_unique<TIniFile>(SettingsPath());
        const ChosenDisplay chosen = ReadChosenDisplay(*SettingsFile, *this);
        m_rate.SetChosenOutput(chosen.Name, chosen.Identity);
        // The chosen monitor found on another output: the display key follows it, so that older versions do too.
        m_rate.OnChosenOutputMoved([this](const std::string& name) {
            try {
                SettingsFile->WriteString(SettingsSection, DisplayKey, name);
            } catch (const std::exception& error) {
                AddLog(std::string("setup.cfg could not be updated: ") + error.what());
            }
        });

        std::vector<std::string> lines;
        if (LoadProfiles(ProfilePath(), lines, &m_profileForm)) {
            m_profiles = ParseProfileLines(lines);
            m_watcher.ListChanged();
            m_ui.SetProfileLines(lines);
        }
        const std::vector<std::string> rates = CurrentRates();
        AddLog("Detecting available modes ...");
        m_ui.ProcessMessages();
        for (const std::string& rate : rates) {
            AddLog("Available mode: " + rate + "Hz");
        }
        m_rate.SetDefaultRate(SetUpDefaultRate(
            *SettingsFile, [this] { return m_rate.OwnRate(); }, *this));
        ReadBatteryRate();
    });
}

// batteryHZ: missing, empty or 0 is off without a word; any other text that is not a rate turns the battery
// rate off and says so once. batteryMilliHZ beside it gives the exact rate.
void Shell::ReadBatteryRate() {
    const std::string text = SettingsFile->ReadString(SettingsSection, BatteryHzKey, "");
    int32_t hz = 0;
    if (!text.empty() && (!TryStrToInt(text, hz) || hz < 0)) {
        AddLog("batteryHZ=" + Bounded(text) + " in setup.cfg is not a rate: the battery rate is off");
        m_rate.SetBatteryRate(0);
        return;
    }
    m_rate.SetBatteryRate(ReadRate(*SettingsFile, BatteryHzKey, BatteryMilliHzKey));
}

// The watcher's tick. A report of a rate that does not convert is shown after the tick's work, and while it is on
// screen its event loop keeps the timer running: those ticks go on, and the reports they raise are shown once
// it is closed, one after another. An error of any other kind holds the ticks back while its report is open.
// Once the session has ended the watcher stops: a tick between the display's return and the window's close
// would put the profile's rate back in force for good.
void Shell::LookAt(const std::vector<ProcessId>& pids) {
    if (m_inTick || m_ended) {
        return;
    }
    m_lookOnly = &pids;
    Tick();
    m_lookOnly = nullptr;
}

void Shell::Tick() {
    if (m_inTick || m_ended) {
        return;
    }
    m_inTick = true;
    std::vector<std::string> reports;
    Guarded([this, &reports] { reports = TickBody(); });
    m_inTick = false;
    m_heldReports.insert(m_heldReports.end(), reports.begin(), reports.end());
    if (m_reportOpen) {
        return;
    }
    m_reportOpen = true;
    while (!m_heldReports.empty()) {
        const std::string text = ErrorReportText(m_heldReports.front());
        m_heldReports.erase(m_heldReports.begin());
        // The report runs its own event loop; the ticks under it may hold back further reports meanwhile.
        try {
            m_ui.ShowErrorReport(text);
        } catch (...) {
        }
    }
    m_reportOpen = false;
}

std::vector<std::string> Shell::TickBody() {
    // News of the display that no descriptor woke us for (read while the display was asked) is taken here.
    if (m_platform.Display.TakeChanges()) {
        DisplayNews(false);
    }
    const RateState& state = m_rate.State();
    const std::string active = state.Program;
    const std::string* activeProgram = m_rate.ProfileInForce() ? &active : nullptr;
    const WatchResult found = m_lookOnly != nullptr ? m_watcher.LookAt(m_profiles, activeProgram, *m_lookOnly)
                                                    : m_watcher.Tick(m_profiles, activeProgram);
    if (!found.Started.empty()) {
        // Only the last line found sets its rate: one change of the display, however many run.
        std::vector<std::string> programs;
        for (const std::size_t line : found.Started) {
            programs.push_back(m_profiles[line].Program);
        }
        const ProfileEntry& profile = m_profiles[found.Started.back()];
        const ProfileStart start{profile.Line, profile.Program, profile.RateText, *profile.MilliHz};
        if (found.Ended) {
            m_rate.ProfileSwitched(start);
        } else {
            m_rate.ProfileStarted(start, programs);
        }
        ShowRateState();
    } else if (found.Ended) {
        m_rate.ProfileEnded(AskPowerSource());
        ShowRateState();
    } else if (!m_rate.ProfileInForce()) {
        const RateState before = m_rate.State();
        m_rate.PowerSourceIs(AskPowerSource());
        if (m_rate.State().Source != before.Source || m_rate.State().MilliHz != before.MilliHz) {
            ShowRateState();
        }
    }
    std::vector<std::string> reports;
    for (const std::size_t line : found.BadRates) {
        reports.push_back("'" + m_profiles[line].RateText + "' is not a valid integer value");
    }

    // The watch is asked again only when the processes to watch are others than before.
    const std::vector<ProcessId> pids =
        m_rate.ProfileInForce() ? m_watcher.ProcessesOf(m_rate.State().Program) : std::vector<ProcessId>();
    if (pids != m_watchedProcesses) {
        m_watchedProcesses = pids;
        if (m_platform.EndWatch != nullptr) {
            m_platform.EndWatch->Watch(m_watchedProcesses);
        }
    }
    // The power source has a descriptor once it has been asked (a battery rate is set).
    const int descriptor = m_platform.Power != nullptr ? m_platform.Power->EventDescriptor() : -1;
    if (descriptor != m_powerDescriptor) {
        m_powerDescriptor = descriptor;
        m_ui.WatchPowerEvents(descriptor);
    }
    WatchDisplay();
    return reports;
}

std::optional<bool> Shell::AskPowerSource() {
    if (!m_rate.BatteryRateOn() || m_platform.Power == nullptr) {
        return std::nullopt;
    }
    const std::optional<bool> onBattery = m_platform.Power->OnBattery();
    if (!onBattery && !m_powerUnknownLogged) {
        m_powerUnknownLogged = true;
        AddLog("Power source unknown (" + Bounded(m_platform.Power->UnknownReason()) + "): the battery rate is off");
    }
    return onBattery;
}

// The news is taken in first, also while a tick's report holds the ticks back, so that the watched descriptor
// does not stay readable.
void Shell::PowerSourceChanged() {
    if (m_platform.Power != nullptr && m_powerDescriptor >= 0) {
        Guarded([this] { m_platform.Power->OnBattery(); });
    }
    Tick();
}

void Shell::DisplayChanged(bool told) {
    Guarded([this, told] {
        if (m_platform.Display.TakeChanges() || told) {
            DisplayNews(false);
        }
    });
    WatchDisplay();
}

void Shell::Resumed() {
    Guarded([this] {
        m_platform.Display.TakeChanges();
        DisplayNews(true);
    });
    WatchDisplay();
}

// The rate controller looks at the display; what it shows changes only when its state does, and an open
// options dialog reads its lists again.
void Shell::DisplayNews(bool resumed) {
    if (m_ended) {
        return;  // the display has been returned for the session's end
    }
    const RateState before = m_rate.State();
    m_rate.DisplayChanged(resumed);
    if (m_rate.State() != before) {
        ShowRateState();
    }
    m_ui.RefreshOptions();
}

// The display's change descriptor may be another one after each call that reads the display.
void Shell::WatchDisplay() {
    const int descriptor = m_platform.Display.ChangeDescriptor();
    if (descriptor != m_displayDescriptor) {
        m_displayDescriptor = descriptor;
        m_ui.WatchDisplayEvents(descriptor);
    }
}

void Shell::ProcessesEnded() {
    // The watch has fired and holds nothing now; the tick arms it again when the profile's program still runs.
    m_watchedProcesses.clear();
    Tick();
}

// The delayed start step, once about a second after start: the version check, then hiding to the tray.
void Shell::DelayedStart() {
    Guarded([this] {
        if (SettingsFile->ReadBool(SettingsSection, OnlineCheckKey, true)) {
            // One request at a time: while one runs, the transport refuses another.
            if (m_platform.VersionTransport != nullptr) {
                m_platform.VersionTransport->Start(
                    m_settings.UpdateUrl, {std::string(VersionRequestAgent), std::string(VersionRequestAccept)},
                    VersionRequestLimits());
            }
        }
        m_ui.StopDelayedStart();
        if (SettingsFile->ReadBool(SettingsSection, TrayKey, true)) {
            m_ui.HideToTray();
        }
    });
}

// Add: asks for the executable, then for its rate in a fresh frequency dialog, appends the profile and saves.
// A failed save keeps the new line in the list.
void Shell::AddProfile() {
    Guarded([this] {
        const std::string answer = m_ui.InputQuery("Executable to watch", "exe:", kDefaultExe).value_or(kDefaultExe);
        if (answer.empty()) {
            return;
        }

        const std::vector<std::string> rates = CurrentRates();
        SelectedFrequency = 0;
        const std::optional<int> chosen = m_ui.ChooseFrequency(rates, IndexOfRate(rates, m_rate.DefaultRate()));
        if (chosen) {
            SelectedFrequency = RateOf(RateAt(rates, *chosen));
        }
        if (SelectedFrequency == 0) {
            return;
        }
        const std::string line = answer + "@" + RateText(SelectedFrequency);
        m_profiles.push_back(ParseProfileLine(line));
        m_watcher.ListChanged();
        m_ui.AppendProfileLine(line);
        SaveProfileList();
    });
}

// Remove: deletes the selected profile after asking; only Yes deletes.
void Shell::RemoveProfile() {
    Guarded([this] {
        const int row = m_ui.SelectedProfileLine();
        if (row < 0 || size_t(row) >= m_profiles.size()) {
            return;
        }
        if (m_ui.Ask(QuestionKind::Confirmation, "Confirm", "Delete selected profile?") != Answer::Yes) {
            return;
        }
        m_profiles.erase(m_profiles.begin() + row);
        m_watcher.ListChanged();
        m_ui.DeleteProfileLine(row);
        SaveProfileList();
    });
}

void Shell::Exit() {
    LetCloseThrough();
    ReturnDisplayOnEnd();
    m_ui.Quit();
}

void Shell::ShowAbout() {
    Guarded([this] {
        std::string credits = m_settings.AboutText;
        for (char& c : credits) {
            if (c == '|') {
                c = '\n';
            }
        }
        m_ui.ShowMessage(kTitle, kTitle + " " + AppVersion + "\n\n" + credits);
    });
}

// Every close request hides the window instead, except while the session ends or the program quits.
bool Shell::CloseRequested() {
    if (m_sessionEnding) {
        return true;
    }
    Guarded([this] { m_ui.HideToTray(); });
    return false;
}

void Shell::SessionEnd(bool certain) {
    LetCloseThrough();
    if (certain) {
        m_ended = true;
    }
    ReturnDisplayOnEnd();
}

void Shell::LetCloseThrough() {
    m_sessionEnding = true;
}

// The profile's program may be long gone by the next start, so the display does not stay at its rate.
void Shell::ReturnDisplayOnEnd() {
    Guarded([this] {
        // Once is enough when several endings arrive (Exit, then the event loop's end).
        // The window is going away: nothing is shown or logged.
        m_rate.ProgramEnds();
    });
}

// Builds the "Switch to >" items from the rates the display offers now.
std::vector<QuickSwitchItem> Shell::QuickSwitchItems() {
    std::vector<QuickSwitchItem> items;
    Guarded([this, &items] {
        for (const std::string& rate : CurrentRates()) {
            items.push_back(QuickSwitchItem{rate + "Hz", RateOf(rate)});
        }
    });
    return items;
}

// The manual switch: a profile in force stays so, and the end of its program still returns the display to the
// default rate; a failed return still waiting for its next try gives way to the user's pick.
void Shell::SwitchByHand(const QuickSwitchItem& item) {
    Guarded([this, &item] {
        m_rate.PickedByHand(item.MilliHz);
        ShowRateState();
    });
}

void Shell::HandOverReceived() {
    Guarded([this] { m_ui.RestoreFromTray(); });
}

// The update check's answer: any text other than our own version offers the download page.
void Shell::VersionAnswered(const std::string& result) {
    Guarded([this, &result] {
        if (!IsNewVersion(result, AppVersion)) {
            return;
        }
        m_ui.RestoreFromTray();
        if (m_ui.Ask(QuestionKind::Information, kTitle, NewVersionQuestion(result, AppVersion)) == Answer::Yes) {
            m_ui.OpenUrl(m_settings.DownloadUrl);
        }
    });
}

OptionsState Shell::OptionsContents() {
    OptionsState state;
    Guarded([this, &state] {
        m_startupRates = CurrentRates();
        state.Rates = m_startupRates;
        state.Selected = IndexOfRate(m_startupRates, m_rate.DefaultRate());
        state.BatteryRates = BatteryItems();
        state.BatterySelected = BatteryIndex();
        state.OnlineCheck = SettingsFile->ReadBool(SettingsSection, OnlineCheckKey, true);
        state.Tray = SettingsFile->ReadBool(SettingsSection, TrayKey, true);
        // A chosen monitor now on another output is that output's item.
        m_displayChoices = DisplayChoices(m_platform.Display.Outputs(), m_rate.Chosen());
        for (const DisplayChoice& choice : m_displayChoices) {
            state.Displays.push_back(choice.Caption);
        }
        state.SelectedDisplay = IndexOfDisplay(m_displayChoices, m_rate.Chosen());
    });
    return state;
}

// Each box writes its state at once; a refused write puts the box back, so it shows what the file holds.
bool Shell::SetOnlineCheck(bool checked) {
    return Guarded([this, checked] { SettingsFile->WriteBool(SettingsSection, OnlineCheckKey, checked); }) ? checked
                                                                                                           : !checked;
}

bool Shell::SetMinimizeToTray(bool checked) {
    return Guarded([this, checked] { SettingsFile->WriteBool(SettingsSection, TrayKey, checked); }) ? checked
                                                                                                    : !checked;
}

int Shell::SetDefaultRate(int index) {
    const bool stored = Guarded([this, index] {
        if (index < 0) {
            return;
        }
        const int32_t milliHz = RateOf(RateAt(m_startupRates, index));
        WriteRate(*SettingsFile, DefaultHzKey, DefaultMilliHzKey, milliHz);
        m_rate.SetDefaultRate(milliHz);
    });
    // The list keeps showing the rate in force, not one that was never stored.
    return stored ? index : IndexOfRate(m_startupRates, m_rate.DefaultRate());
}

DisplayPick Shell::ChooseDisplay(int index) {
    Guarded([this, index] {
        if (index < 0 || size_t(index) >= m_displayChoices.size()) {
            return;
        }
        const DisplayChoice& choice = m_displayChoices[size_t(index)];
        const ChosenDisplay picked{choice.Name, choice.Identity};
        if (index == IndexOfDisplay(m_displayChoices, m_rate.Chosen())) {
            // The output acted on already: only what is stored of it may be new (the monitor, where an older
            // version stored the name alone).
            WriteChosenDisplay(*SettingsFile, picked);
            m_rate.SetChosenOutput(picked.Name, picked.Identity);
            return;
        }
        WriteChosenDisplay(*SettingsFile, picked);
        // The output left keeps neither a profile's rate nor the battery rate; the state starts afresh on the
        // new one.
        const RateSource before = m_rate.State().Source;
        m_rate.ChooseOutput(picked.Name, picked.Identity);
        if (before != RateSource::Default) {
            ShowRateState();
        }
        // The default becomes the new output's own rate, not one of ours that happens to be in force on it.
        const int32_t milliHz = m_rate.OwnRate();
        WriteRate(*SettingsFile, DefaultHzKey, DefaultMilliHzKey, milliHz);
        m_rate.SetDefaultRate(milliHz);
        AddLog("Display " + Bounded(m_displayChoices[size_t(index)].Caption) +
               " chosen - default frequency set to its own " + RateText(milliHz) + "Hz");
    });
    // Whatever failed, the lists show what the program now acts on.
    DisplayPick pick;
    pick.SelectedDisplay = IndexOfDisplay(m_displayChoices, m_rate.Chosen());
    Guarded([this, &pick] {
        m_startupRates = CurrentRates();
        pick.Rates = m_startupRates;
        pick.Selected = IndexOfRate(m_startupRates, m_rate.DefaultRate());
        pick.BatteryRates = BatteryItems();
        pick.BatterySelected = BatteryIndex();
    });
    return pick;
}

int Shell::SetBatteryRate(int index) {
    const bool stored = Guarded([this, index] {
        if (index < 0) {
            return;
        }
        if (size_t(index) >= m_batteryItems.size()) {
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        }
        const int32_t milliHz = m_batteryItems[size_t(index)];
        WriteRate(*SettingsFile, BatteryHzKey, BatteryMilliHzKey, milliHz);
        m_rate.SetBatteryRate(milliHz);
    });
    return stored ? index : BatteryIndex();
}

// The "On battery:" list: "Off", the rate list, then a stored battery rate the list lacks, as such.
std::vector<std::string> Shell::BatteryItems() {
    std::vector<std::string> items{"Off"};
    m_batteryItems = {0};
    for (const std::string& rate : m_startupRates) {
        items.push_back(rate);
        m_batteryItems.push_back(RateOf(rate));
    }
    const int32_t stored = m_rate.BatteryRate();
    if (stored > 0 && IndexOfRate(m_startupRates, stored) < 0) {
        items.push_back(RateText(stored) + " (not offered)");
        m_batteryItems.push_back(stored);
    }
    return items;
}

// The "On battery:" item of the battery rate: "Off" for 0 or less.
int Shell::BatteryIndex() const {
    if (m_rate.BatteryRate() <= 0) {
        return 0;
    }
    for (size_t i = 1; i < m_batteryItems.size(); ++i) {
        if (m_batteryItems[i] == m_rate.BatteryRate()) {
            return int(i);
        }
    }
    return -1;
}

bool Shell::OptionsShown() {
    return ReadStartWithDesktop(m_platform.AutostartStore, m_platform.FileSystem);
}

bool Shell::SetStartWithDesktop(bool checked) {
    Autostart& store = m_platform.AutostartStore;
    Files& files = m_platform.FileSystem;
    return Guarded([&store, &files, checked] { WriteStartWithDesktop(store, files, checked); })
               ? checked
               : ReadStartWithDesktop(store, files);
}

// Saves the list in the form the file was loaded in; a file that held bytes the list does not show is kept
// beside it before the first save over it.
void Shell::SaveProfileList() {
    const std::string kept = SaveProfiles(ProfilePath(), LinesOf(m_profiles), &m_profileForm);
    if (!kept.empty()) {
        AddLog("The profile file held text the list does not show; the original is kept as " + kept);
    }
}

void Shell::AddLog(const std::string& message) {
    m_ui.AddLog(Bounded(message, MaxLogLineLength));
}

void Shell::ShowRateState() {
    const RateState& state = m_rate.State();
    m_ui.SetProfilePanel(RatePanelText(state));
    const std::string why = RateHintText(state);
    m_ui.SetTrayHint(why.empty() ? m_caption : m_caption + "\r\n" + why);
}

bool Shell::Guarded(const std::function<void()>& body) {
    return RunGuarded(body, [this](const std::string& text) { m_ui.ShowErrorReport(text); });
}
