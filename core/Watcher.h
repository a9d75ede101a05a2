#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    using Clock = std::chrono::steady_clock;

    // The least time from the end of one failed return to the default rate to the start of the next try: a
    // display that does not answer holds each try for its whole deadline, and the window with it.
    static constexpr std::chrono::seconds ReturnRetryInterval{10};

    Watcher(DisplayDevice& display, ProcessTable& processes, WatcherView& view);

    // Runs one tick over the profile lines. Throws AppError when the rate text of a running program does not
    // convert; the tick then ends at that line with nothing else changed. Such a line is reported once while
    // its program runs; later ticks pass over it until its program ends or the list changes.
    void Tick(const std::vector<std::string>& profileLines);

    // True while a failed return to the default rate waits for its next try.
    bool ReturnPending() const { return m_returnPending; }
    // Drops a pending return (the user has picked a rate by hand, or the program has returned the display).
    void ForgetPendingReturn() { m_returnPending = false; }

    bool ProfileActive = false;
    std::string ActiveExe;
    int32_t DefaultHz = 0;
    // The time source of the retry interval; tests replace it.
    std::function<Clock::time_point()> Now = [] { return Clock::now(); };

private:
    void ForgetEndedReports(const std::vector<std::string>& profileLines);
    bool IsReported(size_t line) const;
    void ReturnToDefault();
    void RetryReturn();

    DisplayDevice& m_display;
    ProcessTable& m_processes;
    WatcherView& m_view;
    ProcessSnapshot m_snapshot;

    bool m_returnPending = false;
    Clock::time_point m_lastReturnTry{};
    std::vector<size_t> m_reportedLines;         // lines whose rate did not convert, reported while they run
    std::vector<std::string> m_reportedOfLines;  // the list those line numbers refer to
};
