/*
 * Reads recommended-minimum GPS sentences in two ways and writes them in one. TGprmcFields and
 * ReadGprmc are lenient: the checksum is not looked at, an unreadable angle becomes 0, and a bad
 * time or course raises EConvertError. ReadRmcReport is strict: NmeaSentenceBody must confirm the
 * checksum first, and a field it refuses gives no report. Both split the text with LeadingFields,
 * whose views point into the caller's bytes, so those bytes must outlive them. WriteGprmc lays its
 * fields out in the order both readers expect.
 */
#include "protocol/Gprmc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/Round.h"
#include "protocol/Fields.h"

namespace {

// The product is 1.85328, so 10 knots become 18.5328 and round to 19 km/h.
constexpr long double KnotsToKmh = 0.5148L * 3.6L;

// ddmm.mmmm to degrees.
double Degrees(double value) {
    // 5545.5 becomes 55.455; the whole part stays 55 and the rest, 0.455 / 60 * 100, adds 0.7583
    // degrees.
    const double v = value / 100;
    return std::trunc(v) + (v - std::trunc(v)) / 60 * 100;
}

// -1 for the letter of the southern or western hemisphere, in either case, else 1.
double Hemisphere(QByteArrayView letter, char negative) {
    // The size test comes first, so an empty field is never indexed and counts as positive.
    return letter.size() == 1 && (letter[0] == negative || letter[0] == negative + ('a' - 'A')) ? -1
                                                                                                : 1;
}

// The first six characters of a field, which must be there.
QByteArrayView SixDigits(QByteArrayView field) {
    if (field.size() < 6) {
        throw EConvertError(
            QStringLiteral("«%1» не является временем").arg(Cp1251::Decode(field)).toStdString());
    }
    // What follows the sixth character is dropped: "123519.00" reads as 123519, and a checksum
    // stuck to the date does no harm.
    return field.first(6);
}

// The two digits at a place of a field as a number; -1 when they are not two digits.
int TwoDigits(QByteArrayView field, int at) {
    // The -100 outweighs whatever the other digit adds: "9x" gives 90 - 100 = -10, which max lifts
    // to -1.
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -100; };
    return std::max(-1, digit(field[at]) * 10 + digit(field[at + 1]));
}

// The fix time from the time (hhmmss) and date (ddmmyy) fields, read as day.month.year.
TDateTime ReadFixTime(const RegionalFormat& format, QByteArrayView timeField,
                      QByteArrayView dateField) {
    const QByteArrayView time = SixDigits(timeField), date = SixDigits(dateField);
    const int day = TwoDigits(date, 0), month = TwoDigits(date, 2), year = TwoDigits(date, 4);
    const int hour = TwoDigits(time, 0), minute = TwoDigits(time, 2), second = TwoDigits(time, 4);
    // One bad pair makes the minimum negative and skips Compose; digits that Compose refuses also
    // fall through to the text below.
    if (std::min({day, month, year, hour, minute, second}) >= 0) {
        if (const std::optional<TDateTime> fix =
                format.Compose(year, 2, month, day, hour, minute, second)) {
            return *fix;
        }
    }
    // Anything else is read as the joined text, and the reader says what is wrong.
    char text[] = "00.00.00 00:00:00";
    // Each call overwrites one pair of zeros and leaves the separators: date 230394 and time
    // 123519 give "23.03.94 12:35:19".
    const auto put = [&text](int at, QByteArrayView digits) {
        std::copy_n(digits.data(), 2, text + at);
    };
    put(0, date.sliced(0, 2));
    put(3, date.sliced(2, 2));
    put(6, date.sliced(4, 2));
    put(9, time.sliced(0, 2));
    put(12, time.sliced(2, 2));
    put(15, time.sliced(4, 2));
    // The size is reduced by one to leave out the terminating zero of the array.
    return format.Read(QByteArrayView(text, sizeof(text) - 1));
}

// GPS alone (GP), several systems (GN) or GLONASS alone (GL): the same sentence.
bool StartsAsGprmc(QByteArrayView sentence) {
    // With "$" the name needs no comma after it; without it the sixth character must be one, and
    // min keeps the slice inside a shorter text.
    if (sentence.startsWith('$')) {
        sentence = sentence.sliced(1);
    } else if (!sentence.sliced(std::min<qsizetype>(5, sentence.size())).startsWith(',')) {
        return false;
    }
    return sentence.startsWith("GPRMC") || sentence.startsWith("GNRMC") ||
           sentence.startsWith("GLRMC");
}

