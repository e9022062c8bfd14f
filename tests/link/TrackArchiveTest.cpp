/*
 * Checks a fleet of vehicles whose positions can be computed for a given moment, and the archive
 * that writes those positions as lines of text. The archive tests compare its lines with the
 * fleet's own answer, and an archive extended in steps with one newly made. The fleet test saves a
 * small map, reads its reference and streets back, and turns positions into map units again to see
 * that the vehicles stay on the street.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "MapWriter.h"
#include "TrackArchive.h"
#include "platform/TextLines.h"
#include "support/Printers.h"

namespace {

// Three seconds past a ten-second mark, so that rounding to the clock shows in the results.
const QDateTime Now(QDate(2026, 12, 20), QTime(10, 0, 3), Qt::UTC);

QByteArray Since(TrackArchive& archive, const QDateTime& since, const QDateTime& now) {
    return archive.Since(1, since, now);
}

}  // namespace

TEST(TrackArchive, LinesEveryTenSecondsOnTheClockFromTheSinceTimeToNow) {
    const Fleet fleet(3, 7, {});
    TrackArchive archive(fleet, TrackArchive::DateForm::DayMonthYear);
    TTextLines lines;
    lines.Assign(Since(archive, Now.addSecs(-3600), Now));
    // From 09:00:03 to 10:00:03 the marks run from 09:00:10 to 10:00:00: 3590 seconds apart, so
    // 359 steps and 360 lines.
    ASSERT_EQ(lines.Count(), 360);
    const Fleet::Fix first = fleet.At(1, QDateTime(QDate(2026, 12, 20), QTime(9, 0, 10), Qt::UTC));
    EXPECT_EQ(lines.Line(0).toByteArray(),
              "20.12.2026,09:00:10,A,A101," + QByteArray::number(first.Latitude, 'f', 7) + ',' +
                  QByteArray::number(first.Longitude, 'f', 7) + ",0," +
                  QByteArray::number(qRound(first.SpeedMetresPerSecond)));
    EXPECT_TRUE(lines.Line(359).startsWith("20.12.2026,10:00:00,"));

    EXPECT_TRUE(Since(archive, Now.addSecs(60), Now).isEmpty()) << "since after now";
    TrackArchive yearFirst(fleet, TrackArchive::DateForm::YearMonthDay);
    // Five seconds back is 09:59:58, which leaves 10:00:00 as the first mark.
    EXPECT_TRUE(Since(yearFirst, Now.addSecs(-5), Now).startsWith("2026-12-20,10:00:00,A,A101,"));
}

// The archive that was written once and extended as time went on answers what one
// written afresh answers, at most the kept days back.
TEST(TrackArchive, AnExtendedArchiveAnswersAsAFreshOne) {
    const Fleet fleet(3, 7, {});
    TrackArchive kept(fleet, TrackArchive::DateForm::MonthDayYear);
    // This first call fills the archive up to Now; the later moments in the loop must then add to
    // it.
    Since(kept, Now.addSecs(-600), Now);
    for (const QDateTime& later : {Now.addSecs(17), Now.addSecs(86400 + 3), Now.addDays(3)}) {
        for (const QDateTime& since : {later.addSecs(-3600), later.addDays(-10)}) {
            TrackArchive fresh(fleet, TrackArchive::DateForm::MonthDayYear);
            const QByteArray expected = Since(fresh, since, later);
            EXPECT_EQ(Since(kept, since, later), expected) << later.toString().toStdString();
            // From the first moment on the clock at or after the later of the since-time and
            // the oldest kept moment, to now.
            const qint64 from =
                std::max(since, later.addDays(-TrackArchive::HistoryDays)).toSecsSinceEpoch();
            // Adding 9 before dividing rounds up to the next mark, and the 1 counts that mark
            // itself. A since-time of 09:00:06 becomes 09:00:10, and up to 10:00:06 there are 3596
            // / 10 = 359 whole steps, so 360 lines.
            EXPECT_EQ(expected.count('\n'),
                      (later.toSecsSinceEpoch() - (from + 9) / 10 * 10) / 10 + 1);
        }
    }
}

// On a map with its own reference the fleet drives the map's streets there, and its
// sentences give the hemispheres; a map without one keeps the fixed reference.
TEST(Fleet, OnAMapWithAReferenceTheFleetDrivesItsStreetsInItsHemispheres) {
    QTemporaryDir dir;
    // Both origins are negative, and 1000 units move a point by about 0.01 degree, so the whole
    // street stays south and west.
    const TGeoReference southWest{-34.6, -58.4, 8.99e-06, 1.09e-05};
    MapWriter map;
    map.SetFileInfo({southWest, false});
    // One street written in two pieces, as the importer writes long lines.
    map.Figure(26, {{-1000, 50}, {0, 50}}, kkLine, {-1000, 100, 0, 0});
    // Starts at the point where the first piece ends; joining depends on that shared point, which
    // then appears once in the street.
    map.Figure(26, {{0, 50}, {1000, 50}}, kkLine, {0, 100, 1000, 0});
    const QString path = dir.filePath(QStringLiteral("city.rn"));
    ASSERT_TRUE(map.Save(path));

    ASSERT_EQ(Fleet::ReferenceOf(path), southWest);
    const std::vector<QList<QPointF>> streets = Fleet::StreetsOf(path);
    ASSERT_EQ(streets.size(), 1u) << "the pieces joined";
    EXPECT_EQ(streets.front(), (QList<QPointF>{{-1000, 50}, {0, 50}, {1000, 50}}));

    const Fleet fleet(4, 7, streets, southWest);
    for (int v = 0; v < fleet.Count(); ++v) {
        const Fleet::Fix fix = fleet.At(v, Now);
        // Undoes the projection: degrees less the origin, divided by degrees per unit, give map
        // units.
        const double x = (fix.Longitude - southWest.Lon0) / southWest.LonPerUnit;
        const double y = (fix.Latitude - southWest.Lat0) / southWest.LatPerUnit;
        // The street is level at 50 and runs from -1000 to 1000, so these bounds hold wherever on
        // it a vehicle is at that moment.
        EXPECT_NEAR(y, 50, 1e-6) << v;
        EXPECT_GE(x, -1000 - 1e-6) << v;
        EXPECT_LE(x, 1000 + 1e-6) << v;
        const QList<QByteArray> fields = Fleet::Sentence(fix).split(',');
        EXPECT_EQ(fields[4], "S");
        EXPECT_EQ(fields[6], "W");
        // The first two digits are whole degrees and the rest is minutes: 3435.97303 reads as 34 +
        // 35.97303 / 60 = 34.5995505. Longitude has three digits of degrees.
        const double latitude = fields[3].left(2).toDouble() + fields[3].mid(2).toDouble() / 60;
        const double longitude = fields[5].left(3).toDouble() + fields[5].mid(3).toDouble() / 60;
        // The sentence gives the size alone and leaves the sign to the letter, hence the minus.
        EXPECT_NEAR(latitude, -fix.Latitude, 1e-5);
        EXPECT_NEAR(longitude, -fix.Longitude, 1e-5);
    }

    MapWriter plain;
    plain.Figure(26, {{0, 50}, {2000, 50}}, kkLine);
    // Saved over the first map, so the same path now has to answer with the fixed reference.
    ASSERT_TRUE(plain.Save(path));
    EXPECT_EQ(Fleet::ReferenceOf(path), FixedGeoReference);
    EXPECT_EQ(Fleet::ReferenceOf(dir.filePath(QStringLiteral("none.rn"))), FixedGeoReference);
    // No reference is passed here, and the fleet has to fall back on the fixed one.
    const Fleet::Fix fix = Fleet(1, 7, Fleet::StreetsOf(path)).At(0, Now);
    EXPECT_NEAR((fix.Latitude - FixedGeoReference.Lat0) / FixedGeoReference.LatPerUnit, 50, 1e-6);
    EXPECT_TRUE(Fleet::Sentence(fix).contains(",N,") && Fleet::Sentence(fix).contains(",E,"));
}
