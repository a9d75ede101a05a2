// The idle tick of the Windows program against one bare ToolHelp pass, under Wine or on Windows.
//   TickBench [SLEEPER.EXE COUNT]
// Optionally starts COUNT copies of SLEEPER.EXE (a program that sleeps for the milliseconds it is given) so the
// snapshot has processes to walk. Then, for 1, 10 and 50 profile lines of programs that do not run, times
// the watcher's tick (one snapshot through the process table, every line answered from it) and, right before
// each tick, one bare pass that walks a ToolHelp snapshot keeping nothing. Prints one line per line count:
//   lines <n> processes <p> bare_us <median> tick_us <median> ratio <median of the paired ratios>
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Profiles.h"
#include "core/Watcher.h"
#include "platform/os/ProcessTable.h"

namespace {

// Walks one snapshot of the processes and keeps nothing: the least work that can tell what runs.
int BareToolHelpPass() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        ++count;
    }
    CloseHandle(snapshot);
    return count;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

double Microseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<PROCESS_INFORMATION> sleepers;
    if (argc == 3) {
        const int count = std::atoi(argv[2]);
        for (int i = 0; i < count; ++i) {
            std::string command = std::string("\"") + argv[1] + "\" 600000";
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process)) {
                sleepers.push_back(process);
            }
        }
        Sleep(3000);
    }

    std::unique_ptr<ProcessTable> processes = OpenProcessTable();
    const int rounds = 200;
    for (int lines : {1, 10, 50}) {
        std::vector<std::string> profileLines;
        for (int i = 0; i < lines; ++i) {
            profileLines.push_back("absent" + std::to_string(i) + ".exe@60");
        }
        const std::vector<ProfileEntry> profiles = ParseProfileLines(profileLines);
        Watcher watcher(*processes);
        std::vector<double> bare;
        std::vector<double> tick;
        std::vector<double> ratio;
        int processCount = 0;
        for (int round = 0; round < rounds + 10; ++round) {
            const auto start = std::chrono::steady_clock::now();
            processCount = BareToolHelpPass();
            const auto middle = std::chrono::steady_clock::now();
            watcher.Tick(profiles, nullptr);
            const auto end = std::chrono::steady_clock::now();
            if (round < 10) {
                continue;  // warm-up
            }
            bare.push_back(Microseconds(middle - start));
            tick.push_back(Microseconds(end - middle));
            ratio.push_back(tick.back() / std::max(bare.back(), 1e-3));
        }
        std::printf("lines %d processes %d bare_us %.1f tick_us %.1f ratio %.2f\n", lines, processCount, Median(bare),
                    Median(tick), Median(ratio));
    }

    for (PROCESS_INFORMATION& process : sleepers) {
        TerminateProcess(process.hProcess, 0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    return 0;
}
