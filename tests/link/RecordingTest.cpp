/*
 * Checks that a recorded drive, given as GPX or NMEA text, becomes a list of fixes in time order,
 * moved to a fixed day, and that a simulated fleet can serve it. The samples go through a helper
 * that compares the reason for a refusal with the result, and the tests then look at single fixes.
 * Speeds and courses that a sample lacks are expected to come from neighbouring fixes. The replay
 * test hands two recordings to a fleet and reads them back as positions, directory and track
 * lines.
 */
#include <gtest/gtest.h>

#include "Recording.h"
#include "TrackArchive.h"
#include "platform/TextLines.h"
#include "support/Printers.h"

namespace {

// The last day of a year, so that a drive past midnight must carry into the month and the year
// too: its later fixes fall on 01.01.2027.
const QDate Today(2026, 12, 31);

// A GPX 1.1 track in the southern and western hemispheres (Buenos Aires) that crosses
// midnight, its points out of order in the file, with speeds in the Garmin extension.
const QByteArray SouthWestGpx = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"
     xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v2">
  <trk><name>Ruta</name><trkseg>
    <trkpt lat="-34.603700" lon="-58.381600"><ele>25</ele><time>2024-02-29T23:59:58Z</time>
      <extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>12.5</gpxtpx:speed>
      <gpxtpx:course>90</gpxtpx:course></gpxtpx:TrackPointExtension></extensions></trkpt>
    <trkpt lat="-34.603700" lon="-58.381200"><time>2024-03-01T00:00:02Z</time>
      <extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>0</gpxtpx:speed>
      </gpxtpx:TrackPointExtension></extensions></trkpt>
    <trkpt lat="-34.603700" lon="-58.381400"><time>2024-03-01T00:00:00Z</time>
      <extensions><gpxtpx:TrackPointExtension><gpxtpx:speed>11</gpxtpx:speed>
      </gpxtpx:TrackPointExtension></extensions></trkpt>
    <trkpt lat="-34.6" lon="-58.38"></trkpt>
  </trkseg></trk>
</gpx>
)";

// Volgograd, a local time zone in the file, no speeds: 0.001° of latitude (111.19 m)
// in 10 seconds northwards, then 0.001° of longitude eastwards in 10 more.
const QByteArray NorthEastGpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="48.7080" lon="44.5130"><time>2025-07-14T11:30:00+03:00</time></trkpt>
<trkpt lat="48.7090" lon="44.5130"><time>2025-07-14T11:30:10+03:00</time></trkpt>
<trkpt lat="48.7090" lon="44.5140"><time>2025-07-14T11:30:20+03:00</time></trkpt>
</trkseg></trk></gpx>)";

// An NMEA log south and west of Greenwich (Santiago de Chile) with other sentences, a
// void fix, a wrong checksum and a line without one.
QByteArray SouthWestNmea() {
    // Frames a body as an NMEA sentence. The checksum is the XOR of the characters between "$" and
    // "*", written as two upper-case hex digits, so a sum of 5 must become "05".
    const auto sentence = [](QByteArray body) {
        uint8_t sum = 0;
        for (const char c : body) {
            sum ^= uint8_t(c);
        }
        return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
    };
    // Three of these lines count as fixes: 15:30:00, 15:30:03.5 and 15:30:04. The positions differ
    // from line to line, so a speed worked out from distance cannot be 0 by chance.
    return sentence("GPGGA,153000.00,3326.7000,S,07038.9000,W,1,08,0.9,545.4,M,46.9,M,,") + "\r\n" +
           sentence("GPRMC,153000.00,A,3326.7000,S,07038.9000,W,10.0,45.0,150326,,,A") + "\r\n" +
           sentence("GPRMC,153001.00,V,3326.7100,S,07038.8900,W,10.0,45.0,150326,,,N") + "\r\n" +
           "$GPRMC,153002.00,A,3326.7200,S,07038.8800,W,10.0,45.0,150326,,,A*00\r\n" +
           "$GPRMC,153003.50,A,3326.7300,S,07038.8700,W,,,150326,,,A\r\n" +
           sentence("GPRMC,153004.00,A,3326.7400,S,07038.8600,W,0.0,,150326,,,A") + "\n";
}

Recording Read(const QByteArray& text) {
    QString error;
    Recording recording = Recording::Read(text, Today, error);
    // A reason is given exactly when no fix was read. A failure here does not stop the test, so
    // callers assert the number of fixes before indexing them.
    EXPECT_EQ(error.isEmpty(), !recording.Empty()) << error.toStdString();
    return recording;
}

}  // namespace

