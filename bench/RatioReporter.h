#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// The console report, keeping each benchmark's time so that a measurement can be
// printed against its limit at the end. Names are kept without "/min_time:…".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            Times[name.substr(0, name.find("/min_time"))] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `measured` over time of `limit`; 0 when either did not run.
    double Ratio(const std::string& measured, const std::string& limit) const {
        const auto a = Times.find(measured), b = Times.find(limit);
        return a != Times.end() && b != Times.end() ? a->second / b->second : 0;
    }

private:
    std::map<std::string, double> Times;
};
