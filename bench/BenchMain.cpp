// vantrel_bench: what the idle tick costs against the least possible /proc pass and against looking once
// per profile line, over a chosen number of extra sleeping processes.
//
//   vantrel_bench [--processes=200,1000,5000] [--lines=1,50,500] [--per-line-processes=200,1000]
//                 [--per-line-lines=1,10,50] [benchmark flags]
//                                                 the cases and their table (the tick over --processes
//                                                 and --lines; the ways that look once per line over
//                                                 the --per-line ones; a --benchmark_filter is
//                                                 overridden by the groups)
//   vantrel_bench --hold N [READY_FILE]           starts N sleeping processes, writes READY_FILE, waits for
//                                                 SIGTERM or SIGINT, then ends them
//   vantrel_bench --pass-per-second SECONDS       one bare /proc pass per second, for comparing a program's
//                                                 CPU use with it
//   vantrel_bench --time-to-map PREFIX -- CMD...  starts CMD, prints the milliseconds until a window titled
//                                                 PREFIX... is mapped, then ends CMD
//   vantrel_bench --end-to-default N PROFILE_HZ DEFAULT_HZ PROGRAM
//                                                 N times: starts PROGRAM, waits for the display at
//                                                 PROFILE_HZ, kills PROGRAM and times until the display
//                                                 is back at DEFAULT_HZ (RandR events); prints the median
//   vantrel_bench --start-to-switch N PROFILE_HZ DEFAULT_HZ PROGRAM [--fresh DIR] [-- ARGS...]
//                                                 N times at a random phase: starts PROGRAM (a fresh copy
//                                                 below DIR each time with --fresh), times until the
//                                                 display runs at PROFILE_HZ, kills it and times until it
//                                                 is back at DEFAULT_HZ; prints two lines, "start" and
//                                                 "return": median, 90th percentile, max, then each time
//   vantrel_bench --spike N                       the process table's resident memory before, with and
//                                                 after N extra processes that came and went (kB)
//   vantrel_bench --display-idle-tick N           the idle tick with the display backend this environment
//                                                 chooses (a Wayland compositor's, say) against a display
//                                                 that does nothing, N ticks each; counts the questions the
//                                                 ticks ask the display

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BareProcPass.h"
#include "bench/EndToDefault.h"
#include "bench/ResultTable.h"
#include "bench/SleepingProcesses.h"
#include "bench/StartToSwitch.h"
#include "bench/TimeToMap.h"
#include "core/ProcessMatch.h"
#include "core/Profiles.h"
#include "core/RateController.h"
#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/os/ProcessTable.h"
#include "tests/support/RealProcess.h"

extern char** environ;

namespace {

// A display without outputs that counts every question; the idle tick never asks one.
class IdleDisplay final : public DisplayDevice {
public:
    const char* BackendName() const override { return "idle"; }
    std::vector<DisplayOutput> Outputs() override {
        ++Asked;
        return {};
    }
    DisplayChangeResult ChangeMode(const DisplayOutput&, const DisplayMode&) override {
        ++Asked;
        return DisplayChangeResult::Successful;
    }
    int Asked = 0;
};

class IdleView final : public EventLog {
public:
    void AddLog(const std::string&) override { ++Calls; }
    int Calls = 0;
};

// One tick as the program runs it: the watcher's match of the lines, then the rate controller's events.
void TickOnce(RateController& rate, Watcher& watcher, const std::vector<ProfileEntry>& profiles) {
    rate.Check();
    const std::string program = rate.State().Program;
    const WatchResult found = watcher.Tick(profiles, rate.ProfileInForce() ? &program : nullptr);
    for (const std::size_t line : found.Started) {
        const ProfileEntry& profile = profiles[line];
        rate.ProfileStarted(ProfileStart{profile.Line, profile.Program, profile.RateText, *profile.MilliHz});
    }
    if (found.Ended) {
        rate.ProfileEnded(std::nullopt);
    } else if (!rate.ProfileInForce()) {
        rate.PowerSourceIs(std::nullopt);
    }
}

SleepingProcesses& Sleepers() {
    static SleepingProcesses sleepers;
    return sleepers;
}

// Profile lines of programs that do not run: short names, so that pgrep -x compares them whole.
std::vector<std::string> IdleLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back("notrun" + std::to_string(i) + ".exe@144");
    }
    return lines;
}

