/*
 * Checks how date and time text is read under a workstation's order of day, month and year and its
 * separators. Each case builds a format, reads a text and compares the result with an encoded
 * date, or expects a refusal.
 */
#include <gtest/gtest.h>

#include "platform/Convert.h"
#include "platform/RegionalFormat.h"

namespace {
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return DateTime::Encode(QDate(y, mo, d), QTime(h, mi, s, ms));
}
RegionalFormat Form(RegionalFormat::Order order, char date, char time) {
    RegionalFormat format;
    format.DateOrder = order;
    format.DateSeparator = date;
    format.TimeSeparator = time;
    // Two-digit years fall in the hundred years from 1976 to 2075: 76 is read as 1976, 26 as 2026
    // and 75 as 2075.
    format.WindowStart = 1976;
    return format;
}
}  // namespace

TEST(RegionalFormat, ReadsLenientlyInTheWorkstationsOrder) {
    using O = RegionalFormat::Order;
    // Spaces around the text, single-digit parts, and missing seconds or a missing time are
    // accepted; whatever is missing counts as zero.
    const struct {
        RegionalFormat Format;
        const char* Text;
        TDateTime Expected;
    } cases[] = {
        {Form(O::DayMonthYear, '.', ':'), "20.12.2026 10:00:00", At(2026, 12, 20, 10)},
        {Form(O::DayMonthYear, '.', ':'), "   1.2.26 7:05", At(2026, 2, 1, 7, 5)},
        {Form(O::DayMonthYear, '.', ':'), "1.2.76", At(1976, 2, 1)},
        {Form(O::DayMonthYear, '.', ':'), "1.2.75", At(2075, 2, 1)},
        {Form(O::DayMonthYear, '.', ':'), "20.12.2026 23:59:59.999",
         At(2026, 12, 20, 23, 59, 59, 999)},
        {Form(O::DayMonthYear, '.', ':'), "20.12.2026 10:00:00  ", At(2026, 12, 20, 10)},
        {Form(O::MonthDayYear, '/', ':'), "12/20/2026 10:00:00", At(2026, 12, 20, 10)},
        {Form(O::YearMonthDay, '-', ':'), "2026-12-20 10:30", At(2026, 12, 20, 10, 30)},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.Format.Read(c.Text), c.Expected) << c.Text;
    }
}

TEST(RegionalFormat, TextItCannotReadIsAConversionError) {
    const RegionalFormat format = Form(RegionalFormat::Order::DayMonthYear, '.', ':');
    // Among the refused texts are 31 November, hour 24, a three-digit year, an hour without
    // minutes, foreign separators and trailing letters. TryRead gives no value where Read throws.
    for (const char* text :
         {"", "   ", "32.12.2026", "31.11.2026", "20.13.2026 10:00", "20.12.2026 24:00",
          "20.12.2026 10:60", "ab.cd.2026", "20.12.2026 10:00 x", "20.12.202 10:00",
          "20/12/2026 10:00", "20.12.2026 10", "2026-12-20 10:00"}) {
        EXPECT_FALSE(format.TryRead(text).has_value()) << text;
        EXPECT_THROW(format.Read(text), EConvertError) << text;
    }
}
