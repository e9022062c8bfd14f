/*
 * Checks the export of a built route as GPX and CSV and of the map as a PNG. The first tests call
 * the formatting functions with a fixed track, and a small GPX reader turns the text back into
 * points, so that the meaning of the file is compared and not its layout. The others put the same
 * track into a main window's route buffer, export through the window and look at the files written
 * and the messages collected.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>

#include <limits>
#include <vector>

#include "routes/RouteExport.h"
#include "support/MainWindow.h"
#include "support/Printers.h"

namespace {

TDateTime At(int year, int month, int day, int h, int m, int s) {
    return DateTime::Encode(QDate(year, month, day), QTime(h, m, s));
}

// A dense track across a year's end in both hemispheres: a second apart, then the
// other side of the globe.
std::vector<TTracePoint> Track() {
    // Speeds are in km/h. CSV keeps them, while GPX has metres per second: 36 becomes 10, 4
    // becomes 1.11 and 120 becomes 33.33. The last latitude is the smallest step that seven
    // decimals can show, so a lost sign or digit would be noticed.
    return {{At(2026, 12, 31, 23, 59, 58), 48.7512345, 44.5812345, 36},
            {At(2026, 12, 31, 23, 59, 59), 48.7512400, 44.5812400, 4},
            {At(2027, 1, 1, 0, 0, 0), -33.8688197, -151.2092955, 0},
            {At(2027, 1, 1, 0, 0, 1), -0.0000001, 179.9999999, 120}};
}

struct GpxPoint {
    double Lat, Lon;
    QString Time;
    double Speed;
};

// The track points of a GPX 1.1 file, and how many tracks and segments it has.
struct Gpx {
    int Tracks = 0, Segments = 0;
    QString Version, Name;
    std::vector<GpxPoint> Points;
};

// Walks through the start tags and matches namespace as well as name, so an element in the wrong
// namespace counts as missing. Time and speed go to the point added last, which means they may
// appear only after a trkpt has begun.
Gpx ReadGpx(const QByteArray& bytes) {
    const QString gpxNs = QStringLiteral("http://www.topografix.com/GPX/1/1");
    const QString tpxNs = QStringLiteral("http://www.garmin.com/xmlschemas/TrackPointExtension/v2");
    Gpx gpx;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto name = xml.name();
        if (xml.namespaceUri() == gpxNs && name == u"gpx") {
            gpx.Version = xml.attributes().value(QStringLiteral("version")).toString();
        } else if (xml.namespaceUri() == gpxNs && name == u"trk") {
            ++gpx.Tracks;
        } else if (xml.namespaceUri() == gpxNs && name == u"name") {
            gpx.Name = xml.readElementText();
        } else if (xml.namespaceUri() == gpxNs && name == u"trkseg") {
            ++gpx.Segments;
        } else if (xml.namespaceUri() == gpxNs && name == u"trkpt") {
            // The speed starts at -1, so a point without the speed extension fails the comparison
            // instead of passing as standing still.
            gpx.Points.push_back({xml.attributes().value(QStringLiteral("lat")).toDouble(),
                                  xml.attributes().value(QStringLiteral("lon")).toDouble(),
                                  {},
                                  -1});
        } else if (xml.namespaceUri() == gpxNs && name == u"time") {
            gpx.Points.back().Time = xml.readElementText();
        } else if (xml.namespaceUri() == tpxNs && name == u"speed") {
            gpx.Points.back().Speed = xml.readElementText().toDouble();
        }
    }
    // The loop also ends at a syntax error, so the error has to be asked for separately.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return gpx;
}

TEST(RouteExport, GpxReadsBackAsOneTrackOfOneSegmentWithUtcTimesSignsAndSpeeds) {
    const Gpx gpx = ReadGpx(RouteGpx(Track(), QStringLiteral("Автобус-7")));
    EXPECT_EQ(gpx.Version, QStringLiteral("1.1"));
    EXPECT_EQ(gpx.Tracks, 1);
    EXPECT_EQ(gpx.Segments, 1);
    EXPECT_EQ(gpx.Name, QStringLiteral("Автобус-7"));
    const struct {
        double Lat, Lon;
        const char* Time;
        double Speed;  // m/s
    } expected[] = {{48.7512345, 44.5812345, "2026-12-31T23:59:58Z", 10},
                    {48.75124, 44.58124, "2026-12-31T23:59:59Z", 1.11},
                    {-33.8688197, -151.2092955, "2027-01-01T00:00:00Z", 0},
                    {-0.0000001, 179.9999999, "2027-01-01T00:00:01Z", 33.33}};
    // The loop below indexes both lists by the same number, so a wrong count has to end the test
    // here.
    ASSERT_EQ(gpx.Points.size(), std::size(expected));
    for (size_t i = 0; i < gpx.Points.size(); ++i) {
        EXPECT_NEAR(gpx.Points[i].Lat, expected[i].Lat, 1e-9) << i;
        EXPECT_NEAR(gpx.Points[i].Lon, expected[i].Lon, 1e-9) << i;
        EXPECT_EQ(gpx.Points[i].Time, QString::fromLatin1(expected[i].Time)) << i;
        // The tolerance is half a unit of the second decimal: 4 km/h is 1.1111 m/s and may be
        // written as 1.11.
        EXPECT_NEAR(gpx.Points[i].Speed, expected[i].Speed, 0.005) << i;
    }
    EXPECT_LT(gpx.Points[2].Lat, 0) << "south stays south";
    EXPECT_LT(gpx.Points[3].Lat, 0) << "even a hair south of the equator";
}

TEST(RouteExport, TimesRoundToTheNearestSecondAndAnEmptyRouteIsAnEmptySegment) {
    // Date values count days, so 0.6 / 86400 is 0.6 seconds. 23:59:59.6 on 28 February rounds up
    // through midnight into 1 March, as 2027 has no leap day. The next check rounds 11:59:59.6 up
    // to noon on a leap day.
    EXPECT_EQ(UtcTimeText(At(2027, 2, 28, 23, 59, 59) + 0.6 / 86400),
              QStringLiteral("2027-03-01T00:00:00Z"));
    EXPECT_EQ(UtcTimeText(At(2028, 2, 29, 12, 0, 0) - 0.4 / 86400),
              QStringLiteral("2028-02-29T12:00:00Z"));
    const Gpx gpx = ReadGpx(RouteGpx({}, {}));
    EXPECT_EQ(gpx.Segments, 1);
    EXPECT_TRUE(gpx.Points.empty());
}

TEST(RouteExport, CsvHasAHeaderAndALinePerPoint) {
    EXPECT_EQ(RouteCsv(Track()), QByteArray("time,latitude,longitude,speed\r\n"
                                            "2026-12-31T23:59:58Z,48.7512345,44.5812345,36\r\n"
                                            "2026-12-31T23:59:59Z,48.7512400,44.5812400,4\r\n"
                                            "2027-01-01T00:00:00Z,-33.8688197,-151.2092955,0\r\n"
                                            "2027-01-01T00:00:01Z,-0.0000001,179.9999999,120\r\n"));
}

// Gives each test a main window of its own and fills its route buffer directly, without the wizard
// or a server.
class ExportFromWindowTest : public ::testing::Test {
protected:
    TMeinKarte& W() { return *Fixture.Window; }
    void BuildRoute() {
        // The buffer holds the points as raw records one after another, and their number is kept
        // apart in PointCount; both have to be set for a route to exist.
        for (const TTracePoint& point : Track()) {
            W().KlientBase->PointBuf.Write(&point, sizeof(point));
        }
        W().KlientBase->PointCount = int32_t(Track().size());
    }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    MainWindowFixture Fixture;
};

TEST_F(ExportFromWindowTest, TheBuiltRouteGoesToTheFormOfTheExtension) {
    BuildRoute();
    // Four points are in the buffer but only three count. The GPX file must hold three, and the
    // CSV file four line ends, one of them the header's. The upper-case extension has to select
    // GPX as well.
    W().KlientBase->PointCount = 3;  // the buffer may hold more than the build gave
    W().ExportTraceTo(Fixture.Box.FilePath(QStringLiteral("route.GPX")));
    W().ExportTraceTo(Fixture.Box.FilePath(QStringLiteral("route.csv")));
    EXPECT_EQ(ReadGpx(Read(Fixture.Box.FilePath(QStringLiteral("route.GPX")))).Points.size(), 3u);
    EXPECT_EQ(Read(Fixture.Box.FilePath(QStringLiteral("route.csv"))).count("\r\n"), 4);
    EXPECT_TRUE(Fixture.Box.Messages.isEmpty());
}

TEST_F(ExportFromWindowTest, AFileThatCannotBeWrittenIsReportedWithTheSystemsText) {
    BuildRoute();
    // The folder does not exist, so the file cannot be opened.
    W().ExportTraceTo(Fixture.Box.FilePath(QStringLiteral("no-such-folder/route.gpx")));
    ASSERT_EQ(Fixture.Box.Messages.size(), 1);
    EXPECT_TRUE(Fixture.Box.Messages[0].contains(QStringLiteral("route.gpx")))
        << Fixture.Box.Messages[0].toStdString();
    // A message that stopped right after the file name would lack the system's reason.
    EXPECT_FALSE(Fixture.Box.Messages[0].endsWith(QStringLiteral("route.gpx: ")));
}

TEST_F(ExportFromWindowTest, ExportWithoutARouteSaysSo) {
    W().ExportTraceClick();
    EXPECT_EQ(Fixture.Box.Messages, QStringList{QStringLiteral("Маршрут не построен.")});
}

TEST_F(ExportFromWindowTest, TheSavedMapIsTheVisiblePartOfTheShownPicture) {
    W().resize(TestScreen);
    W().show();
    W().Kart->RedrawKart();
    // The redraw is finished first, so that the file and VisibleKart() are compared on a complete
    // picture.
    W().Kart->FinishRedraw();
    const QString path = Fixture.Box.FilePath(QStringLiteral("map.png"));
    W().SaveKartTo(path);
    QImage saved;
    ASSERT_TRUE(saved.load(path, "PNG"));
    const QImage visible = W().Kart->VisibleKart();
    EXPECT_EQ(saved.size(), W().Kart->VisibleSize());
    // A loaded PNG may have another pixel format than the picture on screen, so it is converted
    // before the pixels are compared.
    EXPECT_EQ(saved.convertToFormat(visible.format()), visible);
    EXPECT_LT(saved.width(), W().Kart->PicSize.width()) << "not the whole picture";

    // Saved while the next picture is drawn: that picture, not the one standing in.
    W().Kart->Zoom(true);
    W().SaveKartTo(path);
    ASSERT_TRUE(saved.load(path, "PNG"));
    EXPECT_FALSE(W().Kart->Redrawing());
    EXPECT_EQ(W().Kart->ShownProjection().Scale, W().Kart->KartScale);
    EXPECT_EQ(saved.convertToFormat(visible.format()), W().Kart->VisibleKart());
}

}  // namespace
