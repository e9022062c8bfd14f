/*
 * Reads and writes dates and times in the workstation's form. System derives the field order and
 * separators from the locale; TryRead then walks the text with a Reader and passes the numbers to
 * Compose, which places the year and checks the date. Writing goes the other way, through
 * TRegionalDateTimeWriter, which takes its formats straight from the locale and not from a
 * RegionalFormat.
 */
#include "platform/RegionalFormat.h"

#include <QDate>
#include <QLocale>

#include "platform/Convert.h"

namespace {

// A cursor over the text that only moves forward. A failed read does not put it back, so callers
// give up at the first failure. It does not own the bytes, which must outlive it.
class Reader {
public:
    explicit Reader(QByteArrayView text) : Text(text) {}

    void SkipBlanks() {
        while (At < Text.size() && Text[At] == ' ') {
            ++At;
        }
    }
    bool AtEnd() const { return At >= Text.size(); }
    bool Take(char c) {
        if (!AtEnd() && Text[At] == c) {
            ++At;
            return true;
        }
        return false;
    }
    // A run of digits, at least one and at most `most`; its length in `digits`.
    bool Number(int most, int& value, int& digits) {
        value = 0;
        digits = 0;
        while (!AtEnd() && digits < most && Text[At] >= '0' && Text[At] <= '9') {
            value = value * 10 + (Text[At++] - '0');
            ++digits;
        }
        // A longer run of digits is refused, not split: with most = 2, "123" stops before the 3
        // and fails.
        return digits > 0 && (AtEnd() || Text[At] < '0' || Text[At] > '9');
    }

    // What may follow the date: blanks, then optionally hours and minutes, seconds and
    // milliseconds, then blanks to the end.
    bool TimeOfDay(char separator, int& hour, int& minute, int& second, int& ms) {
        int n = 0;
        SkipBlanks();
        // Nothing but blanks is a success that leaves the outputs untouched, which is why callers
        // set them to 0 beforehand.
        if (!AtEnd()) {
            if (!Number(2, hour, n) || !Take(separator) || !Number(2, minute, n)) {
                return false;
            }
            if (Take(separator)) {
                if (!Number(2, second, n)) {
                    return false;
                }
                // The point is fixed here whatever the separator is, and the digits are taken as a
                // count of milliseconds: ".250" is 250 ms.
                if (Take('.') && !Number(3, ms, n)) {
                    return false;
                }
            }
            SkipBlanks();
        }
        return AtEnd();
    }

private:
    QByteArrayView Text;
    qsizetype At = 0;
};

// Puts the year in the century of windowStart, then one later if that falls before the window.
// With windowStart 1975, 80 gives 1980, while 30 gives 1930 and so becomes 2030. Years of three or
// more digits pass unchanged.
int WindowedYear(int year, int digits, int windowStart) {
    if (digits > 2) {
        return year;
    }
    int full = year + 100 * (windowStart / 100);
    if (full < windowStart) {
        full += 100;
    }
    return full;
}

// Compares where the first d, M and y stand: "M/d/yy" has M at 0 and d at 2, so the month leads. A
// missing letter has position -1, and a format without d or M falls to day.month.year.
RegionalFormat::Order OrderOf(const QString& format) {
    const qsizetype d = format.indexOf(u'd'), m = format.indexOf(u'M'), y = format.indexOf(u'y');
    if (y >= 0 && y < m && y < d) {
        return RegionalFormat::Order::YearMonthDay;
    }
    return m >= 0 && d >= 0 && m < d ? RegionalFormat::Order::MonthDayYear
                                     : RegionalFormat::Order::DayMonthYear;
}

// The first character between the fields of a format that is no letter nor blank.
char SeparatorOf(const QString& format, char fallback) {
    for (const QChar c : format) {
        // Only ASCII will do, as the separator is kept in one char and compared with single bytes
        // of the text.
        if (!c.isLetter() && c != u' ' && c != u'\'' && c.unicode() < 128) {
            return static_cast<char>(c.unicode());
        }
    }
    return fallback;
}

}  // namespace

RegionalFormat RegionalFormat::System() {
    const QLocale locale = QLocale::system();
    RegionalFormat format;
    // The C locale keeps the defaults of the struct.
    if (locale.language() == QLocale::C) {
        return format;
    }
    const QString date = locale.dateFormat(QLocale::ShortFormat);
    format.DateOrder = OrderOf(date);
    format.DateSeparator = SeparatorOf(date, '.');
    format.TimeSeparator = SeparatorOf(locale.timeFormat(QLocale::LongFormat), ':');
    return format;
}

