#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>

// Days since 1899-12-30 00:00, the fraction being the time of day.
using TDateTime = double;

namespace DateTime {

TDateTime Encode(QDate date, QTime time);
// The same in parts, for many times of one day: the day's number since 1899-12-30,
// then its date-time at a millisecond of that day.
int64_t DayNumber(QDate date);
inline constexpr double MsPerDay = 86400000.0;
inline TDateTime EncodeDay(int64_t dayNumber, int msOfDay) {
    const double days = static_cast<double>(dayNumber);
    const double fraction = msOfDay / MsPerDay;
    // Before the epoch the fraction still counts forward from midnight.
    return days >= 0 ? days + fraction : days - fraction;
}
inline TDateTime FromQDateTime(const QDateTime& dateTime) {
    return Encode(dateTime.date(), dateTime.time());
}
// Local wall-clock date and time, without a time zone (held as UTC, so that no
// conversion ever changes it).
QDateTime ToQDateTime(TDateTime value);

// The current local date and time.
TDateTime Now();
// Tests fix the clock; an empty one restores the system's.
void SetClockForTesting(std::function<TDateTime()> clock);

// Added the way the files and the server expect: (t × 24 + h) / 24.
// Adding nothing keeps the time exact: (t * 24) / 24 can differ from t in its last bit,
// enough to move a bound past a point that lies on it.
inline TDateTime IncHours(TDateTime t, int hours) { return hours ? (t * 24 + hours) / 24 : t; }
inline TDateTime IncMinutes(TDateTime t, int minutes) {
    return minutes ? (t * 1440 + minutes) / 1440 : t;
}

}  // namespace DateTime
