#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <cstdint>
#include <optional>

#include "platform/DateTime.h"
#include "platform/RegionalFormat.h"
#include "protocol/Fields.h"

// The "$GPRMC" sentence (NMEA 0183 recommended minimum) that carries a vehicle's fix in
// the directory and in position replies:
//   $GPRMC,hhmmss[.ss],status,ddmm.mmmm,N|S,dddmm.mmmm,E|W,knots,course,ddmmyy,...[*hh]

// What a sentence says, in degrees (south and west negative), server time, km/h and
// whole degrees clockwise from north.
struct TGprmcFix {
    double Latitude = 0;
    double Longitude = 0;
    TDateTime FixTime = 0;
    int32_t Speed = 0;
    int32_t Course = 0;
    // The speed field is a number (else Speed is 0): what the directory calls accepted.
    bool HasSpeed = false;
    // The receiver marked the fix void (status "V"): it has no position.
    bool Void = false;
};

// The fields of a sentence, each read on its own, so that a reader may stop at the
// first it cannot read with those before it taken. The checksum is not read.
class TGprmcFields {
public:
    explicit TGprmcFields(QByteArrayView sentence);

    // The text begins with "$GPRMC" or "GPRMC,", or the same of "GNRMC" or "GLRMC" (a
    // receiver of several satellite systems); nothing else is such a sentence.
    bool IsGprmc() const { return Gprmc; }
    // The receiver marked the fix void (status "V").
    bool Void() const;
    // Degrees, south and west negative. An empty or unreadable field reads as 0; a
    // hemisphere letter other than S or W in either case (an empty one included) is
    // north or east.
    double Latitude() const;
    double Longitude() const;
    // The time (hhmmss) and date (ddmmyy) read as day.month.year, two-digit years in
    // the format's window. A time or date that cannot be read raises EConvertError.
    TDateTime FixTime(const RegionalFormat& format) const;
    // km/h from knots, halves to even; none when the field is no number.
    std::optional<int32_t> Speed() const;
    // Whole degrees; a field that is no number raises EConvertError.
    int32_t Course() const;

private:
    bool Gprmc;
    LeadingFields<10> Field;
};

// The whole sentence; none for text that is no such sentence. Raises EConvertError as
// TGprmcFields does.
std::optional<TGprmcFix> ReadGprmc(QByteArrayView sentence, const RegionalFormat& fixTimeFormat);

// What an NMEA sentence holds between "$" and "*hh" when its checksum (the XOR of
// those bytes) is right; none without a right checksum. A line end is left aside.
std::optional<QByteArrayView> NmeaSentenceBody(QByteArrayView sentence);

// A recommended-minimum sentence as a server takes it from a receiver: any talker
// ("$GPRMC", "$GNRMC"…), the checksum required and verified, hemisphere letters in
// either case, every decimal of the minutes and of the second kept, and the speed and
// course as sent. Two-digit years fall in the 100 years from `windowStart` on.
struct TRmcReport {
    double Latitude = 0;    // degrees, south negative
    double Longitude = 0;   // degrees, west negative
    int64_t FixTimeMs = 0;  // UTC, milliseconds since 1970
    std::optional<double> Knots;
    std::optional<double> Course;  // degrees clockwise from north
    bool Valid = false;            // status "A" and a mode other than "N" (not valid)
};
// None for any other text, a wrong or missing checksum, or a sentence without a whole
// position and time.
std::optional<TRmcReport> ReadRmcReport(QByteArrayView sentence, int windowStart);

// A sentence of an active fix at a UTC time, with its checksum: the time as hhmmss.00,
// degrees and minutes to 4 places, knots and course to 1 place. A fix the receiver
// marked void says V, with the mode N.
QByteArray WriteGprmc(const QDateTime& utc, double latitude, double longitude, double knots,
                      double course, bool active = true);
