#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/ProcessMatch.h"
#include "core/Profiles.h"

class ProcessTable;

// What one tick of the watcher found.
struct WatchResult {
    // The lines whose programs run and whose rates convert, in list order; looked for while no profile is in
    // force, and when the one in force has ended. The last one wins: only its rate is set.
    std::vector<std::size_t> Started;
    // The lines whose programs run and whose rates do not convert, each given once while its program runs.
    std::vector<std::size_t> BadRates;
    // The program of the profile in force has ended.
    bool Ended = false;
};

// The matching of the profile list against the process table, once a tick; it decides nothing about rates.
class Watcher {
public:
    explicit Watcher(ProcessTable& processes) : m_processes(processes) {}

    // Takes one snapshot of the processes and matches `profiles` against it. `activeProgram` is the program of
    // the profile in force (nullptr: none): while one is, only its end is looked for, and once it has ended the
    // lines whose programs run now, so that the display goes straight to the next one's rate.
    WatchResult Tick(const std::vector<ProfileEntry>& profiles, const std::string* activeProgram);
    // Looks at the processes `pids` alone (new ones: a window has just shown) and matches `profiles` as Tick
    // does. A new process ends nothing: while a profile is in force (`activeProgram`), nothing is found.
    WatchResult LookAt(const std::vector<ProfileEntry>& profiles, const std::string* activeProgram,
                       std::span<const ProcessId> pids);

    // The list has changed: every line whose rate does not convert is given again.
    void ListChanged() { m_reportedLines.clear(); }

    // The processes of `program` as the last tick saw them.
    std::vector<ProcessId> ProcessesOf(const std::string& program) const { return m_snapshot.ProcessesOf(program); }

private:
    bool IsReported(std::size_t line) const;
    // The lines whose programs run, into `result`.
    void FindStarted(const std::vector<ProfileEntry>& profiles, WatchResult& result);

    ProcessTable& m_processes;
    ProcessSnapshot m_snapshot;
    std::vector<std::size_t> m_reportedLines;  // lines whose rate did not convert, given while they run
};