std::optional<TDateTime> RegionalFormat::TryRead(QByteArrayView text) const {
    Reader in(text);
    in.SkipBlanks();
    int fields[3], digits[3];
    // The longest run of digits for each field in the order read: 4, 2, 2 when the year leads,
    // otherwise 2, 2, 4.
    const int most[3] = {DateOrder == Order::YearMonthDay ? 4 : 2, 2,
                         DateOrder == Order::YearMonthDay ? 2 : 4};
    for (int i = 0; i < 3; ++i) {
        // A separator is required before the second and third fields, not the first.
        if ((i > 0 && !in.Take(DateSeparator)) || !in.Number(most[i], fields[i], digits[i])) {
            return std::nullopt;
        }
    }
    // Maps positions to meanings. For "05.03.24" in day.month.year order, the day is field 0, the
    // month field 1 and the year field 2 with two digits, a length Compose needs to place it.
    const bool yearFirst = DateOrder == Order::YearMonthDay;
    const int year = fields[yearFirst ? 0 : 2], yearDigits = digits[yearFirst ? 0 : 2];
    const int month = fields[DateOrder == Order::MonthDayYear ? 0 : 1];
    const int day = fields[yearFirst ? 2 : DateOrder == Order::MonthDayYear ? 1 : 0];
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!in.TimeOfDay(TimeSeparator, hour, minute, second, ms)) {
        return std::nullopt;
    }
    return Compose(year, yearDigits, month, day, hour, minute, second, ms);
}

// Blank text reads as midnight, 0. "25:10" has the right form, but QTime finds it invalid and the
// result is none.
std::optional<int> RegionalFormat::TryReadTimeOfDay(QByteArrayView text) const {
    Reader in(text);
    int hour = 0, minute = 0, second = 0, ms = 0;
    if (!in.TimeOfDay(TimeSeparator, hour, minute, second, ms)) {
        return std::nullopt;
    }
    const QTime time(hour, minute, second, ms);
    return time.isValid() ? std::optional<int>(time.msecsSinceStartOfDay()) : std::nullopt;
}

std::optional<TDateTime> RegionalFormat::Compose(int year, int yearDigits, int month, int day,
                                                 int hour, int minute, int second, int ms) const {
    const QDate date(WindowedYear(year, yearDigits, WindowStart), month, day);
    const QTime time(hour, minute, second, ms);
    // WindowedYear lets a three-digit year through, so it is refused here. The validity checks
    // catch what the digit counts cannot, such as 30 February or minute 60.
    if (yearDigits == 3 || !date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return DateTime::Encode(date, time);
}

TDateTime RegionalFormat::Read(QByteArrayView text) const {
    if (const std::optional<TDateTime> value = TryRead(text)) {
        return *value;
    }
    throw EConvertError(QStringLiteral("«%1» не является датой и временем")
                            .arg(QString::fromLatin1(text.data(), text.size()))
                            .toStdString());
}

// Numeric is computed from Locale, so Locale must stay declared before it in the class.
TRegionalDateTimeWriter::TRegionalDateTimeWriter()
    : Locale(QLocale::system()), Numeric(Locale.language() != QLocale::C) {
    TimeFormat = Numeric ? Locale.timeFormat(QLocale::LongFormat) : QStringLiteral("hh:mm:ss");
    // Drops the time zone letter and the blank it leaves: "HH:mm:ss t" becomes "HH:mm:ss".
    TimeFormat = TimeFormat.remove(u't').trimmed();
}

QString TRegionalDateTimeWriter::Text(TDateTime value) {
    const QDateTime at = DateTime::ToQDateTime(value);
    // The day's text is rebuilt only when the date changes. The null check covers the first call
    // even if its date equals the initial Day.
    if (at.date() != Day || DayText.isNull()) {
        Day = at.date();
        DayText = Numeric ? Locale.toString(Day, QLocale::ShortFormat)
                          : Day.toString(QStringLiteral("dd.MM.yyyy"));
    }
    // Rebuilt without milliseconds, so that 00:00:00.400 still counts as midnight and shows the
    // date alone.
    const QTime time(at.time().hour(), at.time().minute(), at.time().second());
    if (time == QTime(0, 0)) {
        return DayText;
    }
    return DayText + u' ' + at.time().toString(TimeFormat);
}

QString TRegionalDateTimeWriter::TimeText(TDateTime value) const {
    return DateTime::ToQDateTime(value).time().toString(TimeFormat);
}

// Builds a writer, and so reads the locale, on every call; a loop should keep one writer of its
// own.
QString RegionalDateTimeText(TDateTime value) { return TRegionalDateTimeWriter().Text(value); }
