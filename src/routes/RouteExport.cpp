/*
 * Turns route points into GPX or CSV text and a picture into PNG bytes, then puts the result in
 * place through FileReplacement. The text writers do not check coordinates themselves; RoutePoints
 * is what drops the non-finite ones. Both forms share Degrees and UtcTimeText, so a point's place
 * and time read alike in either, but the speed differs: GPX gets metres per second, CSV the stored
 * km/h.
 */
#include "routes/RouteExport.h"

#include <QBuffer>
#include <QImageWriter>
#include <QXmlStreamWriter>

#include <cmath>
#include <stdexcept>

#include "platform/FileReplacement.h"

namespace {
const QString GpxNamespace = QStringLiteral("http://www.topografix.com/GPX/1/1");
const QString TrackPointExtension =
    QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v2");
constexpr int CoordinateDigits = 7;  // about a centimetre
constexpr double KmhPerMetrePerSecond = 3.6;

// QString::number ignores the locale, so the decimal sign is a point and never clashes with the
// comma between CSV fields.
QString Degrees(double value) { return QString::number(value, 'f', CoordinateDigits); }
}  // namespace

std::vector<TTracePoint> RoutePoints(const TKlientBase& traces) {
    std::vector<TTracePoint> points = traces.Route();
    // A place no other program could read (a cache line with an infinite latitude) is left out.
    std::erase_if(points, [](const TTracePoint& point) {
        return !std::isfinite(point.Lat) || !std::isfinite(point.Lon);
    });
    return points;
}

// The format drops milliseconds, so the time is first moved to the nearest whole second:
// 23:59:59.600 gains 400 ms and becomes 00:00:00 of the next day, while 12:00:00.499 loses 499 ms.
// The "Z" is appended as plain text, so the time must already be in UTC.
QString UtcTimeText(TDateTime fixTime) {
    QDateTime time = DateTime::ToQDateTime(fixTime);
    time =
        time.addMSecs(time.time().msec() >= 500 ? 1000 - time.time().msec() : -time.time().msec());
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

QByteArray RouteGpx(const std::vector<TTracePoint>& points, const QString& name) {
    QByteArray gpx;
    QXmlStreamWriter xml(&gpx);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Declared while no element is open, both namespaces land on the root element, and the points
    // need no declarations of their own.
    xml.writeDefaultNamespace(GpxNamespace);
    xml.writeNamespace(TrackPointExtension, QStringLiteral("gpxtpx"));
    xml.writeStartElement(GpxNamespace, QStringLiteral("gpx"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeAttribute(QStringLiteral("creator"), QStringLiteral("Korvenet"));
    xml.writeStartElement(GpxNamespace, QStringLiteral("trk"));
    xml.writeTextElement(GpxNamespace, QStringLiteral("name"), name);
    xml.writeStartElement(GpxNamespace, QStringLiteral("trkseg"));
    for (const TTracePoint& point : points) {
        xml.writeStartElement(GpxNamespace, QStringLiteral("trkpt"));
        xml.writeAttribute(QStringLiteral("lat"), Degrees(point.Lat));
        xml.writeAttribute(QStringLiteral("lon"), Degrees(point.Lon));
        xml.writeTextElement(GpxNamespace, QStringLiteral("time"), UtcTimeText(point.FixTime));
        xml.writeStartElement(GpxNamespace, QStringLiteral("extensions"));
        xml.writeStartElement(TrackPointExtension, QStringLiteral("TrackPointExtension"));
        // The extension's speed is in metres per second.
        xml.writeTextElement(TrackPointExtension, QStringLiteral("speed"),
                             QString::number(point.Speed / KmhPerMetrePerSecond, 'f', 2));
        // These three close the extension, its "extensions" parent and the point; writeEndDocument
        // closes the segment, the track and the root.
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    return gpx;
}

QByteArray RouteCsv(const std::vector<TTracePoint>& points) {
    QByteArray csv = "time,latitude,longitude,speed\r\n";
    for (const TTracePoint& point : points) {
        // The first call fills %1 to %3 in one pass and leaves %4 to the second.
        csv += QStringLiteral("%1,%2,%3,%4\r\n")
                   .arg(UtcTimeText(point.FixTime), Degrees(point.Lat), Degrees(point.Lon))
                   .arg(point.Speed)
                   .toUtf8();
    }
    return csv;
}

void ExportRoute(const QString& path, const std::vector<TTracePoint>& points, const QString& name) {
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    FileReplacement file(path);
    file.Write(csv ? RouteCsv(points) : RouteGpx(points, name));
    file.Commit();
}

void ExportPicture(const QString& path, const QImage& picture) {
    // Encoding goes to memory first, so a picture that fails to encode raises before a
    // FileReplacement is made for the path.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    if (!writer.write(picture)) {
        throw FileReplacement::Error(path, writer.errorString());
    }
    FileReplacement file(path);
    file.Write(png);
    file.Commit();
}
