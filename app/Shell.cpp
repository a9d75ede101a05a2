#include "app/Shell.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/FirstRun.h"
#include "app/UpdateCheck.h"
#include "app/Version.h"
#include "core/DisplayModes.h"
#include "core/IntConvert.h"
#include "core/Profiles.h"
#include "core/StartWithDesktop.h"
#include "core/Text.h"
#include "platform/os/PowerSource.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace {

const std::string kTitle = "Vantrel";
const std::string kDefaultExe = "notepad.exe";

// Returns the index of the rate text equal to `hz` in decimal, -1 when none is.
int IndexOfRate(const std::vector<std::string>& rates, int32_t hz) {
    const std::string text = std::to_string(hz);
    for (size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] == text) {
            return int(i);
        }
    }
    return -1;
}

// Returns the list's item at `index`; throws the list's index error when there is none.
const std::string& RateAt(const std::vector<std::string>& rates, int index) {
    if (index < 0 || size_t(index) >= rates.size()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return rates[size_t(index)];
}

// The "On battery:" list: "Off", then the rate list.
std::vector<std::string> BatteryRates(const std::vector<std::string>& rates) {
    std::vector<std::string> items{"Off"};
    items.insert(items.end(), rates.begin(), rates.end());
    return items;
}

std::vector<std::string> CurrentRates(DisplayDevice& display) {
    return SplitRateList(GetAvailableFrequencies(display));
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

Shell::Shell(FrontEnd& ui, DisplayDevice& display, ProcessTable& processes, ShellSettings settings, PowerSource* power)
    : m_ui(ui),
      m_settings(std::move(settings)),
      m_caption(kTitle),
      m_output(display, static_cast<WatcherView&>(*this)),
      m_watcher(std::make_unique<Watcher>(m_output, processes, static_cast<WatcherView&>(*this), power)),
      m_power(power) {}

Shell::~Shell() = default;

Watcher& Shell::watcher() {
    return *m_watcher;
}

ChosenOutput& Shell::display() {
    return m_output;
}

// The start-up sequence, as one guarded block: an error ends the sequence there and is reported, while the
// window and the timers go on.
void Shell::Start() {
    Guarded([this] {
        AppVersion = AppVersionText;
        m_caption += " (" + AppVersion + ")";
        m_ui.SetCaption(m_caption);
        m_ui.SetTrayHint(m_caption);
        SettingsFile = std::make_unique<TIniFile>(SettingsFilePath());
        m_output.Choose(SettingsFile->ReadString(SettingsSection, DisplayKey, ""));

        std::vector<std::string> lines;
        if (LoadProfiles(ProfileFilePath(), lines, &m_profileForm)) {
            m_ui.SetProfileLines(lines);
        }
        const std::vector<std::string> rates = CurrentRates(m_output);
        AddLog("Detecting available modes ...");
        m_ui.ProcessMessages();
        for (const std::string& rate : rates) {
            AddLog("Available mode: " + rate + "Hz");
        }
        m_watcher->DefaultHz = SetUpDefaultRate(*SettingsFile, m_output, *this);
        m_watcher->BatteryHz = SettingsFile->ReadInteger(SettingsSection, BatteryHzKey, 0);
    });
}

// The watcher's tick. While the error report of a failed tick is on screen its event loop keeps the timer
// running; those ticks return at once, so reports never pile up, and ticking resumes once it is closed. Once the
// session has ended the watcher stops: a tick between the display's return and the window's close would put the
// profile's rate back in force for good.
void Shell::Tick() {
    if (m_inTick || m_ended) {
        return;
    }
    m_inTick = true;
    Guarded([this] {
        // A chosen output is looked for at every tick, so that its absence is logged when it goes.
        if (!m_output.Chosen().empty()) {
            m_output.Outputs();
        }
        m_watcher->Tick(m_ui.ProfileLines());
        // The front end is asked again only when the processes to watch are others than before.
        std::vector<ProcessId> pids = m_watcher->ActiveProcesses();
        if (pids != m_watchedProcesses) {
            m_watchedProcesses = std::move(pids);
            m_ui.WatchProcessEnds(m_watchedProcesses);
        }
        // The power source has a descriptor once the watcher has asked it (a battery rate is set).
        const int descriptor = m_power != nullptr ? m_power->EventDescriptor() : -1;
        if (descriptor != m_powerDescriptor) {
            m_powerDescriptor = descriptor;
            m_ui.WatchPowerEvents(descriptor);
        }
    });
    m_inTick = false;
}

// The news is taken in first, also while a tick's report holds the ticks back, so that the watched descriptor
// does not stay readable.
void Shell::PowerSourceChanged() {
    if (m_power != nullptr && m_powerDescriptor >= 0) {
        Guarded([this] { m_power->OnBattery(); });
    }
    Tick();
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
            m_ui.StartVersionRequest(m_settings.UpdateUrl);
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

        const std::vector<std::string> rates = CurrentRates(m_output);
        SelectedFrequency = 0;
        const std::optional<int> chosen = m_ui.ChooseFrequency(rates, IndexOfRate(rates, m_watcher->DefaultHz));
        if (chosen) {
            SelectedFrequency = StrToInt(RateAt(rates, *chosen));
        }
        if (SelectedFrequency == 0) {
            return;
        }
        m_ui.AppendProfileLine(answer + "@" + std::to_string(SelectedFrequency));
        SaveProfileList();
    });
}