TEST(Recording, AGpxTrackIsReadInTimeOrderMovedToTodayWithItsSpeeds) {
    const Recording recording = Read(SouthWestGpx);
    const auto& fixes = recording.All();
    ASSERT_EQ(fixes.size(), 3u) << "the point without a time is left out";
    EXPECT_EQ(fixes[0].Time, QDateTime(Today, QTime(23, 59, 58), Qt::UTC));
    // The first fix's date becomes Today and the others keep their distance in days from it: 29
    // February to 1 March 2024 is one day, hence Today plus one.
    EXPECT_EQ(fixes[1].Time, QDateTime(Today.addDays(1), QTime(0, 0, 0), Qt::UTC))
        << "past midnight: the next day, after a leap day as before it";
    EXPECT_EQ(fixes[2].Time, QDateTime(Today.addDays(1), QTime(0, 0, 2), Qt::UTC));
    EXPECT_DOUBLE_EQ(fixes[0].Latitude, -34.6037);
    EXPECT_DOUBLE_EQ(fixes[0].Longitude, -58.3816);
    EXPECT_DOUBLE_EQ(fixes[1].Longitude, -58.3814);
    EXPECT_DOUBLE_EQ(fixes[0].SpeedMetresPerSecond, 12.5);
    EXPECT_DOUBLE_EQ(fixes[1].SpeedMetresPerSecond, 11);
    EXPECT_DOUBLE_EQ(fixes[2].SpeedMetresPerSecond, 0);
    EXPECT_DOUBLE_EQ(fixes[0].Course, 90);
    EXPECT_NEAR(fixes[1].Course, 90, 0.1) << "eastwards from the fix before";
}

TEST(Recording, WithoutSpeedsAGpxTrackGetsDistanceOverTime) {
    const Recording recording = Read(NorthEastGpx);
    const auto& fixes = recording.All();
    ASSERT_EQ(fixes.size(), 3u);
    // 11:30 at +03:00 is 08:30 UTC.
    EXPECT_EQ(fixes[0].Time, QDateTime(Today, QTime(8, 30, 0), Qt::UTC)) << "in UTC";
    EXPECT_NEAR(fixes[0].SpeedMetresPerSecond, 11.119, 0.01) << "towards the next fix";
    // The middle fix takes the stretch behind it, 111.19 m in 10 s; the stretch ahead would give
    // 7.339.
    EXPECT_NEAR(fixes[1].SpeedMetresPerSecond, 11.119, 0.01);
    // A degree of longitude shrinks with the cosine of the latitude: 111.19 m × cos 48.7° is about
    // 73.4 m, covered in 10 s.
    EXPECT_NEAR(fixes[2].SpeedMetresPerSecond, 7.339, 0.01) << "0.001° east at 48.7° N";
    EXPECT_NEAR(fixes[0].Course, 0, 0.01);
    EXPECT_NEAR(fixes[2].Course, 90, 0.1);
}

TEST(Recording, AnNmeaLogGivesItsValidRmcFixesWithTheirHemispheres) {
    const Recording recording = Read(SouthWestNmea());
    const auto& fixes = recording.All();
    ASSERT_EQ(fixes.size(), 3u) << "not the void fix, nor the one with a wrong checksum";
    EXPECT_EQ(fixes[0].Time, QDateTime(Today, QTime(15, 30, 0), Qt::UTC));
    EXPECT_EQ(fixes[1].Time, QDateTime(Today, QTime(15, 30, 3, 500), Qt::UTC));
    // NMEA packs degrees and minutes together: 3326.7000 is 33° 26.7', or 33.445°, and S makes it
    // negative.
    EXPECT_NEAR(fixes[0].Latitude, -(33 + 26.7 / 60), 1e-12);
    EXPECT_NEAR(fixes[0].Longitude, -(70 + 38.9 / 60), 1e-12);
    EXPECT_NEAR(fixes[0].SpeedMetresPerSecond, 10 * 1852.0 / 3600, 1e-9) << "10 knots";
    EXPECT_DOUBLE_EQ(fixes[0].Course, 45);
    EXPECT_GT(fixes[1].SpeedMetresPerSecond, 0) << "an empty speed: distance over time";
    EXPECT_DOUBLE_EQ(fixes[2].SpeedMetresPerSecond, 0) << "a speed of 0 is a speed";
}

