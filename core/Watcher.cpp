#include "core/Watcher.h"

#include <algorithm>
#include <optional>

#include "core/DisplayModes.h"
#include "core/IntConvert.h"
#include "core/Profiles.h"
#include "platform/os/PowerSource.h"
#include "platform/os/ProcessTable.h"

namespace {

// A return counts as done when the rate is in force or the system has taken it for its next start.
bool ReturnDone(DisplayChangeResult result) {
    return result == DisplayChangeResult::Successful || result == DisplayChangeResult::Restart;
}

}  // namespace

Watcher::Watcher(DisplayDevice& display, ProcessTable& processes, WatcherView& view, PowerSource* power)
    : m_display(display), m_processes(processes), m_view(view), m_power(power) {}

// One snapshot serves every presence check of the tick: the scan of the lines and the end-of-profile check.
void Watcher::Tick(const std::vector<std::string>& profileLines) {
    m_snapshot.Refresh(m_processes);
    ForgetEndedReports(profileLines);

    if (!ProfileActive) {
        const size_t count = profileLines.size();
        for (size_t i = 0; i < count; ++i) {
            const Profile profile = SplitProfile(profileLines[i]);
            if (!m_snapshot.IsProcessRunning(profile.ExeFile) || IsReported(i)) {
                continue;
            }
            int32_t hz = 0;
            if (!TryStrToInt(profile.HzText, hz)) {
                // Reported once: while the report is read and after it, the lines below it still apply.
                if (m_reportedLines.empty()) {
                    m_reportedOfLines = profileLines;
                }
                m_reportedLines.push_back(i);
                hz = StrToInt(profile.HzText);  // throws the conversion error
            }
            m_returnPending = false;
            LogFrequencyResult(m_view, SetDisplayFrequency(m_display, hz), profile.HzText);
            ActiveExe = profile.ExeFile;
            ProfileActive = true;
            m_batteryRate = false;
            m_view.ShowCurrentProfile(profile.ExeFile, profile.HzText);
        }
    }

    if (ProfileActive && !m_snapshot.IsProcessRunning(ActiveExe)) {
        m_view.AddLog("Process " + ActiveExe + " not running.");
        m_batteryRate = AskPowerSource().value_or(false);
        m_batteryRateHz = BatteryHz;
        if (m_batteryRate) {
            m_view.AddLog("On battery: returning to " + std::to_string(BatteryHz) + "Hz");
        } else {
            m_view.AddLog("Returning to default frequency: " + std::to_string(DefaultHz) + "Hz");
        }
        ActiveExe.clear();
        ReturnTo(IdleHz());
        ProfileActive = false;
        m_view.ShowNoProfile();
    } else if (!ProfileActive) {
        FollowPowerSource();
        if (m_returnPending && Now() - m_lastReturnTry >= ReturnRetryInterval) {
            RetryReturn();
        }
    }
}

bool Watcher::EndOwnRate() {
    if (!ProfileActive && !m_returnPending && !m_batteryRate) {
        return false;
    }
    ProfileActive = false;
    m_returnPending = false;
    m_batteryRate = false;
    return true;
}

// Asks the power source only when a battery rate is set: true on battery, false on mains power, nothing when the
// rate is off or the source is unknown. An unknown source is logged once per run.
std::optional<bool> Watcher::AskPowerSource() {
    if (BatteryHz <= 0 || m_power == nullptr) {
        return std::nullopt;
    }
    const std::optional<bool> onBattery = m_power->OnBattery();
    if (!onBattery && !m_powerUnknownLogged) {
        m_powerUnknownLogged = true;
        m_view.AddLog("Power source unknown (" + m_power->UnknownReason() + "): the battery rate is off");
    }
    return onBattery;
}

// With no profile in force: a change of power source, or of BatteryHz while on battery, sets the rate that
// belongs to it. The display is left alone while nothing has changed, so a rate picked by hand stays.
void Watcher::FollowPowerSource() {
    const std::optional<bool> onBattery = AskPowerSource();
    const bool battery = onBattery.value_or(false);
    if (battery == m_batteryRate && (!battery || m_batteryRateHz == BatteryHz)) {
        return;
    }
    m_batteryRate = battery;
    m_batteryRateHz = BatteryHz;
    if (battery) {
        m_view.AddLog("On battery: setting " + std::to_string(BatteryHz) + "Hz");
    } else if (onBattery == false) {
        m_view.AddLog("On mains power: returning to " + std::to_string(DefaultHz) + "Hz");
    } else {
        m_view.AddLog("Returning to default frequency: " + std::to_string(DefaultHz) + "Hz");
    }
    ReturnTo(IdleHz());
}

// A successful return is not reported; a failed one is, once, or the log would claim a return that left the
// display at the profile's rate. The return is then tried again on later ticks.
void Watcher::ReturnTo(int32_t hz) {
    const DisplayChangeResult result = SetDisplayFrequency(m_display, hz);
    m_lastReturnTry = Now();
    m_returnPending = !ReturnDone(result);
    if (result != DisplayChangeResult::Successful) {
        LogFrequencyResult(m_view, result, std::to_string(hz));
    }
}

// A later try stays silent while it fails; its success is logged, since the log last said the return failed.
// It aims at the rate for the current power source.
void Watcher::RetryReturn() {
    const int32_t hz = IdleHz();
    const DisplayChangeResult result = SetDisplayFrequency(m_display, hz);
    m_lastReturnTry = Now();
    if (ReturnDone(result)) {
        m_returnPending = false;
        LogFrequencyResult(m_view, result, std::to_string(hz));
    }
}

// A line is reported again once its program has ended, and every line once the list has changed.
void Watcher::ForgetEndedReports(const std::vector<std::string>& profileLines) {
    if (m_reportedLines.empty()) {
        return;
    }
    if (profileLines != m_reportedOfLines) {
        m_reportedLines.clear();
        m_reportedOfLines.clear();
        return;
    }
    std::erase_if(m_reportedLines,
                  [&](size_t line) { return !m_snapshot.IsProcessRunning(SplitProfile(profileLines[line]).ExeFile); });
}

bool Watcher::IsReported(size_t line) const {
    return std::find(m_reportedLines.begin(), m_reportedLines.end(), line) != m_reportedLines.end();
}

std::vector<ProcessId> Watcher::ActiveProcesses() const {
    return ProfileActive ? m_snapshot.ProcessesOf(ActiveExe) : std::vector<ProcessId>();
}
