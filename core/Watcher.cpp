/*
 * Matches the profile list against a process snapshot and reports lines by index. Tick refreshes
 * the snapshot and forgets stale reports, LookAt checks only the given processes, and both leave
 * the search to FindStarted. Remembered indexes fit only an unchanged list, so ListChanged must
 * follow an edit.
 */
#include "core/Watcher.h"

#include <algorithm>

#include "platform/os/ProcessTable.h"

// One snapshot serves every presence check of the tick.
WatchResult Watcher::Tick(const std::vector<ProfileEntry>& profiles, const std::string* activeProgram) {
    m_snapshot.Refresh(m_processes);
    // A line is given again once its program has ended.
    std::erase_if(m_reportedLines, [&](std::size_t line) {
        // The size test comes first, or a shortened list would be indexed past its end.
        return line >= profiles.size() || !m_snapshot.IsProcessRunning(profiles[line].Program);
    });

    WatchResult result;
    if (activeProgram != nullptr) {
        result.Ended = !m_snapshot.IsProcessRunning(*activeProgram);
        if (!result.Ended) {
            return result;
        }
    }
    FindStarted(profiles, result);
    return result;
}

WatchResult Watcher::LookAt(const std::vector<ProfileEntry>& profiles, const std::string* activeProgram,
                            std::span<const ProcessId> pids) {
    m_snapshot.Look(m_processes, pids);
    WatchResult result;
    if (activeProgram == nullptr) {
        FindStarted(profiles, result);
    }
    return result;
}

void Watcher::FindStarted(const std::vector<ProfileEntry>& profiles, WatchResult& result) {
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const ProfileEntry& profile = profiles[i];
        if (!m_snapshot.IsProcessRunning(profile.Program) || IsReported(i)) {
            continue;
        }
        if (profile.MilliHz) {
            result.Started.push_back(i);
        } else {
            m_reportedLines.push_back(i);
            result.BadRates.push_back(i);
        }
    }
}

bool Watcher::IsReported(std::size_t line) const {
    return std::find(m_reportedLines.begin(), m_reportedLines.end(), line) != m_reportedLines.end();
}
