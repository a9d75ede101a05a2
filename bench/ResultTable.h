#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

// One benchmark case: which way of looking, over how many extra processes and profile lines.
struct BenchCase {
    std::string Name;  // the registered benchmark name
    std::string Way;   // BareProcPass, Tick, TickPerLine or PgrepLoop
    int Processes = 0;
    int Lines = 0;            // 0 for BareProcPass, which reads no lines
    double Seconds = -1;      // wall time per operation, the case's own; below 0 while not measured
    double Ratio = -1;        // time over that of the bare passes run alternately with it; below 0 when unknown
    bool FromMedian = false;  // taken from the median of repetitions
    std::string Error;
};

// Collects the time per operation of each case and its ratio to the bare passes run alternately with it
// (the medians when repetitions run), prints them as a Markdown table and checks the targets.
class ResultTable {
public:
    void Add(BenchCase benchCase) { m_cases.push_back(std::move(benchCase)); }

    // Takes the results of one benchmark as the library reports them.
    void Record(const std::vector<benchmark::BenchmarkReporter::Run>& runs);

    // Prints the table and the target checks; returns true when every target is met.
    bool Print(std::ostream& out) const;

private:
    std::vector<BenchCase> m_cases;
    const BenchCase* Find(const std::string& way, int processes, int lines) const;
    // The measured case of `way` over `processes` with the fewest lines.
    const BenchCase* FewestLines(const std::string& way, int processes) const;
};

// The console reporter of the library, also feeding a ResultTable.
class TableReporter : public benchmark::ConsoleReporter {
public:
    TableReporter(ResultTable& table, OutputOptions options) : ConsoleReporter(options), m_table(table) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        m_table.Record(runs);
    }

private:
    ResultTable& m_table;
};
