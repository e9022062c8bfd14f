/*
 * Turns the text of a GPX track or an NMEA log into a list of fixes sorted by time, and looks
 * fixes up in it. Read chooses the parser by the first character, and both parsers mark a missing
 * speed or course as Unknown. Sorting comes before FillMotion, which replaces those marks from the
 * neighbouring fixes, and the shift by days comes last. At and Since search by halves and rely on
 * the sorted order.
 */
#include "Recording.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace {

// NaN equals nothing, itself included, so this mark has to be tested with std::isnan.
constexpr double Unknown = std::numeric_limits<double>::quiet_NaN();
constexpr double EarthRadius = 6371000;  // metres
constexpr double KnotsToMetresPerSecond = 1852.0 / 3600;

double Radians(double degrees) { return degrees * std::numbers::pi / 180; }

// Great-circle distance in metres.
double Distance(const Fleet::Fix& a, const Fleet::Fix& b) {
    const double dLat = Radians(b.Latitude - a.Latitude), dLon = Radians(b.Longitude - a.Longitude);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(Radians(a.Latitude)) * std::cos(Radians(b.Latitude)) *
                         std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root just above 1 for opposite points of the globe, where asin would
    // give NaN.
    return 2 * EarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// Degrees clockwise from north, from a towards b.
double Bearing(const Fleet::Fix& a, const Fleet::Fix& b) {
    const double lat1 = Radians(a.Latitude), lat2 = Radians(b.Latitude);
    const double dLon = Radians(b.Longitude - a.Longitude);
    const double y = std::sin(dLon) * std::cos(lat2);
    const double x =
        std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dLon);
    const double degrees = std::atan2(y, x) * 180 / std::numbers::pi;
    return degrees < 0 ? degrees + 360 : degrees;
}

bool InRange(double latitude, double longitude) {
    return std::abs(latitude) <= 90 && std::abs(longitude) <= 180;
}

std::optional<double> Number(QByteArrayView text) {
    bool ok = false;
    const double value = text.toByteArray().toDouble(&ok);
    // The conversion also accepts words such as "inf" and "nan", which must not pass as a
    // coordinate or a speed.
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// Track points of a GPX document: <trkpt lat lon> with <time>, and a <speed> (metres
// per second) or <course> in the point or its extensions, whatever their namespace.
std::vector<Fleet::Fix> GpxFixes(const QByteArray& text, QString& error) {
    std::vector<Fleet::Fix> fixes;
    QXmlStreamReader xml(text);
    // Holds the track point being read. It is empty outside one, and also inside one with bad
    // coordinates, whose child elements are then passed over.
    std::optional<Fleet::Fix> point;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"trkpt") {
            const auto lat = Number(xml.attributes().value(QLatin1StringView("lat")).toLatin1());
            const auto lon = Number(xml.attributes().value(QLatin1StringView("lon")).toLatin1());
            point.reset();
            if (lat && lon && InRange(*lat, *lon)) {
                point = Fleet::Fix{{}, *lat, *lon, Unknown, Unknown};
            }
        } else if (xml.isStartElement() && point) {
            const QStringView name = xml.name();
            if (name == u"time") {
                // Reading the text moves on to the element's end tag. A child element inside it
                // counts as an error, which gives up the whole document below.
                point->Time = QDateTime::fromString(xml.readElementText(), Qt::ISODateWithMs);
            } else if (name == u"speed" || name == u"course") {
                const auto value = Number(xml.readElementText().toLatin1());
                (name == u"speed" ? point->SpeedMetresPerSecond : point->Course) =
                    value.value_or(Unknown);
            }
        } else if (xml.isEndElement() && xml.name() == u"trkpt") {
            // A point without a readable time cannot be placed in the track and is dropped. Times
            // with an offset become UTC: 12:00+03:00 is kept as 09:00.
            if (point && point->Time.isValid()) {
                point->Time = point->Time.toUTC();
                fixes.push_back(*point);
            }
            point.reset();
        }
    }
    // A file that breaks off or is malformed gives nothing, even if points were read before the
    // error.
    if (xml.hasError()) {
        error = QStringLiteral("not a GPX file: %1 (line %2)")
                    .arg(xml.errorString())
                    .arg(xml.lineNumber());
        return {};
    }
    return fixes;
}

