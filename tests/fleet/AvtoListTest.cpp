/*
 * Checks the vehicle table: how directory and position replies become records, names and map
 * coordinates. A directory reply sets the whole list, one record a line, and a position reply
 * updates the records of one identifier; both carry GPRMC sentences, which ParseGPRMC turns into
 * position, time, speed and course. Map units depend on the table's geographic reference, so the
 * expected values are worked out from that same reference. Much of the rest is about what survives
 * bad input: a vehicle's old position stays with its identifier, and a refused directory leaves
 * the table as it was.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <utility>

#include "app/uOptionsForm.h"
#include "fleet/uAvtoList.h"
#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/LocalClock.h"
#include "support/Printers.h"

namespace {

// A sentence with its checksum, as a receiver writes it.
QByteArray Sentence(const QByteArray& body) {
    uint8_t sum = 0;
    // The checksum is the XOR of the characters after the leading '$', which mid(1) skips.
    for (const char c : body.mid(1)) {
        sum ^= uint8_t(c);
    }
    // Two upper-case hexadecimal digits with a leading zero where needed: a sum of 5 gives "*05".
    return body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

// The sentence most tests share: 08:30:15 on 15 March 2008, 48°45' north, 44°35' east, 10 knots,
// course 84.4.
const QByteArray Reference =
    Sentence("$GPRMC,083015.00,A,4845.0000,N,04435.0000,E,10.0,84.4,150308,,,A");

TDateTime At(int y, int mo, int d, int h, int mi, int s) {
    return DateTime::Encode(QDate(y, mo, d), QTime(h, mi, s));
}

class AvtoListTest : public ::testing::Test {
protected:
    // Loads a directory reply: a line for each vehicle, its fields split by '%', with the
    // identifier second, the name third and the sentence, if there is one, fourth.
    void Directory(const QByteArray& text) {
        TByteBuffer reply(text);
        Table.LoadDirectory(reply);
    }
    bool Position(const QByteArray& text) {
        TByteBuffer reply(text);
        reply.SetPosition(reply.Size());  // read from the start whatever the position
        return Table.LoadPosition(reply);
    }
    // A record with a known position, to see what a parse leaves.
    static TAvtoRec Marked() {
        // The values are unlike what the sentences here give, so a field that a parse didn't touch
        // can be told from one it wrote.
        TAvtoRec rec;
        rec.MapX = 111;
        rec.MapY = 222;
        rec.Speed = 33;
        rec.Course = 44;
        rec.FixTime = 5;
        return rec;
    }

    // Map units of degrees in the table's reference.
    double MapX(double longitude) const {
        // For 44°35' in the fixed reference: (44.583333 - 44.510461) / 0.00001361 is about
        // 5354.30.
        return (longitude - Table.Reference().Lon0) / Table.Reference().LonPerUnit;
    }
    double MapY(double latitude) const {
        // For 48°45' in the fixed reference: (48.75 - 48.709831) / 0.000008984 is about 4471.15.
        return (latitude - Table.Reference().Lat0) / Table.Reference().LatPerUnit;
    }

    TAvtoList Table;
};

}  // namespace

TEST_F(AvtoListTest, APositionReplyFillsEveryFieldOfTheRecord) {
    ASSERT_EQ(Reference.size(), 67);
    Directory("1%5%ГАЗель%\r\n1%7%ПАЗ-3205%\r\n");
    // A position reply has just the identifier and the sentence, without the directory's leading
    // field and name.
    ASSERT_TRUE(Position("7%" + Reference + "\r\n"));
    const TAvtoRec rec = Table.GetAvto(1);
    EXPECT_NEAR(rec.MapX, MapX(44.583333333333333), 1e-9);
    EXPECT_NEAR(rec.MapX, 5354.30, 0.01);
    EXPECT_NEAR(rec.MapY, 4471.15, 0.01);
    EXPECT_DOUBLE_EQ(rec.FixTime, At(2008, 3, 15, 8, 30, 15));
    // The record keeps the time as sent; the clock adds its offset, here 8:30 + 4 hours = 12:30.
    EXPECT_DOUBLE_EQ(TLocalClock{4}.ToLocal(rec.FixTime), At(2008, 3, 15, 12, 30, 15));
    // Knots become whole km/h: 10 * 1.852 = 18.52, rounded to 19.
    EXPECT_EQ(rec.Speed, 19);
    EXPECT_EQ(rec.Course, 84);
    // The index of the record that was updated, not the vehicle's identifier 7.
    EXPECT_EQ(Table.LastPolled, 1);
    EXPECT_EQ(Table.GetAvto(0).Speed, 0) << "the other record is untouched";
}

TEST_F(AvtoListTest, ADirectoryLineGivesIdentifierNameSentenceAndEntry) {
    // The name comes as Cp1251 bytes and is decoded by Text(). The first field and those after the
    // sentence have no effect on the record.
    Directory("x%7%" + QByteArray("\xCF\xC0\xC7-3205") + "%" + Reference + "%extra\n");
    ASSERT_EQ(Table.Count, 1);
    const TAvtoRec rec = Table.GetAvto(0);
    EXPECT_EQ(rec.AvtoID.Bytes(), QByteArray("7"));
    EXPECT_EQ(rec.AvtoName.Text(), QStringLiteral("ПАЗ-3205"));
    // The sentence has 67 bytes and the record keeps 64, so the star and the two checksum digits
    // are cut off.
    EXPECT_EQ(rec.LastSentence.Bytes(), Reference.left(64));
    EXPECT_EQ(rec.Course, 84) << "the position comes from the whole sentence";
    EXPECT_EQ(Table.Names, QStringList{QStringLiteral("7 ПАЗ-3205")});
}

TEST_F(AvtoListTest, OnlyRecommendedMinimumSentencesAreAccepted) {
    // The leading '$' may be missing, but the type must be GPRMC and a comma must follow it.
    const struct {
        QByteArray Sentence;
        bool Accepted;
    } cases[] = {{"GPRMC,083015,A,4845.0,N,04435.0,E,1.0,10,150308,,", true},
                 {"$GPGGA,083015,A,4845.0,N,04435.0,E,1.0,10,150308,,", false},
                 {"GPRMC;083015,A,4845.0,N,04435.0,E,1.0,10,150308,,", false},
                 {"", false}};
    for (const auto& c : cases) {
        TAvtoRec rec = Marked();
        EXPECT_EQ(Table.ParseGPRMC(c.Sentence, rec), c.Accepted) << c.Sentence.toStdString();
        // A refused sentence must leave the record as it was, since the caller may go on using the
        // old position.
        if (!c.Accepted) {
            EXPECT_EQ(rec.MapX, 111) << "unchanged";
            EXPECT_EQ(rec.Speed, 33);
        }
    }
}

TEST_F(AvtoListTest, PositionsAreDegreesAndMinutesInTheirHemisphere) {
    // The last two digits before the point are minutes: 4842.5 is 48 + 42.5 / 60 = 48.708333, and
    // 48.5 is 0 degrees 48.5 minutes = 0.808333. S and W, in either case, make the value negative;
    // an empty or two-letter field doesn't. Empty coordinates read as 0, and status V doesn't make
    // the parse fail.
    const struct {
        QByteArray Fields;  // latitude, its letter, longitude, its letter, status
        double Latitude, Longitude;
    } cases[] = {
        {"4842.5,N,04435.0,E,A", 48.708333333333333, 44.583333333333333},
        {"48.5,N,04435.0,E,A", 0.808333333333333, 44.583333333333333},
        {"4842.5,N,04435.0,E,V", 48.708333333333333, 44.583333333333333},
        {"5545.0,N,03736.0,E,A", 55.75, 37.6},                               // Moscow
        {"4307.2,N,13154.0,E,A", 43.12, 131.9},                              // Vladivostok
        {"5130.6,N,00007.5,W,A", 51.51, -0.125},                             // London, just west
        {"4042.6,N,07400.6,W,A", 40.71, -74.01},                             // New York
        {"3352.2,S,15112.6,E,A", -33.87, 151.21},                            // Sydney
        {"3436.0,S,05822.8,W,A", -34.6, -58.38},                             // Buenos Aires
        {"0013.8,S,07831.2,W,A", -0.23, -78.52},                             // Quito, just south
        {"4842.5,s,04435.0,w,A", -48.708333333333333, -44.583333333333333},  // either case
        {"4842.5,,04435.0,,A", 48.708333333333333, 44.583333333333333},      // no letters
        {"4842.5,SW,04435.0,WE,A", 48.708333333333333, 44.583333333333333},
        {",S,,W,V", 0, 0},  // a receiver without a fix
    };
    for (const auto& c : cases) {
        // The table lists the status last to keep the coordinates together; in the sentence it
        // comes right after the time.
        const QList<QByteArray> f = c.Fields.split(',');
        TAvtoRec rec;
        EXPECT_TRUE(Table.ParseGPRMC("$GPRMC,083015," + f[4] + ',' + f[0] + ',' + f[1] + ',' +
                                         f[2] + ',' + f[3] + ",1.0,10,150308,,",
                                     rec));
        EXPECT_NEAR(rec.MapY, MapY(c.Latitude), 1e-6) << c.Fields.toStdString();
        EXPECT_NEAR(rec.MapX, MapX(c.Longitude), 1e-6) << c.Fields.toStdString();
    }
}

TEST_F(AvtoListTest, AMapsOwnReferencePlacesPositionsAndTypedDegrees) {
    // A map of Buenos Aires: one unit about 1 m, (0, 0) at its south-west corner.
    const TGeoReference city{-34.7, -58.55, 1.0 / 111320, 1.0 / 91290};
    Table.SetReference(city);
    EXPECT_EQ(Table.Reference(), city);
    TAvtoRec rec;
    ASSERT_TRUE(Table.ParseGPRMC("$GPRMC,083015,A,3436.0,S,05822.8,W,1.0,10,150308,,", rec));
    // Here a degree of longitude is 91290 units, so 0.17 degrees east of the corner is 15519.3.
    EXPECT_NEAR(rec.MapX, (-58.38 + 58.55) * 91290, 1e-6);
    // 0.1 degrees north of the corner, at 111320 units a degree, is 11132.
    EXPECT_NEAR(rec.MapY, (-34.6 + 34.7) * 111320, 1e-6);
    double x = 0, y = 0;
    // Mind the order: latitude goes in first, but x, which comes from the longitude, is the first
    // result.
    ASSERT_TRUE(Table.TextToMap(QStringLiteral("-34.6"), QStringLiteral("-58.38"), x, y));
    EXPECT_NEAR(x, rec.MapX, 1e-6);
    EXPECT_NEAR(y, rec.MapY, 1e-6);

    Table.SetReference(FixedGeoReference);
    ASSERT_TRUE(Table.ParseGPRMC(Reference, rec));
    EXPECT_NEAR(rec.MapX, 5354.30, 0.01) << "back on the fixed reference";
    EXPECT_NEAR(rec.MapY, 4471.15, 0.01);
}

TEST_F(AvtoListTest, EmptyPositionSpeedAndCourseEndInAConversionFailureAfterTheTimes) {
    TAvtoRec rec = Marked();
    // Fields are stored as they are read, so the throw leaves the record half changed: position,
    // time and speed are new, the course is still the old one. An empty speed reads as 0 and
    // doesn't throw, an empty course does. A caller that must keep the old state has to parse into
    // a copy.
    EXPECT_THROW(Table.ParseGPRMC("$GPRMC,083015,V,,,,,,,150308,,", rec), EConvertError);
    EXPECT_DOUBLE_EQ(rec.MapY, MapY(0));
    EXPECT_DOUBLE_EQ(rec.MapX, MapX(0));
    EXPECT_DOUBLE_EQ(rec.FixTime, At(2008, 3, 15, 8, 30, 15));
    EXPECT_EQ(rec.Speed, 0);
    EXPECT_EQ(rec.Course, 44) << "the course is where it failed";
}

TEST_F(AvtoListTest, SpeedsAndCoursesAreRoundedHalvesToEven) {
    // 0.26 knots is 0.4815 km/h and gives 0, while 0.27 is 0.50004 and gives 1. Course 12.5 goes
    // to 12 and 13.5 to 14, both even; 359.7 becomes 360 and isn't turned into 0. A speed that is
    // no number makes the result false, yet the course after it is still read.
    const struct {
        const char* Speed;
        const char* Course;
        int Kmh;
        int Degrees;
        bool Accepted;
    } cases[] = {{"0", "0", 0, 0, true},      {"0.26", "10", 0, 10, true},
                 {"0.27", "10", 1, 10, true}, {"10.0", "359.7", 19, 360, true},
                 {"", "12.5", 0, 12, false},  {"fast", "13.5", 0, 14, false}};
    for (const auto& c : cases) {
        TAvtoRec rec;
        EXPECT_EQ(Table.ParseGPRMC(QByteArray("$GPRMC,083015,A,4845.0,N,04435.0,E,") + c.Speed +
                                       ',' + c.Course + ",150308,,",
                                   rec),
                  c.Accepted)
            << c.Speed;
        EXPECT_EQ(rec.Speed, c.Kmh) << c.Speed;
        EXPECT_EQ(rec.Course, c.Degrees) << c.Course;
    }
}

TEST_F(AvtoListTest, TimesThatDoNotFormADateTimeAreConversionFailures) {
    // In turn: hour 24, 31 November, month 13, a time of four digits, a date of four digits and a
    // letter in the time.
    for (const char* fields :
         {"243015,A,4845,N,04435,E,1,1,150308", "083015,A,4845,N,04435,E,1,1,311108",
          "083015,A,4845,N,04435,E,1,1,151308", "0830,A,4845,N,04435,E,1,1,150308",
          "083015,A,4845,N,04435,E,1,1,1503", "08a015,A,4845,N,04435,E,1,1,150308"}) {
        TAvtoRec rec;
        EXPECT_THROW(Table.ParseGPRMC(QByteArray("$GPRMC,") + fields, rec), EConvertError)
            << fields;
    }
}

TEST_F(AvtoListTest, APositionUpdatesEveryRecordOfItsIdentifier) {
    // Identifiers may repeat: records 0 and 2 are both vehicle 7.
    Directory("1%7%a%\n1%8%b%\n1%7%c%\n");
    EXPECT_TRUE(Position("7%" + Reference));
    EXPECT_EQ(Table.GetAvto(0).Course, 84);
    EXPECT_EQ(Table.GetAvto(1).Course, 0);
    EXPECT_EQ(Table.GetAvto(2).Course, 84);
    // With several matches this is the index of the last one updated.
    EXPECT_EQ(Table.LastPolled, 2);
    // The result is false alike for an unknown identifier, a refused sentence and an empty reply.
    EXPECT_FALSE(Position("9%" + Reference)) << "no such vehicle";
    EXPECT_FALSE(Position("8%$GPGGA,1,2,3")) << "not accepted";
    EXPECT_FALSE(Position("")) << "an empty reply";
}

// A vehicle's state goes with its identifier: a reordered directory moves it, and a
// line without an accepted sentence keeps its own vehicle's old position, never the
// position of the record's previous occupant.
TEST_F(AvtoListTest, ADirectoryThatReordersVehiclesMovesTheirStateWithThem) {
    const QByteArray b =
        Sentence("$GPRMC,090000.00,A,4846.0000,N,04436.0000,E,20.0,180.0,150308,,,A");
    // The two sentences differ in position, speed and time, so a mix-up of A and B can't go
    // unnoticed.
    Directory("1%A%a%" + Reference + "\n1%B%b%" + b + "\n");
    const TAvtoRec oldA = Table.GetAvto(0), oldB = Table.GetAvto(1);
    // C takes record 0, which was A's, while A moves to 1 and B to 2. B comes without a sentence,
    // so its state can come from its old record alone.
    Directory("1%C%c%\n1%A%a%" + Reference + "\n1%B%b%\n");
    ASSERT_EQ(Table.Count, 3);
    EXPECT_FALSE(Table.GetAvto(0).HasPosition) << "C never reported";
    EXPECT_EQ(Table.GetAvto(0).Speed, 0);
    EXPECT_EQ(Table.GetAvto(0).FixTime, 0);
    EXPECT_EQ(Table.GetAvto(1).MapX, oldA.MapX);
    EXPECT_TRUE(Table.GetAvto(1).HasPosition);
    EXPECT_EQ(Table.GetAvto(2).MapY, oldB.MapY) << "B keeps its own old position";
    EXPECT_EQ(Table.GetAvto(2).Speed, oldB.Speed);
    EXPECT_EQ(Table.GetAvto(2).FixTime, oldB.FixTime);
    EXPECT_TRUE(Table.GetAvto(2).HasPosition);
}

// A void, unreadable or speedless sentence costs that vehicle's new position only:
// every line is read, Count and Names agree, and nothing is raised.
TEST_F(AvtoListTest, AVoidOrUnreadableSentenceCostsOnlyThatVehiclesPosition) {
    // Vehicle 3 gets a position first, in record 0; in the next directory it stands in record 2.
    Directory("1%3%c%" + Reference + "\n");
    const TAvtoRec oldC = Table.GetAvto(0);
    // ParseGPRMC throws on an empty course and returns true for status V, as other tests here
    // show. LoadDirectory has to deal with both itself: one bad line mustn't stop the lines after
    // it, and a void fix mustn't count as a position.
    ASSERT_NO_THROW(
        Directory("1%1%a%$GPRMC,083015,V,,,,,,,201226,,,N\n"
                  "1%2%b%" +
                  Reference +
                  "\n"
                  "1%3%c%$GPRMC,083015,A,4845,N,04435,E,1,,150308\n"
                  "1%4%d%$GPRMC,083015,A,4845,N,04435,E,,10,150308\n"
                  "1%5%e%$GPRMC,083015,V,4845,N,04435,E,1.0,10,150308\n"));
    EXPECT_EQ(Table.Count, 5);
    EXPECT_EQ(Table.Names.size(), 5);
    EXPECT_FALSE(Table.GetAvto(0).HasPosition) << "a void fix first";
    EXPECT_TRUE(Table.GetAvto(1).HasPosition);
    EXPECT_EQ(Table.GetAvto(2).MapX, oldC.MapX) << "no course: the old position stays";
    EXPECT_TRUE(Table.GetAvto(2).HasPosition);
    EXPECT_FALSE(Table.GetAvto(3).HasPosition) << "no speed";
    EXPECT_FALSE(Table.GetAvto(4).HasPosition) << "void, whatever its fields say";
}

TEST_F(AvtoListTest, AVoidPositionLeavesTheVehicleWhereItWas) {
    Directory("1%7%a%" + Reference + "\n1%8%b%\n");
    const TAvtoRec before = Table.GetAvto(0);
    // A void poll returns false just as an unknown identifier does; PolledVoid tells that the
    // vehicle was found but has no fix.
    EXPECT_FALSE(Position("7%$GPRMC,083015,V,,,,,,,201226,,,N"));
    EXPECT_TRUE(Table.PolledVoid);
    EXPECT_EQ(Table.GetAvto(0).MapX, before.MapX);
    EXPECT_EQ(Table.GetAvto(0).FixTime, before.FixTime);
    EXPECT_FALSE(Position("8%$GPRMC,083015,V,,,,,,,201226,,,N"));
    EXPECT_FALSE(Table.GetAvto(1).HasPosition);
    // A good sentence clears the void mark of the poll before and gives vehicle 8 its first
    // position.
    EXPECT_TRUE(Position("8%" + Reference));
    EXPECT_FALSE(Table.PolledVoid);
    EXPECT_TRUE(Table.GetAvto(1).HasPosition);
}

TEST_F(AvtoListTest, EmptyLinesAndEmptySentencesKeepTheirPlace) {
    Directory("1%1%a%" + Reference + "\n1%2%b%" + Reference + "\n");
    // The blank line takes record 1, which was vehicle 2's, and vehicle 2 moves on to record 2
    // with a new speed.
    Directory("1%1%a%\n\n1%2%b%" +
              Sentence("$GPRMC,083015.00,A,4845.0000,N,04435.0000,E,20.0,84.4,150308,,,A") + "\n");
    ASSERT_EQ(Table.Count, 3);
    // An entry is identifier, blank, name, so an empty line shows as a single blank. It isn't
    // dropped, as Names and the records share their indexes.
    EXPECT_EQ(Table.Names,
              (QStringList{QStringLiteral("1 a"), QStringLiteral(" "), QStringLiteral("2 b")}));
    EXPECT_EQ(Table.GetAvto(0).Speed, 19) << "an empty sentence keeps the old position";
    EXPECT_EQ(Table.GetAvto(1).AvtoID.Bytes(), QByteArray());
    // 20 knots is 37.04 km/h, rounded to 37.
    EXPECT_EQ(Table.GetAvto(2).Speed, 37);
}

// A directory line the same as the last one still puts its record back as it says,
// whatever else changed the record in between: a poll or a write.
TEST_F(AvtoListTest, ARepeatedDirectoryPutsBackWhatPollsAndWritesChanged) {
    const QByteArray directory = "1%A%a%" + Reference + "\n1%B%b%" + Reference + "\n";
    Directory(directory);
    const TAvtoRec a = Table.GetAvto(0), b = Table.GetAvto(1);
    // Moves A by a poll, so its record no longer matches the directory line it came from.
    ASSERT_TRUE(Position("A%" + Sentence("$GPRMC,090000,A,4846.0,N,04436.0,E,5.0,10,150308,,")));
    // Name and position change while identifier and sentence stay the same, so comparing those two
    // alone wouldn't reveal that the record was written to.
    TAvtoRec written = b;
    written.AvtoName = ShortString<32>::FromBytes("c");
    written.MapX = 1;
    Table.SetAvto(1, written);
    Directory(directory);
    EXPECT_EQ(Table.GetAvto(0).MapX, a.MapX) << "the poll's position gives way";
    EXPECT_EQ(Table.GetAvto(0).FixTime, a.FixTime);
    EXPECT_EQ(Table.GetAvto(1).MapX, b.MapX) << "so does what was written";
    EXPECT_EQ(Table.GetAvto(1).AvtoName.Bytes(), "b");
    EXPECT_EQ(Table.Names, (QStringList{QStringLiteral("A a"), QStringLiteral("B b")}));
}

// A copy of the table (as a redraw takes) reads the next directory as the table does.
TEST_F(AvtoListTest, ACopyOfTheTableReadsTheNextDirectoryAsTheTableDoes) {
    const QByteArray b = Sentence("$GPRMC,090000,A,4846.0,N,04436.0,E,5.0,10,150308,,");
    Directory("1%A%a%" + Reference + "\n1%B%b%" + b + "\n");
    // The second load reorders the vehicles and adds C, so the copy is taken from a table that has
    // already moved records about.
    Directory("1%B%b%" + b + "\n1%A%a%" + Reference + "\n1%C%c%\n");
    TAvtoList copy = Table;
    // Each line asks for something else: C gets its first sentence, A comes without one and B has
    // a new name.
    const QByteArray next = "1%C%c%" + b + "\n1%A%a%\n1%B%x%" + b + "\n";
    Directory(next);
    // The copy needs a buffer of its own, as Directory() makes and reads another one.
    TByteBuffer reply(next);
    copy.LoadDirectory(reply);
    ASSERT_EQ(copy.Count, 3);
    EXPECT_EQ(copy.Names, Table.Names);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.GetAvto(i).AvtoID.Bytes(), Table.GetAvto(i).AvtoID.Bytes()) << i;
        EXPECT_EQ(copy.GetAvto(i).MapX, Table.GetAvto(i).MapX) << i;
        EXPECT_EQ(copy.GetAvto(i).FixTime, Table.GetAvto(i).FixTime) << i;
        EXPECT_EQ(copy.GetAvto(i).HasPosition, Table.GetAvto(i).HasPosition) << i;
    }
    EXPECT_TRUE(copy.GetAvto(1).HasPosition) << "A keeps its old position";
}

// The record keeps only the sentence's first 64 bytes: a change past them still counts.
TEST_F(AvtoListTest, ASentenceChangedPastWhatTheRecordKeepsIsReadAgain) {
    const auto line = [](const QByteArray& date) {
        return "1%A%a%" +
               Sentence("$GPRMC,083015.000000000000,A,4845.0000,N,04435.0000,E,10.0,84.4," + date +
                        ",,,A") +
               "\n";
    };
    // The 6 is the length of "1%A%a%", the part of the line before the sentence.
    ASSERT_GE(line("150308").indexOf("150308") - 6, 64) << "the date lies past them";
    Directory(line("150308"));
    EXPECT_EQ(Table.GetAvto(0).FixTime, At(2008, 3, 15, 8, 30, 15));
    // Date and checksum are all that differ, and both lie beyond the 64 bytes. Comparing the
    // sentence kept in the record would take the line for unchanged and leave the 15th.
    Directory(line("160308"));
    EXPECT_EQ(Table.GetAvto(0).FixTime, At(2008, 3, 16, 8, 30, 15));
}

TEST_F(AvtoListTest, AnEntryShownBeforeChangesWithItsIdentifierOrName) {
    // Names arrive in Cp1251, one byte a letter, so the replies are encoded from the readable
    // text.
    const auto cp1251 = [](const char* utf8) { return Cp1251::Encode(QString::fromUtf8(utf8)); };
    Directory(cp1251("1%1%ГАЗель%\n1%2%Нива%\n1%3%ab%\n1%4%a%\n"));
    // Same name, another name of the same length, an identifier and name split
    // elsewhere ("3 ab" against "3a b"), a longer name, and one line more.
    Directory(cp1251("1%1%ГАЗель%\n1%2%Лада%\n1%3a%b%\n1%4%a b%\n1%5%x%\n"));
    EXPECT_EQ(Table.Names, (QStringList{QStringLiteral("1 ГАЗель"), QStringLiteral("2 Лада"),
                                        QStringLiteral("3a b"), QStringLiteral("4 a b"),
                                        QStringLiteral("5 x")}));
    // A shorter directory also has to take the surplus entries off the list.
    Directory(cp1251("1%1%ГАЗель%\n"));
    EXPECT_EQ(Table.Names, QStringList{QStringLiteral("1 ГАЗель")});
}

TEST_F(AvtoListTest, ADirectoryOfMoreThan100VehiclesGrowsTheTable) {
    QByteArray big;
    for (int i = 0; i < 130; ++i) {
        big += "1%" + QByteArray::number(i) + "%v%\n";
    }
    Directory(big);
    EXPECT_EQ(Table.Count, 130);
    EXPECT_EQ(Table.Names.size(), 130);
    EXPECT_EQ(Table.GetAvto(129).AvtoID.Bytes(), QByteArray("129"));
    // A shorter directory lowers Count but doesn't clear the records after it, so code that walks
    // the table must stop at Count.
    Directory("1%x%y%\n");
    EXPECT_EQ(Table.Count, 1);
    EXPECT_EQ(Table.GetAvto(129).AvtoID.Bytes(), QByteArray("129"))
        << "records beyond Count keep their contents";
}

TEST_F(AvtoListTest, TypedDegreesBeyondTheGlobeLackTheirDecimalPoint) {
    // A value beyond 90 for latitude or 180 for longitude is divided by 100: 4870 becomes 48.70,
    // and 90.5 becomes 0.905. The limits themselves still count as degrees. Each value is judged
    // alone, so "100" is 1.0 as a latitude but stays 100 as a longitude.
    const struct {
        const char* Latitude;
        const char* Longitude;
        double Lat, Lon;  // the degrees they mean
    } cases[] = {
        {"4870", "44.6", 48.7, 44.6},       {"48.7", "4460", 48.7, 44.6},
        {"43.12", "131.9", 43.12, 131.9},   {"4312", "13190", 43.12, 131.9},
        {"100", "100", 1.0, 100},           {"90", "180", 90, 180},
        {"90.5", "180.5", 0.905, 1.805},    {"-33.87", "151.21", -33.87, 151.21},
        {"-3387", "-5838", -33.87, -58.38}, {"-90", "-180", -90, -180},
        {"-0.23", "-78.52", -0.23, -78.52}, {"0", "0", 0, 0},
    };
    for (const auto& c : cases) {
        double x = -1, y = -1;
        ASSERT_TRUE(Table.TextToMap(QString::fromLatin1(c.Latitude),
                                    QString::fromLatin1(c.Longitude), x, y))
            << c.Latitude << " " << c.Longitude;
        EXPECT_NEAR(x, MapX(c.Lon), 1e-6) << c.Latitude << " " << c.Longitude;
        EXPECT_NEAR(y, MapY(c.Lat), 1e-6) << c.Latitude << " " << c.Longitude;
    }
    // A decimal comma, an empty text and a word are all refused, and the results keep what they
    // held.
    for (const QString& bad : {QStringLiteral("48,7"), QString(), QStringLiteral("север")}) {
        double bx = 7, by = 8;
        EXPECT_FALSE(Table.TextToMap(bad, QStringLiteral("44.6"), bx, by)) << bad.toStdString();
        EXPECT_EQ(bx, 7);
        EXPECT_EQ(by, 8);
    }
}

TEST_F(AvtoListTest, TheFixedReferenceMapsItsCornersTo0And10000) {
    EXPECT_EQ(Table.Reference(), FixedGeoReference);
    // GeoToMap works in place: latitude and longitude go in, and the map's y and x come back in
    // the same variables.
    double a = 48.79967150277778, b = 44.64656131666667;
    Table.GeoToMap(a, b);
    EXPECT_NEAR(a, 10000, 1e-9);
    EXPECT_NEAR(b, 10000, 1e-9);
    double c = 48.709830922222224, d = 44.510461319444445;
    Table.GeoToMap(c, d);
    EXPECT_NEAR(c, 0, 1e-9);
    EXPECT_NEAR(d, 0, 1e-9);
    // The span between the two corners divided by 10000 units: 0.08984058 degrees of latitude
    // gives 0.000008984 a unit.
    EXPECT_DOUBLE_EQ(Table.Reference().LatPerUnit, 8.984058055555266e-06);
    EXPECT_DOUBLE_EQ(Table.Reference().LonPerUnit, 1.3609999722222455e-05);
}

TEST_F(AvtoListTest, OnlyFiniteDecimalNumbersAreNumbers) {
    // Latitude and longitude that are no number read as 0; so do "nan", "inf" and
    // numbers beyond a double's range, which would otherwise put a NaN on the map.
    for (const char* bad : {"nan", "inf", "-inf", "infinity", "nan(1)", "1e999"}) {
        TAvtoRec rec;
        // Bad coordinates don't fail the parse: they read as 0 degrees, like empty ones.
        EXPECT_TRUE(Table.ParseGPRMC(
            QByteArray("$GPRMC,083015,A,") + bad + ",N," + bad + ",E,1.0,10,150308,,", rec))
            << bad;
        EXPECT_DOUBLE_EQ(rec.MapY, MapY(0)) << bad;
        EXPECT_DOUBLE_EQ(rec.MapX, MapX(0)) << bad;

        EXPECT_FALSE(Table.ParseGPRMC(
            QByteArray("$GPRMC,083015,A,4845.0,N,04435.0,E,") + bad + ",10,150308,,", rec))
            << "speed " << bad;
        // The record held the speed of 1.0 knots from the parse above, so 0 shows that the field
        // was written and not just left alone.
        EXPECT_EQ(rec.Speed, 0) << bad;
        EXPECT_THROW(
            Table.ParseGPRMC(
                QByteArray("$GPRMC,083015,A,4845.0,N,04435.0,E,1.0,") + bad + ",150308,,", rec),
            EConvertError)
            << "course " << bad;

        double x = 7, y = 8;
        // Typed text is held to a stricter rule than a sentence: a bad number in either box is
        // refused and not read as 0.
        EXPECT_FALSE(Table.TextToMap(QString::fromLatin1(bad), QStringLiteral("44.6"), x, y))
            << bad;
        EXPECT_FALSE(Table.TextToMap(QStringLiteral("48.7"), QString::fromLatin1(bad), x, y))
            << bad;
        EXPECT_EQ(std::pair(x, y), std::pair(7.0, 8.0)) << bad;
    }
}

TEST_F(AvtoListTest, ATypedCoordinateMayHaveBlanksAroundIt) {
    double x = -1, y = -1, bx = -1, by = -1;
    ASSERT_TRUE(Table.TextToMap(QStringLiteral("48.7"), QStringLiteral("44.6"), x, y));
    // Blanks and tabs at the ends are dropped; one inside the number, as in the last case, makes
    // it no number.
    ASSERT_TRUE(Table.TextToMap(QStringLiteral(" 48.7\t"), QStringLiteral("44.6  "), bx, by));
    EXPECT_EQ(std::pair(bx, by), std::pair(x, y));
    EXPECT_FALSE(Table.TextToMap(QStringLiteral("48 .7"), QStringLiteral("44.6"), bx, by));
}

TEST_F(AvtoListTest, TheDirectoryIsReadFromTheBuffersPosition) {
    TByteBuffer reply(QByteArray("1%skipped%x%\n1%7%a%\n"));
    // The first line has 13 bytes with its line end, so reading starts exactly at the second.
    // Unlike LoadPosition, LoadDirectory goes by the buffer's position.
    reply.SetPosition(13);
    Table.LoadDirectory(reply);
    EXPECT_EQ(Table.Names, QStringList{QStringLiteral("7 a")});
}

TEST_F(AvtoListTest, ADirectoryOfMoreThan100000LinesIsRefusedAndChangesNothing) {
    Directory("1%7%a%" + Reference + "\n");
    // Each line end makes one empty line, which is one more than the limit. The limit has to be
    // checked before the table is touched, as the old vehicle must still be there after the throw.
    TByteBuffer damaged(QByteArray(100001, '\n'));
    EXPECT_THROW(Table.LoadDirectory(damaged), std::runtime_error);
    EXPECT_EQ(Table.Count, 1);
    EXPECT_EQ(Table.Names, QStringList{QStringLiteral("7 a")});
    EXPECT_EQ(Table.GetAvto(0).Course, 84);

    // Exactly at the limit. The last line end doesn't start another line, or this would be one too
    // many.
    Directory(QByteArray(100000, '\n'));
    EXPECT_EQ(Table.Count, 100000) << "the largest directory taken";
}
