/*
 * Works on a track line in both directions: Field cuts out one field for TimeText or a caller, and
 * Append builds a whole line with the same Separator. Fields pass as views that own no bytes, so
 * the line must outlive them.
 */
#include "protocol/TrackLine.h"

#include <QtGlobal>

#include <charconv>
#include <cmath>

#include "platform/Convert.h"
#include "platform/Round.h"
#include "platform/TextLines.h"

namespace {

// None unless the whole text is one int: empty text, a leading "+" or blank, overflow and leftover
// characters all fail. "12.5" stops at the point, which leaves it to the decimal branch of
// MetresPerSecond.
std::optional<int> WholeNumber(QByteArrayView text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Gives digits only for values from 0 to 99.
void AppendTwoDigits(QByteArray& text, int64_t value) {
    text += char('0' + value / 10);
    text += char('0' + value % 10);
}

}  // namespace

namespace TrackLine {

QByteArrayView Field(QByteArrayView line, int n) { return FieldOf(line, n, Separator); }

QByteArray TimeText(QByteArrayView line) {
    QByteArray text = Field(line, DateField).toByteArray();
    text.append(' ').append(Field(line, TimeField));
    if (text.startsWith('$')) {
        text[0] = ' ';
    }
    return text;
}

std::optional<long double> MetresPerSecond(QByteArrayView field) {
    if (const std::optional<int> whole = WholeNumber(field)) {
        return *whole;
    }
    // The point is required, so that "inf" or "1e5" never reaches the float reader.
    if (field.contains('.')) {
        return TryStrToFloat(field);
    }
    return std::nullopt;
}

// 3.6 has no exact binary form and would round an exact half such as 1.25 m/s =
// 4.5 km/h up; × 36 / 10 keeps it exact. Whole numbers never come near a half (their
// tenths are even), so they round as with × 3.6.
int32_t KilometresPerHour(long double metresPerSecond) { return Round(metresPerSecond * 36 / 10); }

// NaN fails the comparisons and so is refused, as infinity is.
bool OnTheGlobe(double latitude, double longitude) {
    return std::abs(latitude) <= 90 && std::abs(longitude) <= 180 &&
           !(latitude == 0 && longitude == 0);
}

void Append(QByteArray& text, QByteArrayView dateText, int64_t secondOfDay, QByteArrayView avtoId,
            double latitude, double longitude, double metresPerSecond) {
    text += dateText;
    text += Separator;
    // For 45296 the three steps give 12, 754 % 60 = 34 and 56: "12:34:56".
    AppendTwoDigits(text, secondOfDay / 3600);
    text += ':';
    AppendTwoDigits(text, secondOfDay / 60 % 60);
    text += ':';
    AppendTwoDigits(text, secondOfDay % 60);
    text += ",A,";
    text += avtoId;
    text += Separator;
    text += QByteArray::number(latitude, 'f', 7);
    text += Separator;
    text += QByteArray::number(longitude, 'f', 7);
    text += ",0,";
    text += QByteArray::number(qRound(metresPerSecond));
    text += "\r\n";
}

}  // namespace TrackLine
