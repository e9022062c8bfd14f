#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// A track reply is text, one line per fix in time order, CR LF after each:
//   date,time,A,identifier,latitude,longitude,0,speed
// the date and time in the server's regional form (day.month.year and hh:mm:ss by
// default), latitude and longitude in degrees with "." (south and west negative),
// the speed in metres per second. The trace store keeps these lines byte for byte.
namespace TrackLine {

inline constexpr char Separator = ',';
// Field numbers (from 1) of what is read.
inline constexpr int DateField = 1;
inline constexpr int TimeField = 2;
inline constexpr int LatitudeField = 5;
inline constexpr int LongitudeField = 6;
inline constexpr int SpeedField = 8;

// Field n of a line; empty beyond the last.
QByteArrayView Field(QByteArrayView line, int n);
// The date field, a blank, the time field, with a leading "$" turned into a blank:
// the text the regional reader reads.
QByteArray TimeText(QByteArrayView line);
// A speed field: a whole number, or a decimal number with "."; none for anything else.
std::optional<long double> MetresPerSecond(QByteArrayView field);
// km/h, halves to even.
int32_t KilometresPerHour(long double metresPerSecond);
// A position a receiver can give; latitude and longitude both 0 is its "no fix" line.
bool OnTheGlobe(double latitude, double longitude);

// Appends the line of a fix: the date text as given, the time of day as hh:mm:ss,
// latitude and longitude to 7 places, the speed rounded to whole metres per second.
void Append(QByteArray& text, QByteArrayView dateText, int64_t secondOfDay, QByteArrayView avtoId,
            double latitude, double longitude, double metresPerSecond);

}  // namespace TrackLine