// Remove: deletes the selected profile after asking; only Yes deletes.
void Shell::RemoveProfile() {
    Guarded([this] {
        const int row = m_ui.SelectedProfileLine();
        if (row < 0) {
            return;
        }
        if (m_ui.Ask(QuestionKind::Confirmation, "Confirm", "Delete selected profile?") != Answer::Yes) {
            return;
        }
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
        if (!m_watcher->EndOwnRate()) {
            return;
        }
        SetDisplayFrequency(m_output, m_watcher->DefaultHz);
    });
}

// Builds the "Switch to >" items from the rates the display offers now.
std::vector<QuickSwitchItem> Shell::QuickSwitchItems() {
    std::vector<QuickSwitchItem> items;
    Guarded([this, &items] {
        for (const std::string& rate : CurrentRates(m_output)) {
            items.push_back(QuickSwitchItem{rate + "Hz", rate});
        }
    });
    return items;
}

// The manual switch: the watcher's state is left alone, so the end of a profile's program still returns the
// display to the default rate; a failed return still waiting for its next try gives way to the user's pick.
void Shell::SwitchByHand(const QuickSwitchItem& item) {
    Guarded([this, &item] {
        m_watcher->ForgetPendingReturn();
        LogFrequencyResult(*this, SetDisplayFrequency(m_output, StrToInt(item.HzText)), item.HzText);
        ShowCurrentProfile(m_watcher->ActiveExe, item.HzText);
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
        m_startupRates = CurrentRates(m_output);
        state.Rates = m_startupRates;
        state.Selected = IndexOfRate(m_startupRates, m_watcher->DefaultHz);
        state.BatteryRates = BatteryRates(m_startupRates);
        state.BatterySelected = BatteryIndex();
        state.OnlineCheck = SettingsFile->ReadBool(SettingsSection, OnlineCheckKey, true);
        state.Tray = SettingsFile->ReadBool(SettingsSection, TrayKey, true);
        m_displayChoices = DisplayChoices(m_output.Device().Outputs(), m_output.Chosen());
        for (const DisplayChoice& choice : m_displayChoices) {
            state.Displays.push_back(choice.Caption);
        }
        state.SelectedDisplay = IndexOfDisplay(m_displayChoices, m_output.Chosen());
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
        const int32_t hz = StrToInt(RateAt(m_startupRates, index));
        SettingsFile->WriteInteger(SettingsSection, DefaultHzKey, hz);
        m_watcher->DefaultHz = hz;
    });
    // The list keeps showing the rate in force, not one that was never stored.
    return stored ? index : IndexOfRate(m_startupRates, m_watcher->DefaultHz);
}

