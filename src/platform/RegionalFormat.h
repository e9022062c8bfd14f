#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QLocale>
#include <QString>

#include <optional>

#include "platform/DateTime.h"

// The workstation's numeric date and time form, and a lenient reader of it in the
// manner of the platform's own: blanks skipped at the start, day and month of one
// or two digits, a year of two digits (placed in the 100 years that begin 50 years
// ago) or four, then optionally the time with minutes, optional seconds and
// milliseconds. Text it cannot read raises EConvertError.
struct RegionalFormat {
    enum class Order { DayMonthYear, MonthDayYear, YearMonthDay };
    Order DateOrder = Order::DayMonthYear;
    char DateSeparator = '.';
    char TimeSeparator = ':';
    // Two-digit years fall in the 100 years from this one on.
    int WindowStart = QDate::currentDate().year() - 50;

    // From the system locale's short date and long time formats; day.month.year
    // with "." and ":" where the locale gives no numeric form (the C locale).
    static RegionalFormat System();

    TDateTime Read(QByteArrayView text) const;
    std::optional<TDateTime> TryRead(QByteArrayView text) const;
    // Milliseconds since midnight of what TryRead reads after the date (blanks, then
    // the time if any); none when that cannot be read.
    std::optional<int> TryReadTimeOfDay(QByteArrayView text) const;
    // The date-time of numbers already read, the year placed in the window when it has
    // two digits or fewer; none when they form no valid date and time.
    std::optional<TDateTime> Compose(int year, int yearDigits, int month, int day, int hour,
                                     int minute, int second, int ms = 0) const;
};

// A date-time as the user's regional settings show it: the short date, then,
// unless the time of day is 00:00:00 to the second, a blank and the long time
// (without a time zone). Day.month.year and hours:minutes:seconds where the
// locale has no numeric form (the C locale).
QString RegionalDateTimeText(TDateTime value);

// The same for many values in a row, as a route's labels are: the locale's formats
// are read once and the text of the last day shown is kept.
class TRegionalDateTimeWriter {
public:
    TRegionalDateTimeWriter();
    QString Text(TDateTime value);
    // The time of day alone, in the long time form of `Text`.
    QString TimeText(TDateTime value) const;

private:
    QLocale Locale;
    bool Numeric;
    QString TimeFormat;
    QDate Day;
    QString DayText;
};
