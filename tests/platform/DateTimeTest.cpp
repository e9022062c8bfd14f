/*
 * Checks the conversion between QDateTime and a count of days held in a double, in both
 * directions, and the adding of hours and minutes to such a count.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

namespace {
struct DateCase {
    const char* Name;
    QDateTime Value;
    // Whole days since 30 December 1899, with the time of day as the fraction. Before that date
    // the fraction still counts forward from midnight: -1.25 is day -1, 29 December, at 0.25 of a
    // day, 6:00.
    double Days;
};

class DateTimeConversion : public ::testing::TestWithParam<DateCase> {};
}  // namespace

TEST_P(DateTimeConversion, MatchesTheDayCountBothWays) {
    const DateCase& c = GetParam();
    EXPECT_DOUBLE_EQ(DateTime::FromQDateTime(c.Value), c.Days);
    const QDateTime wallClock = DateTime::ToQDateTime(c.Days);
    EXPECT_EQ(wallClock.date(), c.Value.date());
    EXPECT_EQ(wallClock.time(), c.Value.time());
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateTimeConversion,
    ::testing::Values(DateCase{"Epoch", QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
                      DateCase{"NoonAfter", QDateTime(QDate(1899, 12, 31), QTime(12, 0)), 1.5},
                      DateCase{"SixBefore", QDateTime(QDate(1899, 12, 29), QTime(6, 0)), -1.25},
                      DateCase{"Y2K", QDateTime(QDate(2000, 1, 1), QTime(18, 0)), 36526.75},
                      DateCase{"LastSecond", QDateTime(QDate(2026, 12, 20), QTime(23, 59, 59)),
                               46376.0 + 86399.0 / 86400.0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DateTime, HoursAndMinutesAreAddedAsTheFilesExpect) {
    const TDateTime t = 46376.5;
    // Adding goes through whole units: 46376.5 days are 1113036 hours, plus 3, divided by 24.
    EXPECT_DOUBLE_EQ(DateTime::IncHours(t, 3), (t * 24 + 3) / 24);
    EXPECT_DOUBLE_EQ(DateTime::IncHours(t, -12), 46376.0);
    EXPECT_DOUBLE_EQ(DateTime::IncMinutes(t, 90), (t * 1440 + 90) / 1440);
}
