#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ProcessMatch.h"

class DisplayDevice;
class PowerSource;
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

    // `power` tells whether the machine runs on battery; without one (or with BatteryHz 0) the power source is
    // never asked and the display always returns to DefaultHz.
    Watcher(DisplayDevice& display, ProcessTable& processes, WatcherView& view, PowerSource* power = nullptr);

    // Runs one tick over the profile lines: applies and ends profiles, and while no profile is in force follows
    // the power source (BatteryHz on battery, DefaultHz on mains power). Throws AppError when the rate text of a
    // running program does not convert; the tick then ends at that line with nothing else changed. Such a line is
    // reported once while its program runs; later ticks pass over it until its program ends or the list changes.
    void Tick(const std::vector<std::string>& profileLines);

    // True while a failed return to the default rate waits for its next try.
    bool ReturnPending() const { return m_returnPending; }
    // Drops a pending return (the user has picked a rate by hand, or the program has returned the display).
    void ForgetPendingReturn() { m_returnPending = false; }

    // True while the watcher holds the display at BatteryHz (on battery, no profile in force).
    bool BatteryRateInForce() const { return m_batteryRate; }
    // The display goes back to DefaultHz at the program's end: the watcher forgets its profile, its pending
    // return and the battery rate. Returns false when none of them was in force, and the display stays as it is.
    bool EndOwnRate();

    // The processes of the profile in force as the last tick saw them; empty while none is in force.
    std::vector<ProcessId> ActiveProcesses() const;

    bool ProfileActive = false;
    std::string ActiveExe;
    int32_t DefaultHz = 0;
    // The rate while on battery with no profile in force; 0 (or less): off, the display stays at DefaultHz.
    int32_t BatteryHz = 0;
    // The time source of the retry interval; tests replace it.
    std::function<Clock::time_point()> Now = [] { return Clock::now(); };

private:
    void ForgetEndedReports(const std::vector<std::string>& profileLines);
    bool IsReported(size_t line) const;
    std::optional<bool> AskPowerSource();
    void FollowPowerSource();
    int32_t IdleHz() const { return m_batteryRate ? BatteryHz : DefaultHz; }
    void ReturnTo(int32_t hz);
    void RetryReturn();

    DisplayDevice& m_display;
    ProcessTable& m_processes;
    WatcherView& m_view;
    PowerSource* m_power;
    ProcessSnapshot m_snapshot;

    bool m_batteryRate = false;         // the rate for no profile is BatteryHz (set at its last change)
    int32_t m_batteryRateHz = 0;        // the BatteryHz that change set
    bool m_powerUnknownLogged = false;  // the log has said once that the power source is unknown

    bool m_returnPending = false;
    Clock::time_point m_lastReturnTry{};
    std::vector<size_t> m_reportedLines;         // lines whose rate did not convert, reported while they run
    std::vector<std::string> m_reportedOfLines;  // the list those line numbers refer to
};
