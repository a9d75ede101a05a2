#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/ProcessTable.h"

// A process table whose processes the test sets; an update reports what changed since the last one, and the
// updates are counted.
//
//   FakeProcessTable processes;
//   processes.Names = {"C:\\Games\\GAME.EXE", "/usr/bin/bash"};   // processes 1 and 2
//   processes.Processes = {{7, "game.exe"}, {9, "game.exe"}};      // or with chosen ids (used when not empty)
//   ... processes.SnapshotCount == 1
class FakeProcessTable : public ProcessTable {
public:
    std::vector<std::string> Names;                            // one process each, ids counting up from 1
    std::vector<std::pair<ProcessId, std::string>> Processes;  // (id, name) pairs, used instead when not empty
    int SnapshotCount = 0;                                     // how many updates have been made
    int LookCount = 0;                                         // how many looks at chosen processes

    void Update(ProcessNameChanges& changes) override {
        ++SnapshotCount;
        std::vector<std::pair<ProcessId, std::string>> now = Now();
        Report(now, changes);
        m_last = std::move(now);
    }

    // Reads only the processes `pids`: what changed for them is reported, the rest waits for the next update.
    void Look(std::span<const ProcessId> pids, ProcessNameChanges& changes) override {
        ++LookCount;
        const auto chosen = [&](const std::pair<ProcessId, std::string>& entry) {
            return std::find(pids.begin(), pids.end(), entry.first) != pids.end();
        };
        std::vector<std::pair<ProcessId, std::string>> now;
        for (const auto& entry : Now()) {
            if (chosen(entry)) {
                now.push_back(entry);
            }
        }
        for (const auto& entry : m_last) {
            if (!chosen(entry)) {
                now.push_back(entry);  // as the last update saw it
            }
        }
        Report(now, changes);
        m_last = std::move(now);
    }

private:
    std::vector<std::pair<ProcessId, std::string>> m_last;

    std::vector<std::pair<ProcessId, std::string>> Now() const {
        std::vector<std::pair<ProcessId, std::string>> now = Processes;
        if (now.empty()) {
            ProcessId pid = 0;
            for (const std::string& name : Names) {
                now.emplace_back(++pid, name);
            }
        }
        return now;
    }

    void Report(const std::vector<std::pair<ProcessId, std::string>>& now, ProcessNameChanges& changes) const {
        for (const auto& old : m_last) {
            if (!Contains(now, old) && !old.second.empty()) {
                changes.NameRemoved(old.first, old.second);
            }
        }
        for (const auto& name : now) {
            if (!Contains(m_last, name) && !name.second.empty()) {
                changes.NameAdded(name.first, name.second);
            }
        }
    }

    static bool Contains(const std::vector<std::pair<ProcessId, std::string>>& list,
                         const std::pair<ProcessId, std::string>& item) {
        for (const auto& entry : list) {
            if (entry == item) {
                return true;
            }
        }
        return false;
    }
};
