#pragma once

#include <dirent.h>

#include <cstddef>

// The least work that answers "which programs run": one pass over /proc that reads, for each process, the
// target of its exe link and its argv[0], and keeps nothing. It is the yardstick the tick is measured
// against.
class BareProcPass {
public:
    BareProcPass();
    ~BareProcPass();
    BareProcPass(const BareProcPass&) = delete;
    BareProcPass& operator=(const BareProcPass&) = delete;

    // Walks /proc once; returns the number of name bytes read (so that the work cannot be optimised away),
    // 0 when /proc cannot be opened.
    std::size_t Run();

    // The number of processes seen by the last Run.
    std::size_t Processes() const { return m_processes; }

private:
    int m_proc = -1;  // /proc, kept open and rewound between passes
    std::size_t m_processes = 0;
    alignas(dirent64) char m_dirents[32768];
};
