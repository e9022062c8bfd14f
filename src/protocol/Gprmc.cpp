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

constexpr long double KnotsToKmh = 0.5148L * 3.6L;

// ddmm.mmmm to degrees.
double Degrees(double value) {
    const double v = value / 100;
    return std::trunc(v) + (v - std::trunc(v)) / 60 * 100;
}

// -1 for the letter of the southern or western hemisphere, in either case, else 1.
double Hemisphere(QByteArrayView letter, char negative) {
    return letter.size() == 1 && (letter[0] == negative || letter[0] == negative + ('a' - 'A')) ? -1
                                                                                                : 1;
}

// The first six characters of a field, which must be there.
QByteArrayView SixDigits(QByteArrayView field) {
    if (field.size() < 6) {
        throw EConvertError(
            QStringLiteral("«%1» не является временем").arg(Cp1251::Decode(field)).toStdString());
    }
    return field.first(6);
}

// The two digits at a place of a field as a number; -1 when they are not two digits.
int TwoDigits(QByteArrayView field, int at) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : -100; };
    return std::max(-1, digit(field[at]) * 10 + digit(field[at + 1]));
}

// The fix time from the time (hhmmss) and date (ddmmyy) fields, read as day.month.year.
TDateTime ReadFixTime(const RegionalFormat& format, QByteArrayView timeField,
                      QByteArrayView dateField) {
    const QByteArrayView time = SixDigits(timeField), date = SixDigits(dateField);
    const int day = TwoDigits(date, 0), month = TwoDigits(date, 2), year = TwoDigits(date, 4);
    const int hour = TwoDigits(time, 0), minute = TwoDigits(time, 2), second = TwoDigits(time, 4);
    if (std::min({day, month, year, hour, minute, second}) >= 0) {
        if (const std::optional<TDateTime> fix =
                format.Compose(year, 2, month, day, hour, minute, second)) {
            return *fix;
        }
    }
    // Anything else is read as the joined text, and the reader says what is wrong.
    char text[] = "00.00.00 00:00:00";
    const auto put = [&text](int at, QByteArrayView digits) {
        std::copy_n(digits.data(), 2, text + at);
    };
    put(0, date.sliced(0, 2));
    put(3, date.sliced(2, 2));
    put(6, date.sliced(4, 2));
    put(9, time.sliced(0, 2));
    put(12, time.sliced(2, 2));
    put(15, time.sliced(4, 2));
    return format.Read(QByteArrayView(text, sizeof(text) - 1));
}

// GPS alone (GP), several systems (GN) or GLONASS alone (GL): the same sentence.
bool StartsAsGprmc(QByteArrayView sentence) {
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
    for (const char c : body.mid(1)) {
        sum ^= uint8_t(c);
    }
    return body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

// An angle as the sentence writes it: degrees and minutes of its size, then its
// hemisphere letter.
QByteArray DegreesMinutes(double degrees, int width, char positive, char negative) {
    const double size = std::abs(degrees);
    double whole = std::floor(size);
    QByteArray minutes = QByteArray::number((size - whole) * 60, 'f', 4);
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
    const TGprmcFields field(sentence);
    if (!field.IsGprmc()) {
        return std::nullopt;
    }
    TGprmcFix fix;
    fix.Void = field.Void();
    fix.Latitude = field.Latitude();
    fix.Longitude = field.Longitude();
    fix.FixTime = field.FixTime(fixTimeFormat);
    const std::optional<int32_t> speed = field.Speed();
    fix.HasSpeed = speed.has_value();
    fix.Speed = speed.value_or(0);
    fix.Course = field.Course();
    return fix;
}

QByteArray WriteGprmc(const QDateTime& utc, double latitude, double longitude, double knots,
                      double course) {
    return Checksummed(
        "$GPRMC," + utc.toString(QStringLiteral("hhmmss")).toLatin1() + ".00" + ",A," +
        DegreesMinutes(latitude, 2, 'N', 'S') + ',' + DegreesMinutes(longitude, 3, 'E', 'W') + ',' +
        QByteArray::number(knots, 'f', 1) + ',' + QByteArray::number(course, 'f', 1) + ',' +
        utc.toString(QStringLiteral("ddMMyy")).toLatin1() + ",,,A");
}
