// The regional date-time reader in every date order with arbitrary separators and
// year windows. The first four bytes choose the form: the order, the date and the time
// separator, and the window's first year (from 1900 on); the rest is the text.
// A text read gives a date-time that, written again in the same form with a four-digit
// year and every field, reads back to the same value.

#include <QDateTime>

#include <cmath>

#include "Fuzz.h"
#include "platform/Convert.h"
#include "platform/RegionalFormat.h"

namespace {

// A separator of the locale's kind: no digit, no blank.
char Separator(uint8_t byte, char fallback) {
    const char c = char(byte);
    return (c >= '0' && c <= '9') || c == ' ' ? fallback : c;
}

QByteArray Written(const RegionalFormat& format, TDateTime value) {
    const QDateTime at = DateTime::ToQDateTime(value);
    const QDate date = at.date();
    const QTime time = at.time();
    const auto field = [](int n, int width) {
        return QByteArray::number(n).rightJustified(width, '0');
    };
    const char d = format.DateSeparator, t = format.TimeSeparator;
    QByteArray text;
    switch (format.DateOrder) {
        case RegionalFormat::Order::DayMonthYear:
            text = field(date.day(), 2) + d + field(date.month(), 2) + d + field(date.year(), 4);
            break;
        case RegionalFormat::Order::MonthDayYear:
            text = field(date.month(), 2) + d + field(date.day(), 2) + d + field(date.year(), 4);
            break;
        case RegionalFormat::Order::YearMonthDay:
            text = field(date.year(), 4) + d + field(date.month(), 2) + d + field(date.day(), 2);
            break;
    }
    return text + ' ' + field(time.hour(), 2) + t + field(time.minute(), 2) + t +
           field(time.second(), 2) + '.' + field(time.msec(), 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    RegionalFormat format;
    format.DateOrder = RegionalFormat::Order(data[0] % 3);
    format.DateSeparator = Separator(data[1], '.');
    format.TimeSeparator = Separator(data[2], ':');
    format.WindowStart = 1900 + data[3];
    const QByteArrayView text = fuzz::Bytes(data + 4, size - 4);

    const std::optional<TDateTime> value = format.TryRead(text);
    try {
        const TDateTime read = format.Read(text);
        FUZZ_CHECK(value && read == *value);
    } catch (const EConvertError&) {
        FUZZ_CHECK(!value);
    }
    if (!value) {
        return 0;
    }
    FUZZ_CHECK(std::isfinite(*value));
    const QByteArray again = Written(format, *value);
    FUZZ_CHECK(format.TryRead(again) == value);
    return 0;
}