// The cases run in groups of one process count, with that many sleepers started before the group.
bool SetUp(benchmark::State& state, int processes) {
    if (Sleepers().Count() != static_cast<std::size_t>(processes)) {
        state.SkipWithError("the sleeping processes of this group are not running");
        return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// Runs `work` once per iteration, each time right after one bare pass, and times both. The iteration time
// is the work's alone; the counter x_bare is the work's total time over the passes' total. Since the two
// alternate pass by pass, a change in the machine's load during the run weighs on both sides alike.
template <typename Work>
void PairedWithBarePass(benchmark::State& state, Work&& work) {
    BareProcPass bare;
    double bareSeconds = 0;
    double workSeconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(bare.Run());
        const Clock::time_point between = Clock::now();
        work();
        const Clock::time_point end = Clock::now();
        bareSeconds += std::chrono::duration<double>(between - start).count();
        const double seconds = std::chrono::duration<double>(end - between).count();
        workSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    if (bareSeconds > 0) {
        state.counters["x_bare"] = workSeconds / bareSeconds;
    }
    state.counters["procs"] = static_cast<double>(bare.Processes());
}

// The yardstick, paired with itself: its x_bare shows how far the pairing alone strays from 1.
void BareProcPassCase(benchmark::State& state, int processes, int) {
    if (!SetUp(state, processes)) {
        return;
    }
    BareProcPass pass;
    PairedWithBarePass(state, [&pass] { benchmark::DoNotOptimize(pass.Run()); });
}

void TickCase(benchmark::State& state, int processes, int lineCount) {
    if (!SetUp(state, processes)) {
        return;
    }
    const std::vector<ProfileEntry> lines = ParseProfileLines(IdleLines(lineCount));
    const std::unique_ptr<ProcessTable> table = OpenProcessTable();
    IdleDisplay display;
    IdleView view;
    RateController rate(display, view);
    rate.SetDefaultRate(60000);
    Watcher watcher(*table);
    // The first tick reads the whole table; the pairs time the ticks that follow it, as the program runs them.
    TickOnce(rate, watcher, lines);
    PairedWithBarePass(state, [&] { TickOnce(rate, watcher, lines); });
    if (rate.ProfileInForce() || display.Asked != 0 || view.Calls != 0) {
        state.SkipWithError("a profile line matched a running process");
    }
}

// The way that takes a fresh snapshot for each line, as the presence check on its own does: a table read
// whole for every line, kept nothing of.
void TickPerLineCase(benchmark::State& state, int processes, int lineCount) {
    if (!SetUp(state, processes)) {
        return;
    }
    const std::vector<std::string> lines = IdleLines(lineCount);
    bool found = false;
    PairedWithBarePass(state, [&] {
        for (const std::string& line : lines) {
            ProcessSnapshot snapshot;
            snapshot.Refresh(*OpenProcessTable());
            found = snapshot.IsProcessRunning(SplitProfile(line).ExeFile) || found;
        }
    });
    if (found) {
        state.SkipWithError("a profile line matched a running process");
    }
}

// Runs `pgrep -x name`; returns its exit status, or -1 when it cannot run.
int Pgrep(const std::string& name) {
    return vantrel_test::RunToExit({"pgrep", "-x", name}, environ, true);
}

// What a user would script: one pgrep per line.
void PgrepLoopCase(benchmark::State& state, int processes, int lineCount) {
    if (!SetUp(state, processes)) {
        return;
    }
    const std::vector<std::string> lines = IdleLines(lineCount);
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        names.push_back(SplitProfile(line).ExeFile);
    }
    int worst = 1;
    PairedWithBarePass(state, [&] {
        for (const std::string& name : names) {
            const int status = Pgrep(name);
            if (status != 1) {
                worst = status;
            }
        }
    });
    if (worst != 1) {
        state.SkipWithError(worst == 0 ? "pgrep found a profile's program running"
                                       : "pgrep failed (is procps installed?)");
    }
}

std::vector<int> ParseList(const std::string& text) {
    std::vector<int> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        values.push_back(std::stoi(item));
    }
    if (values.empty()) {
        throw std::invalid_argument("empty list: " + text);
    }
    return values;
}