QByteArray Checksummed(const QByteArray& body) {
    uint8_t sum = 0;
    // The sum leaves out the leading "$", as NmeaSentenceBody does, and is padded to two capital
    // hex digits: 10 becomes "0A".
    for (const char c : body.mid(1)) {
        sum ^= uint8_t(c);
    }
    return body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

// An angle as the sentence writes it: degrees and minutes of its size, then its
// hemisphere letter.
QByteArray DegreesMinutes(double degrees, int width, char positive, char negative) {
    // 37.6175 at width 3 splits into 37 and 0.6175 * 60 = 37.0500 minutes, written as
    // "03737.0500,E". The sign survives only in the letter.
    const double size = std::abs(degrees);
    double whole = std::floor(size);
    QByteArray minutes = QByteArray::number((size - whole) * 60, 'f', 4);
    // Without this, 59.99996 minutes would be written as 60.0000, which Angle refuses. The padding
    // to 7 characters below turns "0.0000" into "00.0000".
    if (minutes.startsWith("60")) {  // rounded up to the next degree
        whole += 1;
        minutes = "0.0000";
    }
    return QByteArray::number(int(whole)).rightJustified(width, '0') +
           minutes.rightJustified(7, '0') + ',' + (degrees < 0 ? negative : positive);
}

}  // namespace

TGprmcFields::TGprmcFields(QByteArrayView sentence)
    : Gprmc(StartsAsGprmc(sentence)), Field(sentence, ',') {}

bool TGprmcFields::Void() const { return Field[3] == "V"; }

double TGprmcFields::Latitude() const {
    return Hemisphere(Field[5], 'S') * Degrees(TryStrToFloat(Field[4]).value_or(0));
}

double TGprmcFields::Longitude() const {
    return Hemisphere(Field[7], 'W') * Degrees(TryStrToFloat(Field[6]).value_or(0));
}

TDateTime TGprmcFields::FixTime(const RegionalFormat& format) const {
    return ReadFixTime(format, Field[2], Field[10]);
}

std::optional<int32_t> TGprmcFields::Speed() const {
    const std::optional<double> knots = TryStrToFloat(Field[8]);
    if (!knots) {
        return std::nullopt;
    }
    return Round(static_cast<long double>(*knots) * KnotsToKmh);
}

int32_t TGprmcFields::Course() const {
    return Round(static_cast<long double>(StrToFloat(Field[9])));
}

std::optional<TGprmcFix> ReadGprmc(QByteArrayView sentence, const RegionalFormat& fixTimeFormat) {
    // The kind is checked before any field is read, so other text gives none and does not raise.
    const TGprmcFields field(sentence);
    if (!field.IsGprmc()) {
        return std::nullopt;
    }
    TGprmcFix fix;
    fix.Void = field.Void();
    fix.Latitude = field.Latitude();
    fix.Longitude = field.Longitude();
    // FixTime and Course may raise, and then the caller gets no part of the fix; one who wants the
    // fields read so far uses TGprmcFields directly.
    fix.FixTime = field.FixTime(fixTimeFormat);
    const std::optional<int32_t> speed = field.Speed();
    fix.HasSpeed = speed.has_value();
    fix.Speed = speed.value_or(0);
    fix.Course = field.Course();
    return fix;
}

std::optional<QByteArrayView> NmeaSentenceBody(QByteArrayView sentence) {
    while (!sentence.empty() && (sentence.back() == '\r' || sentence.back() == '\n')) {
        sentence.chop(1);
    }
    // Four characters, "$*hh", are the least that can pass; the test also keeps the index of "*"
    // in range.
    if (sentence.size() < 4 || sentence.front() != '$' || sentence[sentence.size() - 3] != '*') {
        return std::nullopt;
    }
    bool read = false;
    const int sum = QByteArray(sentence.last(2).data(), 2).toInt(&read, 16);
    // The four bytes left out are "$" and "*hh". In "$AB*03" the body is "AB", and 0x41 ^ 0x42 =
    // 0x03 matches.
    const QByteArrayView body = sentence.sliced(1, sentence.size() - 4);
    uint8_t computed = 0;
    for (const char c : body) {
        computed ^= uint8_t(c);
    }
    if (!read || sum != computed) {
        return std::nullopt;
    }
    return body;
}

