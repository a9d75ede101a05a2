/*
 * Gathers benchmark results into the registered cases and prints them as a Markdown table with a
 * verdict on each target. Record fills the cases and Print judges them, so Record has to come
 * first. A negative Seconds means no measurement and a negative Ratio no ratio; Find and
 * FewestLines pass over cases without a measurement.
 */
#include "bench/ResultTable.h"

#include <cstdio>

namespace {

// The idle tick's share of one bare pass: at most kTickLimit up to kManyProcesses extra processes, kTickLimitMany
// beyond; and flat in lines, every line count within kFlatBand of the group's fewest lines.
constexpr double kTickLimit = 0.5;
constexpr double kTickLimitMany = 0.6;
constexpr int kManyProcesses = 5000;
constexpr double kFlatBand = 0.05;
constexpr double kPerLineFactor = 10;   // a snapshot per line must cost at least this much more than a tick
constexpr int kPerLineCheckLines = 50;  // ... at this many lines

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string FormatTime(double seconds) {
    return Format("%.3f ms", seconds * 1e3);
}

}  // namespace

void ResultTable::Record(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    for (const auto& run : runs) {
        for (BenchCase& c : m_cases) {
            // The name is compared whole, as registered, such as Tick/processes:200/lines:50.
            if (run.run_name.function_name != c.Name) {
                continue;
            }
            // Seconds stays as it was, so a case that only ever failed prints as not measured,
            // with this message.
            if (run.error_occurred) {
                c.Error = run.error_message;
                continue;
            }
            const bool median =
                run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && run.aggregate_name == "median";
            // Once a median is in, later single runs no longer replace it; other aggregates, such
            // as the mean, match neither test.
            const bool single = run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration && !c.FromMedian;
            if (!median && !single) {
                continue;  // the last single repetition stands in until the median arrives
            }
            // The time comes in the run's own unit: 250 microseconds / 1e6 = 0.00025 s.
            c.Seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto ratio = run.counters.find("x_bare");
            c.Ratio = ratio != run.counters.end() ? ratio->second.value : -1;
            c.FromMedian = median;
        }
    }
}

const BenchCase* ResultTable::Find(const std::string& way, int processes, int lines) const {
    for (const BenchCase& c : m_cases) {
        if (c.Way == way && c.Processes == processes && c.Lines == lines && c.Seconds >= 0) {
            return &c;
        }
    }
    return nullptr;
}

const BenchCase* ResultTable::FewestLines(const std::string& way, int processes) const {
    const BenchCase* fewest = nullptr;
    for (const BenchCase& c : m_cases) {
        // A case without a time cannot serve as the base that the others are held against.
        if (c.Way == way && c.Processes == processes && c.Seconds >= 0 &&
            (fewest == nullptr || c.Lines < fewest->Lines)) {
            fewest = &c;
        }
    }
    return fewest;
}

bool ResultTable::Print(std::ostream& out) const {
    bool met = true;
    out << "| extra processes | profile lines | case | time per op | ratio to BareProcPass (paired) | target |\n"
        << "|---:|---:|---|---:|---:|---|\n";
    for (const BenchCase& c : m_cases) {
        const std::string lines = c.Lines == 0 ? "-" : std::to_string(c.Lines);
        out << "| " << c.Processes << " | " << lines << " | " << c.Way << " | ";
        if (c.Seconds < 0) {
            out << "not measured" << (c.Error.empty() ? "" : ": " + c.Error) << " | | |\n";
            // A case without a measurement fails the whole table.
            met = false;
            continue;
        }
        const double ratio = c.Ratio;
        out << FormatTime(c.Seconds) << " | " << (ratio < 0 ? std::string("-") : Format("%.2fx", ratio)) << " | ";
        if (c.Way == "Tick") {
            // Exactly 5000 processes already get the wider limit.
            const double limit = c.Processes >= kManyProcesses ? kTickLimitMany : kTickLimit;
            const BenchCase* fewest = FewestLines("Tick", c.Processes);
            // Only a rise counts: against 0.30 at the fewest lines, 0.34 passes, 0.36 fails and
            // 0.20 passes. The case with the fewest lines is its own base.
            const bool flat =
                fewest == &c || (fewest != nullptr && fewest->Ratio >= 0 && ratio - fewest->Ratio <= kFlatBand);
            // The lower bound keeps a missing ratio, -1, from passing as a small one.
            const bool ok = ratio >= 0 && ratio <= limit && flat;
            met = met && ok;
            out << Format("<= %.2fx", limit);
            if (fewest != &c && fewest != nullptr) {
                out << Format(", within %.2fx of ", kFlatBand) << fewest->Lines
                    << (fewest->Lines == 1 ? " line" : " lines");
            }
            out << (ok ? " met" : " MISSED");
        } else if ((c.Way == "TickPerLine" || c.Way == "PgrepLoop") && c.Lines == kPerLineCheckLines) {
            // Needs a Tick case with the same processes and lines; without one the factor is -1
            // and the target is missed.
            const BenchCase* tick = Find("Tick", c.Processes, c.Lines);
            // Both ratios are relative to their own paired bare passes, so dividing them compares
            // the two ways: 12 against 0.4 gives 30.
            const double factor = tick != nullptr && tick->Ratio > 0 && ratio >= 0 ? ratio / tick->Ratio : -1;
            const bool ok = factor >= kPerLineFactor;
            met = met && ok;
            out << (factor < 0 ? std::string("- ") : Format("%.1fx Tick", factor))
                << Format(", >= %.0fx", kPerLineFactor) << (ok ? " met" : " MISSED");
        }
        // Rows without a target, such as BareProcPass or PgrepLoop at 10 lines, leave the last
        // cell empty and do not affect the result.
        out << " |\n";
    }
    return met;
}