DisplayPick Shell::ChooseDisplay(int index) {
    Guarded([this, index] {
        if (index < 0 || size_t(index) >= m_displayChoices.size()) {
            return;
        }
        const std::string& name = m_displayChoices[size_t(index)].Name;
        if (SameTextAscii(name, m_output.Chosen())) {
            return;
        }
        SettingsFile->WriteString(SettingsSection, DisplayKey, name);
        // The output left keeps neither a profile's rate nor the battery rate; the watcher starts afresh on the
        // new one.
        if (m_watcher->EndOwnRate()) {
            LogFrequencyResult(*this, SetDisplayFrequency(m_output, m_watcher->DefaultHz),
                               std::to_string(m_watcher->DefaultHz));
            m_watcher->ActiveExe.clear();
            ShowNoProfile();
        }
        m_output.Choose(name);
        m_watcher->DefaultHz = StoreCurrentRateAsDefault(*SettingsFile, m_output, *this);
    });
    // Whatever failed, the lists show what the program now acts on.
    DisplayPick pick;
    pick.SelectedDisplay = IndexOfDisplay(m_displayChoices, m_output.Chosen());
    Guarded([this, &pick] {
        m_startupRates = CurrentRates(m_output);
        pick.Rates = m_startupRates;
        pick.Selected = IndexOfRate(m_startupRates, m_watcher->DefaultHz);
        pick.BatteryRates = BatteryRates(m_startupRates);
        pick.BatterySelected = BatteryIndex();
    });
    return pick;
}

int Shell::SetBatteryRate(int index) {
    const bool stored = Guarded([this, index] {
        if (index < 0) {
            return;
        }
        const int32_t hz = index == 0 ? 0 : StrToInt(RateAt(m_startupRates, index - 1));
        SettingsFile->WriteInteger(SettingsSection, BatteryHzKey, hz);
        m_watcher->BatteryHz = hz;
    });
    return stored ? index : BatteryIndex();
}

// The "On battery:" item of the watcher's BatteryHz: "Off" for 0 or less, -1 for a rate the list lacks.
int Shell::BatteryIndex() const {
    if (m_watcher->BatteryHz <= 0) {
        return 0;
    }
    const int rate = IndexOfRate(m_startupRates, m_watcher->BatteryHz);
    return rate < 0 ? -1 : rate + 1;
}

bool Shell::OptionsShown() {
    return ReadStartWithDesktop();
}

bool Shell::SetStartWithDesktop(bool checked) {
    return Guarded([checked] { WriteStartWithDesktop(checked); }) ? checked : ReadStartWithDesktop();
}

// Saves the list in the form the file was loaded in; a file that held bytes the list does not show is kept
// beside it before the first save over it.
void Shell::SaveProfileList() {
    const std::string kept = SaveProfiles(ProfileFilePath(), m_ui.ProfileLines(), &m_profileForm);
    if (!kept.empty()) {
        AddLog("The profile file held text the list does not show; the original is kept as " + kept);
    }
}

void Shell::AddLog(const std::string& message) {
    m_ui.AddLog(message);
}

void Shell::ShowCurrentProfile(const std::string& exeFile, const std::string& hzText) {
    const std::string panel = exeFile + " @ " + hzText + "Hz";
    m_ui.SetProfilePanel(panel);
    m_ui.SetTrayHint(m_caption + "\r\nCurrent profile: " + panel);
}

void Shell::ShowNoProfile() {
    m_ui.SetProfilePanel("NONE");
}

bool Shell::Guarded(const std::function<void()>& body) {
    return RunGuarded(body, [this](const std::string& text) { m_ui.ShowErrorReport(text); });
}
