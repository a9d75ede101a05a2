#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ProcessMatch.h"

class DisplayDevice;
class ProcessTable;

// Where event-log lines go (the main window's log view).
class EventLog {
public:
    virtual ~EventLog() = default;
    // Appends one line: the current date and time, " | " and the message.
    virtual void AddLog(const std::string& message) = 0;
};

// What the watcher shows besides the log: the profile panel and the tray hint.
class WatcherView : public EventLog {
public:
    // Sets the profile panel to ExeFile + " @ " + HzText + "Hz" and the tray hint to follow it.
    virtual void ShowCurrentProfile(const std::string& exeFile, const std::string& hzText) = 0;
    // Sets the profile panel alone to "NONE"; the tray hint stays as it was.
    virtual void ShowNoProfile() = 0;
};

// The profile watcher and its state; one tick per second applies and ends profiles.
class Watcher {
public:
    Watcher(DisplayDevice& display, ProcessTable& processes, WatcherView& view);

    // Runs one tick over the profile lines. Throws AppError when the rate text of a running program does not
    // convert; the tick then ends at that line with nothing else changed.
    void Tick(const std::vector<std::string>& profileLines);

    // The processes of the profile in force as the last tick saw them; empty while none is in force.
    std::vector<ProcessId> ActiveProcesses() const;

    bool ProfileActive = false;
    std::string ActiveExe;
    int32_t DefaultHz = 0;

private:
    DisplayDevice& m_display;
    ProcessTable& m_processes;
    WatcherView& m_view;
    ProcessSnapshot m_snapshot;
};
