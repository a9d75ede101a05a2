#include "core/Watcher.h"

#include "core/DisplayModes.h"
#include "core/IntConvert.h"
#include "core/Profiles.h"
#include "platform/os/ProcessTable.h"

Watcher::Watcher(DisplayDevice& display, ProcessTable& processes, WatcherView& view)
    : m_display(display), m_processes(processes), m_view(view) {}

// One snapshot serves every presence check of the tick: the scan of the lines and the end-of-profile check.
void Watcher::Tick(const std::vector<std::string>& profileLines) {
    m_snapshot.Refresh(m_processes);

    if (!ProfileActive) {
        const size_t count = profileLines.size();
        for (size_t i = 0; i < count; ++i) {
            const Profile profile = SplitProfile(profileLines[i]);
            if (!m_snapshot.IsProcessRunning(profile.ExeFile)) {
                continue;
            }
            const int32_t hz = StrToInt(profile.HzText);
            LogFrequencyResult(m_view, SetDisplayFrequency(m_display, hz), profile.HzText);
            ActiveExe = profile.ExeFile;
            ProfileActive = true;
            m_view.ShowCurrentProfile(profile.ExeFile, profile.HzText);
        }
    }

    if (ProfileActive && !m_snapshot.IsProcessRunning(ActiveExe)) {
        m_view.AddLog("Process " + ActiveExe + " not running.");
        m_view.AddLog("Returning to default frequency: " + std::to_string(DefaultHz) + "Hz");
        ActiveExe.clear();
        // A successful return is not reported; a failed one is, or the log would claim a return that left the
        // display at the profile's rate.
        const DisplayChangeResult result = SetDisplayFrequency(m_display, DefaultHz);
        if (result != DisplayChangeResult::Successful) {
            LogFrequencyResult(m_view, result, std::to_string(DefaultHz));
        }
        ProfileActive = false;
        m_view.ShowNoProfile();
    }
}

std::vector<ProcessId> Watcher::ActiveProcesses() const {
    return ProfileActive ? m_snapshot.ProcessesOf(ActiveExe) : std::vector<ProcessId>();
}
