#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>

// The console report, keeping each benchmark's time so that a measurement can be
// printed against its limit at the end. Names are kept without "/min_time:…" and
// "/repeats:…"; with repetitions the time kept is their median. Benchmarks of work on
// one thread may keep the CPU time instead of the wall-clock time: on a busy machine
// it leaves out the time the scheduler gives to other processes. A benchmark that
// asks for real time (work on several threads) keeps the wall-clock time whatever
// the clock, under its name without "/real_time".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Real, Cpu };
    explicit RatioReporter(Clock clock = Clock::Real) : Kept(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                const std::string name = run.run_name.str();
                const size_t end = std::min({name.find("/min_time"), name.find("/repeats"),
                                             name.find("/iterations"), name.find("/real_time")});
                const bool real = Kept == Clock::Real || name.find("/real_time") != name.npos;
                Times[name.substr(0, end)] =
                    real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time of `measured` over time of `limit`; 0 when either did not run.
    double Ratio(const std::string& measured, const std::string& limit) const {
        const auto a = Times.find(measured), b = Times.find(limit);
        return a != Times.end() && b != Times.end() ? a->second / b->second : 0;
    }

private:
    Clock Kept;
    std::map<std::string, double> Times;
};