// An NMEA sentence's checksum, when it has one, is right.
bool ChecksumRight(QByteArrayView sentence) {
    const qsizetype star = sentence.lastIndexOf('*');
    if (star < 0) {
        return true;
    }
    // The checksum is the exclusive or of the characters between the first one and the star. The
    // star must not be the first character; RmcFix makes sure of that by testing for '$'
    // beforehand.
    uint8_t sum = 0;
    for (const char c : sentence.sliced(1, star - 1)) {
        sum ^= uint8_t(c);
    }
    bool ok = false;
    const uint given = sentence.sliced(star + 1).trimmed().toByteArray().toUInt(&ok, 16);
    return ok && given == sum;
}

// "ddmm.mmmm" or "dddmm.mmmm" with its hemisphere letter; none when out of range.
std::optional<double> NmeaDegrees(QByteArrayView value, QByteArrayView hemisphere, char negative,
                                  char positive) {
    const auto number = Number(value);
    if (!number || *number < 0 || hemisphere.size() != 1 ||
        (hemisphere[0] != negative && hemisphere[0] != positive)) {
        return std::nullopt;
    }
    // Degrees and minutes share one number: 5545.5 is 55 degrees and 45.5 minutes, about 55.7583
    // degrees.
    const double whole = std::floor(*number / 100), minutes = *number - 100 * whole;
    if (minutes >= 60) {
        return std::nullopt;
    }
    const double degrees = whole + minutes / 60;
    return hemisphere[0] == negative ? -degrees : degrees;
}