TEST(Recording, TextThatHoldsNoDriveIsRefusedWithAReason) {
    // In turn: sentences without an RMC fix, XML that breaks off, well-formed GPX without points,
    // and no text at all.
    for (const QByteArray& text :
         {QByteArray("$GPGGA,1,2,3\r\nhello\r\n"), QByteArray("<gpx><trk><trkpt lat=\"1\""),
          QByteArray("<gpx version=\"1.1\"></gpx>"), QByteArray()}) {
        QString error;
        EXPECT_TRUE(Recording::Read(text, Today, error).Empty()) << text.toStdString();
        EXPECT_FALSE(error.isEmpty()) << text.toStdString();
    }
}

// What the simulator serves: a replaced vehicle and an added one, their positions with
// the hemisphere letters, and their tracks line by line from the recording.
TEST(Recording, ReplayedVehiclesServeTheRecordingAsTrackAndPosition) {
    Fleet fleet(2, 7, {});
    // A100 is already in the fleet of two and keeps its index 0, while BA1 is new and goes to the
    // end at index 2, which makes three vehicles.
    fleet.Replay("A100", QStringLiteral("Сантьяго"),
                 std::make_shared<const Recording>(Read(SouthWestNmea())));
    fleet.Replay("BA1", QStringLiteral("Buenos Aires"),
                 std::make_shared<const Recording>(Read(SouthWestGpx)));
    ASSERT_EQ(fleet.Count(), 3);
    EXPECT_EQ(fleet.Find("BA1"), 2);

    const QDateTime now(Today, QTime(15, 30, 2), Qt::UTC);
    // At 15:30:02 the drive is between its fixes of 15:30:00 and 15:30:03.5; the earlier one is
    // served as recorded, with no position worked out in between.
    const QByteArray position = fleet.Position(0, now);
    EXPECT_TRUE(position.startsWith("A100%$GPRMC,153000.00,A,3326.7000,S,07038.9000,W,10.0,45.0,"))
        << position.toStdString();
    EXPECT_TRUE(fleet.Directory(now).contains("1%BA1%Buenos Aires%$GPRMC,235958.00,A,"))
        << "before the drive began: its first fix";

    TrackArchive archive(fleet, TrackArchive::DateForm::DayMonthYear);
    TTextLines lines;
    lines.Assign(archive.Since(2, QDateTime(Today, QTime(0, 0), Qt::UTC), now));
    ASSERT_EQ(lines.Count(), 3) << "the whole drive, also what lies after now";
    // The last field is the speed in whole metres per second: 12.5 is rounded up to 13.
    EXPECT_EQ(lines.Line(0).toByteArray(),
              "31.12.2026,23:59:58,A,BA1,-34.6037000,-58.3816000,0,13");
    EXPECT_EQ(lines.Line(2).toByteArray(), "01.01.2027,00:00:02,A,BA1,-34.6037000,-58.3812000,0,0");
    // Starting at 00:00:01 leaves out the fixes of 23:59:58 and 00:00:00, so one line remains.
    lines.Assign(archive.Since(2, QDateTime(Today.addDays(1), QTime(0, 0, 1), Qt::UTC), now));
    EXPECT_EQ(lines.Count(), 1);
    // Vehicle 1 was not replaced, so its track still comes from the simulation and starts within
    // the minute asked for, 15:29:02 onwards.
    EXPECT_TRUE(archive.Since(1, now.addSecs(-60), now).startsWith("31.12.2026,15:29:"))
        << "the simulated vehicle drives on";
}

// A fraction of a second longer than any number: its first three digits count; one
// without its dot makes no time at all.
TEST(Recording, ATimeFractionOfAnyLengthIsReadToTheMillisecond) {
    const QByteArray fix = ",A,4845.0000,N,04433.0000,E,10.0,90.0,010524\r\n";
    // Digits after the dot are decimal places, so ".5" is 500 ms and not 5. The sign in ".-5" is
    // no digit, and that line is dropped like the one without a dot, which leaves two fixes.
    const Recording recording =
        Read("$GPRMC,100003.3333333333333333333333333333" + fix + "$GPRMC,100004.5" + fix +
             "$GPRMC,1000053333333333333333333333" + fix + "$GPRMC,100006.-5" + fix);
    const auto& fixes = recording.All();
    ASSERT_EQ(fixes.size(), 2u);
    EXPECT_EQ(fixes[0].Time, QDateTime(Today, QTime(10, 0, 3, 333), Qt::UTC));
    EXPECT_EQ(fixes[1].Time, QDateTime(Today, QTime(10, 0, 4, 500), Qt::UTC));
}
