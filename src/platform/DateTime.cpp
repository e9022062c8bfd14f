/*
 * Converts between Qt's dates and TDateTime, and tells the current time from the system clock or
 * from a test clock set in its place.
 */
#include "platform/DateTime.h"

#include <cmath>

namespace DateTime {

namespace {
const QDate Epoch(1899, 12, 30);
}  // namespace

int64_t DayNumber(QDate date) { return Epoch.daysTo(date); }

TDateTime Encode(QDate date, QTime time) {
    return EncodeDay(DayNumber(date), time.msecsSinceStartOfDay());
}

QDateTime ToQDateTime(TDateTime value) {
    const double days = std::trunc(value);
    const double fraction = std::fabs(value - days);
    qint64 ms = std::llround(fraction * MsPerDay);
    qint64 wholeDays = static_cast<qint64>(days);
    // Rounding can reach a full day, which QTime cannot hold: 1.9999999999 becomes day 2 at 0 ms.
    if (ms >= static_cast<qint64>(MsPerDay)) {
        ms -= static_cast<qint64>(MsPerDay);
        wholeDays += value >= 0 ? 1 : -1;
    }
    // UTC only as "no zone": a local time would look at the zone file for every value.
    return QDateTime(Epoch.addDays(wholeDays),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::UTC);
}

namespace {
std::function<TDateTime()> TestClock;
}

TDateTime Now() { return TestClock ? TestClock() : FromQDateTime(QDateTime::currentDateTime()); }

void SetClockForTesting(std::function<TDateTime()> clock) { TestClock = std::move(clock); }

}  // namespace DateTime