// The milliseconds of a time's fraction of a second: nothing, or a dot and digits,
// which are cut after the third; none for anything else.
std::optional<int> Milliseconds(QByteArrayView fraction) {
    if (fraction.isEmpty()) {
        return 0;
    }
    if (fraction[0] != '.' || !std::all_of(fraction.begin() + 1, fraction.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Padding on the right keeps the place value: ".5" becomes "500", and ".1239" is cut to "123".
    const QByteArray digits =
        fraction.sliced(1).first(std::min<qsizetype>(fraction.size() - 1, 3)).toByteArray();
    return digits.leftJustified(3, '0').toInt();
}

// A valid "$--RMC" line: time, status A, latitude, longitude, speed in knots, course, date.
std::optional<Fleet::Fix> RmcFix(QByteArrayView line) {
    // The length is tested first because the tests after it index into the line. The two
    // characters after '$' are not looked at, so "$GNRMC," passes as well as "$GPRMC,".
    if (line.size() < 7 || line[0] != '$' || line.sliced(3, 4) != "RMC," || !ChecksumRight(line)) {
        return std::nullopt;
    }
    const qsizetype star = line.lastIndexOf('*');
    // The checksum is cut off before splitting so that it does not stick to the last field.
    const QList<QByteArray> f = line.first(star < 0 ? line.size() : star).toByteArray().split(',');
    if (f.size() < 10 || f[2] != "A" || f[1].size() < 6 || f[9].size() != 6) {
        return std::nullopt;
    }
    const auto lat = NmeaDegrees(f[3], f[4], 'S', 'N'), lon = NmeaDegrees(f[5], f[6], 'W', 'E');
    const QTime time =
        QTime::fromString(QString::fromLatin1(f[1].left(6)), QStringLiteral("hhmmss"));
    // Two-digit years turn over at 80: 79 is 2079 and 80 is 1980.
    const int yy = f[9].right(2).toInt();
    const QDate date(yy < 80 ? 2000 + yy : 1900 + yy, f[9].mid(2, 2).toInt(), f[9].left(2).toInt());
    if (!lat || !lon || !InRange(*lat, *lon) || !time.isValid() || !date.isValid()) {
        return std::nullopt;
    }
    // An unreadable speed or course does not cost the fix; it stays Unknown for FillMotion.
    const auto knots = Number(f[7]);
    const auto course = Number(f[8]);
    const auto ms = Milliseconds(f[1].mid(6));
    if (!ms) {
        return std::nullopt;
    }
    return Fleet::Fix{QDateTime(date, time, Qt::UTC).addMSecs(*ms), *lat, *lon,
                      knots ? *knots * KnotsToMetresPerSecond : Unknown, course.value_or(Unknown)};
}

std::vector<Fleet::Fix> NmeaFixes(const QByteArray& text) {
    std::vector<Fleet::Fix> fixes;
    for (const QByteArray& line : text.split('\n')) {
        if (const auto fix = RmcFix(QByteArrayView(line).trimmed())) {
            fixes.push_back(*fix);
        }
    }
    return fixes;
}

// Speed and course where the file gave none: from the neighbours in time.
void FillMotion(std::vector<Fleet::Fix>& fixes) {
    for (size_t i = 0; i < fixes.size(); ++i) {
        // Each fix looks back to the one before it, and the first looks ahead to the second. A
        // lone fix is compared with itself and gets speed 0 and course 0.
        const Fleet::Fix& from = fixes[i > 0 ? i - 1 : i];
        const Fleet::Fix& to = fixes[i > 0 ? i : std::min(i + 1, fixes.size() - 1)];
        const double seconds = double(from.Time.msecsTo(to.Time)) / 1000;
        if (std::isnan(fixes[i].SpeedMetresPerSecond)) {
            // Fixes with the same time would divide by zero. Otherwise 50 metres in 5 seconds give
            // 10 m/s.
            fixes[i].SpeedMetresPerSecond = seconds > 0 ? Distance(from, to) / seconds : 0;
        }
        if (std::isnan(fixes[i].Course)) {
            fixes[i].Course = Distance(from, to) > 0 ? Bearing(from, to) : 0;
        }
    }
}

bool Earlier(const Fleet::Fix& a, const Fleet::Fix& b) { return a.Time < b.Time; }

}  // namespace

Recording Recording::Read(const QByteArray& text, QDate today, QString& error) {
    Recording recording;
    const bool xml = text.trimmed().startsWith('<');
    std::vector<Fleet::Fix> fixes = xml ? GpxFixes(text, error) : NmeaFixes(text);
    if (fixes.empty()) {
        // A message from the XML reader is kept. `error` should be empty on entry, or an older
        // text would stay in place of this one.
        if (error.isEmpty()) {
            error = xml ? QStringLiteral("no track point with a time in the GPX file")
                        : QStringLiteral("no valid $GPRMC line");
        }
        return recording;
    }
    // Fixes of equal time stay in file order, and At then returns the last of them.
    std::stable_sort(fixes.begin(), fixes.end(), Earlier);
    FillMotion(fixes);
    // One shift serves all fixes, so a drive past midnight stays whole: 2 May 23:50 and 3 May
    // 00:10, moved to 10 May, become 10 May 23:50 and 11 May 00:10.
    const qint64 days = fixes.front().Time.date().daysTo(today);
    for (Fleet::Fix& fix : fixes) {
        fix.Time = fix.Time.addDays(days);
    }
    recording.Fixes = std::move(fixes);
    return recording;
}

Recording Recording::Load(const QString& path, QDate today, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    return Read(file.readAll(), today, error);
}

Fleet::Fix Recording::At(const QDateTime& time) const {
    // The recording must not be empty, since the first fix stands in for times before the drive.
    // Only the time of the made-up fix is compared.
    const auto after =
        std::upper_bound(Fixes.begin(), Fixes.end(), Fleet::Fix{time, 0, 0, 0, 0}, Earlier);
    return after == Fixes.begin() ? Fixes.front() : *(after - 1);
}

std::vector<Fleet::Fix>::const_iterator Recording::Since(const QDateTime& time) const {
    // A fix exactly at the time is included. The iterator points into this recording and must not
    // outlive it.
    return std::lower_bound(Fixes.begin(), Fixes.end(), Fleet::Fix{time, 0, 0, 0, 0}, Earlier);
}