int RunBenchmarks(int argc, char** argv) {
    std::vector<int> processCounts = {200, 1000, 5000};
    std::vector<int> lineCounts = {1, 50, 500};
    // The ways that look once per line cost seconds per iteration beyond these.
    std::vector<int> perLineProcessCounts = {200, 1000};
    std::vector<int> perLineLineCounts = {1, 10, 50};
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--processes=")) {
            processCounts = ParseList(arg.substr(std::strlen("--processes=")));
        } else if (arg.starts_with("--lines=")) {
            lineCounts = ParseList(arg.substr(std::strlen("--lines=")));
        } else if (arg.starts_with("--per-line-processes=")) {
            perLineProcessCounts = ParseList(arg.substr(std::strlen("--per-line-processes=")));
        } else if (arg.starts_with("--per-line-lines=")) {
            perLineLineCounts = ParseList(arg.substr(std::strlen("--per-line-lines=")));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) {
        return 2;
    }

    const std::size_t baseline = CountProcesses();
    ResultTable table;
    using CaseFunction = void (*)(benchmark::State&, int, int);
    auto add = [&table](const std::string& way, CaseFunction function, int processes, int lines) {
        std::string name = way + "/processes:" + std::to_string(processes);
        if (lines > 0) {
            name += "/lines:" + std::to_string(lines);
        }
        // The time per operation is the case's own (SetIterationTime), without the bare pass it is paired with.
        benchmark::RegisterBenchmark(name.c_str(), function, processes, lines)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        BenchCase benchCase;
        benchCase.Name = name;
        benchCase.Way = way;
        benchCase.Processes = processes;
        benchCase.Lines = lines;
        table.Add(std::move(benchCase));
    };
    for (const int processes : processCounts) {
        add("BareProcPass", BareProcPassCase, processes, 0);
        for (const int lines : lineCounts) {
            add("Tick", TickCase, processes, lines);
        }
        if (std::find(perLineProcessCounts.begin(), perLineProcessCounts.end(), processes) !=
            perLineProcessCounts.end()) {
            for (const int lines : perLineLineCounts) {
                add("TickPerLine", TickPerLineCase, processes, lines);
                add("PgrepLoop", PgrepLoopCase, processes, lines);
            }
        }
    }

    // NOTE: the groups run one after the other so that the sleepers start once per process count; within a
    // group, --benchmark_enable_random_interleaving mixes the repetitions of the cases, so that a change in
    // the machine's load meanwhile falls on all of them alike.
    // NOTE: a reporter of our own does not see --benchmark_color, so colour follows the terminal.
    TableReporter reporter(table, isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    for (const int processes : processCounts) {
        Sleepers().Resize(static_cast<std::size_t>(processes));
        benchmark::RunSpecifiedBenchmarks(&reporter, "^[A-Za-z]+/processes:" + std::to_string(processes) + "(/|$)");
    }
    Sleepers().Resize(0);
    benchmark::Shutdown();

    std::cout << "\nProcesses before the extra ones: " << baseline << "; cores: " << std::thread::hardware_concurrency()
              << "\n\n";
    const bool met = table.Print(std::cout);
    std::cout << "\n" << (met ? "All targets met." : "Some targets MISSED.") << "\n";
    return met ? 0 : 1;
}

