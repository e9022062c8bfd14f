/*
 * Gathers the counters of successful repetitions while the console output goes on as usual, then
 * sums a list of them up in one line against a goal. ReportRuns fills the store during the
 * benchmark run, so Values has figures to hand to PrintGoal only afterwards.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Keeps every repetition's counters by benchmark name.
class CounterReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as the mean arrive through this same call and would mix with the
            // single measurements.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The function name leaves the arguments out, so runs of one benchmark with
                // different arguments share a list.
                const std::string name = run.run_name.function_name;
                for (const auto& [counter, value] : run.counters) {
                    Kept[name][counter].push_back(value.value);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::vector<double> Values(const std::string& name, const std::string& counter) const {
        const auto b = Kept.find(name);
        if (b == Kept.end()) {
            return {};
        }
        const auto c = b->second.find(counter);
        return c == b->second.end() ? std::vector<double>{} : c->second;
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> Kept;
};

// "NAME: median (goal X; rounds from min to max)".
inline void PrintGoal(const char* name, std::vector<double> values, const char* goal,
                      const char* format) {
    if (values.empty()) {
        std::printf("%s: not measured (goal %s)\n", name, goal);
        return;
    }
    std::sort(values.begin(), values.end());
    char figure[64], low[64], high[64];
    // The upper middle for an even count: index 2 of four values as of five. The format must take
    // exactly one double.
    std::snprintf(figure, sizeof figure, format, values[values.size() / 2]);
    std::snprintf(low, sizeof low, format, values.front());
    std::snprintf(high, sizeof high, format, values.back());
    std::printf("%s: %s (goal %s; %zu rounds from %s to %s)\n", name, figure, goal, values.size(),
                low, high);
}
