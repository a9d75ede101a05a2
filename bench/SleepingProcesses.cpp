/*
 * Keeps a vector of live sleep processes at the requested size and counts the numeric entries of
 * /proc.
 */
#include "bench/SleepingProcesses.h"

#include <dirent.h>

void SleepingProcesses::Resize(std::size_t count) {
    while (m_sleepers.size() < count) {
        m_sleepers.push_back(vantrel_test::RealProcess::WithArgv0("/bin/sleep", "sleep", {"3600"}));
    }
    if (m_sleepers.size() > count) {
        // Each process is killed and reaped as its RealProcess goes.
        m_sleepers.erase(m_sleepers.begin() + static_cast<std::ptrdiff_t>(count), m_sleepers.end());
    }
}

std::size_t CountProcesses() {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Process directories are named by pid, which has no leading zero, so the first character
        // tells them from entries such as "self".
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}
