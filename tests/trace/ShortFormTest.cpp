/*
 * Checks the quick readers of decimals, whole speeds and times of day against the general readers.
 * Each field goes through Short, which runs a quick reader on two texts built from it and gives a
 * value only when the whole field was taken. The tables pin which forms must be taken and which
 * left, and a value that comes back is compared with the general reader's. A random run and a
 * sweep then cover values beyond the tables.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>

#include "platform/Convert.h"
#include "platform/RegionalFormat.h"
#include "protocol/TrackLine.h"
#include "trace/ShortForm.h"

namespace {

// What a short reader makes of a field followed by ",": whether it took the whole field.
// The field is read with more bytes after it and as the last bytes of its text, where
// the reader goes byte by byte; both agree.
template <class Value, class Reader>
std::optional<Value> Short(const QByteArray& field, Reader read) {
    // Slot 0 is for the text with nine bytes after the field, slot 1 for the one with the comma
    // alone. A slot stays empty both when the reader refuses and when it stops short of the
    // field's end.
    std::optional<Value> results[2];
    for (const QByteArray& text : {field + ",and more", field + ","}) {
        const char* p = text.constData();
        Value value{};
        if (!read(p, text.constData() + text.size(), value)) {
            EXPECT_EQ(p, text.constData()) << "a refusal moves nothing: " << field.constData();
        } else if (p == text.constData() + field.size()) {
            results[text.size() - field.size() > 1 ? 0 : 1] = value;
        }  // else stopped inside the field: the line's reader refuses it
    }
    // Comparing the optionals also catches a reader that takes the field in one text and not in
    // the other. For doubles, == treats 0 and -0 as equal, so the sign of zero is left to
    // ExpectDecimalAsGeneral.
    EXPECT_EQ(results[0], results[1]) << field.constData();
    return results[0];
}

std::optional<double> ShortDecimal(const QByteArray& field) {
    return Short<double>(field, [](const char*& p, const char* end, double& v) {
        return ShortForm::Decimal(p, end, v);
    });
}

// A short reader may refuse what the general one reads, never read it otherwise.
void ExpectDecimalAsGeneral(const QByteArray& field) {
    // A field the short reader leaves passes without any check here, so callers test separately
    // whether it was taken.
    if (const std::optional<double> fast = ShortDecimal(field)) {
        const std::optional<double> general = TryStrToFloat(field);
        ASSERT_TRUE(general.has_value()) << field.constData();
        // Bits are compared because == would let -0.0 pass for 0.0.
        EXPECT_EQ(std::bit_cast<uint64_t>(*fast), std::bit_cast<uint64_t>(*general))
            << field.constData();
    }
}

TEST(ShortFormTest, DecimalsAreReadBitForBitAsTheGeneralReaderOrLeftToIt) {
    // The limit is 15 digits in all, and leading zeros count: 0.00000000000001 has 15 and is
    // taken, while one more zero makes 16 and it is left, though its value has a single
    // significant digit.
    const struct {
        const char* Text;
        bool Short;
    } cases[] = {
        {"48.7123456", true},
        {"-44.5100000", true},
        {"0", true},
        {"-0", true},
        {"-0.0", true},
        {"0.1", true},
        {"0.3", true},
        {"180", true},
        {"90.0000001", true},
        {"007.5", true},
        {"999999999999999", true},  // 15 digits
        {"0.00000000000001", true},
        {"0.000000000000001", false},
        {"9.99999999999999", true},
        {"1234567890123456", false},  // 16 digits
        {"48.123456789012345", false},
        {"48.", false},
        {".75", false},
        {"-.5", false},
        {"1e1", false},
        {"1E-3", false},
        {"48.7e1", false},
        {"+48.75", false},
        {"inf", false},
        {"nan", false},
        {"0x1p3", false},
        {"-", false},
        {"", false},
        {"48.75.1", false},
        {" 48.75", false},
        {"48.75 ", false},
        {"--1", false},
        {"1..2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortDecimal(c.Text).has_value(), c.Short) << c.Text;
        ExpectDecimalAsGeneral(c.Text);
    }
}

TEST(ShortFormTest, RandomShortDecimalsAreReadBitForBitAsTheGeneralReader) {
    // The fixed seed gives the same fields on every run, so a failure can be repeated.
    std::mt19937_64 random(31);
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + int(random() % 15);
        // At least one digit stands before the point. With 5 digits and whole 2 the text is like
        // 12.345; with whole 5 the loop never reaches the point and the number has none.
        const int whole = 1 + int(random() % uint64_t(digits));
        QByteArray text = random() % 2 ? "-" : "";
        for (int d = 0; d < digits; ++d) {
            if (d == whole) {
                text += '.';
            }
            text += char('0' + random() % 10);
        }
        // Without this a refused field would pass unnoticed, since the comparison below skips it.
        ASSERT_TRUE(ShortDecimal(text).has_value()) << text.constData();
        ExpectDecimalAsGeneral(text);
    }
}

TEST(ShortFormTest, WholeSpeedsAreReadAsTheGeneralReaderAndTurnedIntoTheSameKilometres) {
    // Nine digits are the most taken: 2147483647 would fit an int but has ten, so it is left.
    const struct {
        const char* Text;
        bool Short;
    } cases[] = {
        {"10", true},          {"0", true},         {"-0", true},         {"-5", true},
        {"007", true},         {"999999999", true}, {"-999999999", true}, {"1000000000", false},
        {"2147483647", false}, {"10.5", false},     {"+5", false},        {"5 ", false},
        {"", false},           {"-", false},        {"1e2", false},       {"0x10", false},
    };
    for (const auto& c : cases) {
        const std::optional<int> fast = Short<int>(
            c.Text,
            [](const char*& p, const char* end, int& v) { return ShortForm::Whole(p, end, v); });
        EXPECT_EQ(fast.has_value(), c.Short) << c.Text;
        if (fast) {
            const std::optional<long double> general = TrackLine::MetresPerSecond(c.Text);
            ASSERT_TRUE(general.has_value()) << c.Text;
            EXPECT_EQ(*fast, *general) << c.Text;
        }
    }
    // The largest values listed here lie far outside the sweep below.
    for (const int v : {0, 1, -1, 2, 4, 5, 9, 10, 11, 25, 125, -125, 999999999, -999999999}) {
        EXPECT_EQ(ShortForm::KilometresPerHour(v), TrackLine::KilometresPerHour(v)) << v;
    }
    for (int v = -100000; v <= 100000; ++v) {
        ASSERT_EQ(ShortForm::KilometresPerHour(v), TrackLine::KilometresPerHour(v)) << v;
    }
}

TEST(ShortFormTest, TimesOfDayAreReadAsTheRegionalReaderOrLeftToIt) {
    const struct {
        const char* Text;
        char Separator;
        bool Short;
    } cases[] = {
        {"00:00:00", ':', true},   {"12:34:56", ':', true},  {"23:59:59", ':', true},
        {"09:05:01", ':', true},   {"12.34.56", '.', true},  {"12-34-56", '-', true},
        {"24:00:00", ':', false},  {"12:60:00", ':', false}, {"12:00:60", ':', false},
        {"1:00:00", ':', false},   {"12:00", ':', false},    {"12:00:00.5", ':', false},
        {" 12:00:00", ':', false}, {"12:00:0", ':', false},  {"12.34.56", ':', false},
        {"12:34:56", '.', false},  {"", ':', false},         {"12:3a:56", ':', false},
    };
    for (const auto& c : cases) {
        const std::optional<int> fast =
            Short<int>(c.Text, [&](const char*& p, const char*, int& ms) {
                // TimeOfDay takes no end pointer, so the lambda drops the one Short passes.
                return ShortForm::TimeOfDay(p, c.Separator, ms);
            });
        EXPECT_EQ(fast.has_value(), c.Short) << c.Text;
        if (fast) {
            RegionalFormat format;
            format.TimeSeparator = c.Separator;
            // Both sides are optionals, so a refusal by the regional reader fails here too.
            EXPECT_EQ(fast, format.TryReadTimeOfDay(c.Text)) << c.Text;
        }
    }
}

}  // namespace