namespace {

// ddmm.mmmm with its hemisphere letter, in either case, as signed degrees.
std::optional<double> Angle(QByteArrayView field, QByteArrayView letter, double limit,
                            char positive, char negative) {
    // A sign is refused because the hemisphere letter alone decides it.
    const std::optional<double> value =
        field.empty() || field.front() == '-' || field.front() == '+' ? std::nullopt
                                                                      : TryStrToFloat(field);
    if (!value || letter.size() != 1) {
        return std::nullopt;
    }
    const double degrees = Degrees(*value);
    // 5560 leaves 60 minutes and is refused, where Degrees alone would make it 56. The limit
    // itself is allowed: 9000 is 90 degrees.
    if (*value - std::floor(*value / 100) * 100 >= 60 || degrees > limit) {
        return std::nullopt;
    }
    // Clearing bit 0x20 turns a small letter into its capital, "s" into "S".
    const char h = char(letter.front() & ~0x20);
    return h == positive   ? std::optional(degrees)
           : h == negative ? std::optional(-degrees)
                           : std::nullopt;
}

// hhmmss[.sss] and ddmmyy as UTC milliseconds.
std::optional<int64_t> UtcFixTime(QByteArrayView time, QByteArrayView date, int windowStart) {
    const auto digits = [](QByteArrayView text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The length tests stand first, so first(6) and the fixed places read by TwoDigits exist.
    if (time.size() < 6 || date.size() != 6 || !digits(time.first(6)) || !digits(date)) {
        return std::nullopt;
    }
    int ms = 0;
    if (time.size() > 6) {
        const QByteArrayView fraction = time.sliced(7);
        if (time[6] != '.' || fraction.empty() || fraction.size() > 9 || !digits(fraction)) {
            return std::nullopt;
        }
        // Digits past the third are cut, not rounded, and a short fraction is filled with zeros:
        // ".5" is 500 ms, ".1239" is 123 ms.
        ms = QByteArray(fraction.first(std::min<qsizetype>(3, fraction.size())).data(),
                        std::min<qsizetype>(3, fraction.size()))
                 .leftJustified(3, '0')
                 .toInt();
    }
    // With windowStart 1980, year 94 gives 1994, while 24 gives 1924, which lies before the window
    // and moves to 2024.
    int year = TwoDigits(date, 4) + windowStart / 100 * 100;
    if (year < windowStart) {
        year += 100;
    }
    // Qt's validity checks refuse pairs that are digits but no date or time, such as 31 February
    // or second 60.
    const QDate day(year, TwoDigits(date, 2), TwoDigits(date, 0));
    const QTime clock(TwoDigits(time, 0), TwoDigits(time, 2), TwoDigits(time, 4), ms);
    if (!day.isValid() || !clock.isValid()) {
        return std::nullopt;
    }
    return QDateTime(day, clock, Qt::UTC).toMSecsSinceEpoch();
}

// A figure that may be left empty; none inside when empty, nothing at all when it is
// not a number in range.
std::optional<std::optional<double>> Figure(QByteArrayView field, double limit) {
    if (field.empty()) {
        // The outer optional is set and the inner one is empty: the field is acceptable but holds
        // no number.
        return std::optional<double>();
    }
    const std::optional<double> value = TryStrToFloat(field);
    if (!value || *value < 0 || *value > limit) {
        return std::nullopt;
    }
    return value;
}

bool IsRmc(QByteArrayView name) {
    return name.size() == 5 && name.sliced(2) == "RMC" && name[0] >= 'A' && name[0] <= 'Z' &&
           name[1] >= 'A' && name[1] <= 'Z';
}

}  // namespace

std::optional<TRmcReport> ReadRmcReport(QByteArrayView sentence, int windowStart) {
    const std::optional<QByteArrayView> body = NmeaSentenceBody(sentence);
    if (!body) {
        return std::nullopt;
    }
    // name, time, status, lat, N/S, lon, E/W, knots, course, date, variation, E/W, mode
    const LeadingFields<13> field(*body, ',');
    // Nine commas mean ten fields, so the sentence reaches at least its date.
    if (!IsRmc(field[1]) || body->count(',') < 9) {
        return std::nullopt;
    }
    const auto latitude = Angle(field[4], field[5], 90, 'N', 'S');
    const auto longitude = Angle(field[6], field[7], 180, 'E', 'W');
    const auto time = UtcFixTime(field[2], field[10], windowStart);
    const auto knots = Figure(field[8], 1e6);
    const auto course = Figure(field[9], 360);
    if (!latitude || !longitude || !time || !knots || !course) {
        return std::nullopt;
    }
    // Knots and course are unwrapped once, so an empty field arrives as none. A sentence too short
    // for a mode has an empty field 13, and the status alone decides.
    return TRmcReport{*latitude, *longitude, *time,
                      *knots,    *course,    field[3] == "A" && field[13] != "N"};
}

QByteArray WriteGprmc(const QDateTime& utc, double latitude, double longitude, double knots,
                      double course, bool active) {
    // The clock and date are written as the QDateTime holds them, so it must already be in UTC;
    // its milliseconds are dropped. The three commas near the end leave both variation fields
    // empty and put the mode in field 13.
    return Checksummed(
        "$GPRMC," + utc.toString(QStringLiteral("hhmmss")).toLatin1() + ".00" +
        (active ? ",A," : ",V,") + DegreesMinutes(latitude, 2, 'N', 'S') + ',' +
        DegreesMinutes(longitude, 3, 'E', 'W') + ',' + QByteArray::number(knots, 'f', 1) + ',' +
        QByteArray::number(course, 'f', 1) + ',' +
        utc.toString(QStringLiteral("ddMMyy")).toLatin1() + (active ? ",,,A" : ",,,N"));
}
