#pragma once

#include <cstddef>
#include <vector>

#include "tests/support/RealProcess.h"

// Extra real processes that only sleep, so that /proc holds a chosen number more entries. Each runs
// /bin/sleep and is killed when the pool shrinks, when the pool is destroyed, or when this process dies.
class SleepingProcesses {
public:
    SleepingProcesses() = default;
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;

    // Starts or ends processes until exactly `count` run; returns once every new one runs /bin/sleep.
    // Throws std::runtime_error when a process cannot be started.
    void Resize(std::size_t count);

    std::size_t Count() const { return m_sleepers.size(); }

private:
    std::vector<vantrel_test::RealProcess> m_sleepers;
};

// The number of processes in /proc right now.
std::size_t CountProcesses();