int Hold(const std::string& countText, const std::string& readyFile) {
    // The signals are taken by sigwait, so they are blocked before any sleeper starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    Sleepers().Resize(static_cast<std::size_t>(std::stoul(countText)));
    if (!readyFile.empty()) {
        std::ofstream(readyFile) << Sleepers().Count() << "\n";
    }
    int signal = 0;
    sigwait(&signals, &signal);
    Sleepers().Resize(0);
    return 0;
}

int PassPerSecond(const std::string& secondsText) {
    const int seconds = std::stoi(secondsText);
    BareProcPass pass;
    std::size_t bytes = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds; ++i) {
        bytes += pass.Run();
        next += std::chrono::seconds(1);
        std::this_thread::sleep_until(next);
    }
    std::cout << pass.Processes() << " processes, " << bytes << " bytes read\n";
    return 0;
}

// A display backend that counts the questions asked of it and passes them on.
class CountingDisplay final : public DisplayDevice {
public:
    explicit CountingDisplay(DisplayDevice& inner) : m_inner(inner) {}
    const char* BackendName() const override { return m_inner.BackendName(); }
    std::vector<DisplayOutput> Outputs() override {
        ++Asked;
        return m_inner.Outputs();
    }
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        ++Asked;
        return m_inner.ChangeMode(output, mode);
    }
    int Asked = 0;

private:
    DisplayDevice& m_inner;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Ticks over 10 profile lines of programs that do not run, alternately with the chosen backend and with a
// display that does nothing; prints one table row. Fails when the chosen backend is the null one or when an
// idle tick asks the display anything.
int DisplayIdleTick(const std::string& countText) {
    const int count = std::stoi(countText);
    const std::unique_ptr<DisplayDevice> chosen = OpenDisplayDevice();
    if (std::strcmp(chosen->BackendName(), "null") == 0) {
        std::cerr << "vantrel_bench: no display backend answers in this environment\n";
        return 1;
    }
    CountingDisplay real(*chosen);
    IdleDisplay idle;
    const std::unique_ptr<ProcessTable> table = OpenProcessTable();
    IdleView view;
    RateController realRate(real, view);
    RateController idleRate(idle, view);
    realRate.SetDefaultRate(60000);
    idleRate.SetDefaultRate(60000);
    Watcher onReal(*table);
    Watcher onIdle(*table);
    const std::vector<ProfileEntry> lines = ParseProfileLines(IdleLines(10));
    std::vector<double> realMs;
    std::vector<double> idleMs;
    for (int i = 0; i < count; ++i) {
        for (const bool withReal : {i % 2 == 0, i % 2 != 0}) {
            const Clock::time_point start = Clock::now();
            if (withReal) {
                TickOnce(realRate, onReal, lines);
            } else {
                TickOnce(idleRate, onIdle, lines);
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            (withReal ? realMs : idleMs).push_back(ms);
        }
    }
    const double realMedian = Median(realMs);
    const double idleMedian = Median(idleMs);
    const bool quiet = real.Asked == 0 && idle.Asked == 0 && view.Calls == 0;
    std::printf("| %s | %d | %.3f ms | %.3f ms | %.2fx | %d | %s |\n", chosen->BackendName(), count, realMedian,
                idleMedian, idleMedian > 0 ? realMedian / idleMedian : 0.0, real.Asked,
                quiet ? "0 questions: met" : "MISSED");
    return quiet ? 0 : 1;
}

// The resident memory of this process, in kB (VmRSS); 0 when it cannot be read.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

class NoChanges final : public ProcessNameChanges {
public:
    void NameAdded(ProcessId, std::string_view) override {}
    void NameRemoved(ProcessId, std::string_view) override {}
};

// The process table through a spike of `count` extra processes: its memory before, at the spike and once the
// processes have gone (two updates later, as the program's next ticks).
int Spike(const std::string& countText) {
    const std::size_t count = std::stoul(countText);
    // The pool's own bookkeeping is reserved first, so that it does not count as the table's.
    Sleepers().Resize(count);
    Sleepers().Resize(0);
    const std::unique_ptr<ProcessTable> table = OpenProcessTable();
    NoChanges changes;
    table->Update(changes);
    table->Update(changes);
    const long before = ResidentKb();
    Sleepers().Resize(count);
    table->Update(changes);
    const long peak = ResidentKb();
    Sleepers().Resize(0);
    table->Update(changes);
    table->Update(changes);
    const long after = ResidentKb();
    std::printf("%ld %ld %ld\n", before, peak, after);
    return 0;
}

// Prints "NAME median p90 max t1 t2 ..." for `ms`.
void PrintDistribution(const char* name, std::vector<double> ms) {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double p90 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, (sorted.size() * 9) / 10)];
    std::printf("%s %.1f %.1f %.1f", name, Median(ms), p90, sorted.empty() ? 0.0 : sorted.back());
    for (const double m : ms) {
        std::printf(" %.1f", m);
    }
    std::printf("\n");
}

