/*
 * Tests a report's fields one after another against fixed bounds and returns at the first that
 * fails, so a report with several faults names only one. It reads nothing but the report and the
 * system clock.
 */
#include "store/ReportCheck.h"

#include <chrono>
#include <cmath>

namespace {

constexpr int64_t Day = 86'400'000;
constexpr int64_t Year2000 = 946'684'800'000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An absent value passes, since these fields are optional; both bounds are included, so a course
// of 360 is accepted.
bool InRange(const std::optional<double>& value, double low, double high) {
    return !value || (std::isfinite(*value) && *value >= low && *value <= high);
}

}  // namespace

ReportSink::Result CheckReport(const Report& report) {
    const auto invalid = [](std::string why) {
        return ReportSink::Result{ReportSink::Outcome::Invalid, std::move(why), 0};
    };
    // NaN compares false with everything, so the magnitude test alone would let it through.
    if (!std::isfinite(report.Latitude) || std::abs(report.Latitude) > 90) {
        return invalid("latitude out of range");
    }
    if (!std::isfinite(report.Longitude) || std::abs(report.Longitude) > 180) {
        return invalid("longitude out of range");
    }
    if (report.FixTimeMs < Year2000 || report.FixTimeMs > NowMs() + Day) {
        return invalid("fix time out of range");
    }
    if (!InRange(report.Speed, 0, 1e5)) {
        return invalid("speed out of range");
    }
    if (!InRange(report.Course, 0, 360)) {
        return invalid("course out of range");
    }
    if (!InRange(report.Altitude, -1e5, 1e6) || !InRange(report.Accuracy, 0, 1e7)) {
        return invalid("altitude or accuracy out of range");
    }
    // Battery is a fraction: 0.85 passes, 85 is refused.
    if (!InRange(report.Battery, 0, 1)) {
        return invalid("battery out of range");
    }
    return {};
}