int StartToSwitchMode(int argc, char** argv) {
    if (argc < 6) {
        return -1;
    }
    std::string fresh;
    std::vector<std::string> args;
    for (int i = 6; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fresh" && i + 1 < argc) {
            fresh = argv[++i];
        } else if (arg == "--") {
            args.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return -1;
        }
    }
    const StartToSwitchTimes times =
        StartToSwitch(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), argv[5], args, fresh);
    PrintDistribution("start", times.Start);
    PrintDistribution("return", times.Return);
    return 0;
}

int Usage() {
    std::cerr << "usage: vantrel_bench [--processes=200,1000,5000] [--lines=1,50,500] [--per-line-processes=...]\n"
                 "                     [--per-line-lines=...] [benchmark flags]\n"
                 "       vantrel_bench --hold N [READY_FILE]\n"
                 "       vantrel_bench --pass-per-second SECONDS\n"
                 "       vantrel_bench --time-to-map TITLE_PREFIX -- COMMAND [ARGS...]\n"
                 "       vantrel_bench --display-idle-tick N\n"
                 "       vantrel_bench --start-to-switch N PROFILE_HZ DEFAULT_HZ PROGRAM [--fresh DIR] [-- ARGS...]\n"
                 "       vantrel_bench --spike N\n"
                 "       vantrel_bench --end-to-default N PROFILE_HZ DEFAULT_HZ PROGRAM\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "--hold") {
            return argc == 3 || argc == 4 ? Hold(argv[2], argc == 4 ? argv[3] : "") : Usage();
        }
        if (mode == "--pass-per-second") {
            return argc == 3 ? PassPerSecond(argv[2]) : Usage();
        }
        if (mode == "--spike") {
            return argc == 3 ? Spike(argv[2]) : Usage();
        }
        if (mode == "--start-to-switch") {
            const int code = StartToSwitchMode(argc, argv);
            return code < 0 ? Usage() : code;
        }
        if (mode == "--display-idle-tick") {
            return argc == 3 ? DisplayIdleTick(argv[2]) : Usage();
        }
        if (mode == "--end-to-default") {
            if (argc != 6) {
                return Usage();
            }
            const std::vector<double> ms =
                EndToDefault(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), argv[5]);
            std::vector<double> sorted = ms;
            std::sort(sorted.begin(), sorted.end());
            std::printf("%.1f %.1f", Median(ms), sorted.back());
            for (const double m : ms) {
                std::printf(" %.1f", m);
            }
            std::printf("\n");
            return 0;
        }
        if (mode == "--time-to-map") {
            if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
                return Usage();
            }
            const std::vector<std::string> command(argv + 4, argv + argc);
            std::printf("%.1f\n", TimeToMap(argv[2], command, 10000));
            return 0;
        }
        return RunBenchmarks(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "vantrel_bench: " << e.what() << "\n";
        return 1;
    }
}
