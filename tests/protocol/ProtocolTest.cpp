// The protocol floor: what the client reads is what the simulator and the server write.

#include <gtest/gtest.h>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "protocol/FleetLines.h"
#include "protocol/Gprmc.h"
#include "protocol/MultiPart.h"
#include "protocol/Packet.h"
#include "protocol/TrackLine.h"
#include "protocol/Zip.h"
#include "support/Printers.h"

namespace {

// The packets below are stamped with this value and checked against it; a request stamped with
// another one reads as Bad.
constexpr uint16_t Difference = 23456;

// UTC keeps the expected times independent of the time zone of the machine that runs the tests.
QDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

}  // namespace

TEST(Gprmc, WrittenSentencesAreReadBackInEveryHemisphere) {
    struct Case {
        QDateTime Time;
        double Latitude, Longitude, Knots, Course;
        QByteArray Sentence;
        int32_t Speed, ReadCourse;
    };
    // Ten knots are 18.52 km/h and read as 19. 34.6 degrees south is 34 degrees and 36 minutes,
    // written as 3436.0000 with the sign moved into the letter S. The two-digit years 99 and 26
    // have to come back as 1999 and 2026.
    const Case cases[] = {
        {Utc(2026, 12, 20, 8, 30, 15), 48 + 45.5 / 60, 44 + 30.25 / 60, 10, 90,
         "$GPRMC,083015.00,A,4845.5000,N,04430.2500,E,10.0,90.0,201226,,,A*50", 19, 90},
        {Utc(1999, 12, 31, 23, 59, 59), -34.6, -58.38, 0, 359.5,
         "$GPRMC,235959.00,A,3436.0000,S,05822.8000,W,0.0,359.5,311299,,,A*5C", 0, 360},
    };
    for (const Case& c : cases) {
        const QByteArray sentence = WriteGprmc(c.Time, c.Latitude, c.Longitude, c.Knots, c.Course);
        EXPECT_EQ(sentence, c.Sentence);
        const std::optional<TGprmcFix> fix = ReadGprmc(sentence, RegionalFormat{});
        ASSERT_TRUE(fix) << sentence.toStdString();
        EXPECT_NEAR(fix->Latitude, c.Latitude, 1e-9);
        EXPECT_NEAR(fix->Longitude, c.Longitude, 1e-9);
        EXPECT_DOUBLE_EQ(fix->FixTime, DateTime::FromQDateTime(c.Time));
        EXPECT_EQ(fix->Speed, c.Speed);
        // 359.5 lies halfway and goes to the even 360, so a course of 360 is a possible result and
        // is not folded to 0.
        EXPECT_EQ(fix->Course, c.ReadCourse) << "halves to even";
        EXPECT_TRUE(fix->HasSpeed);
        EXPECT_FALSE(fix->Void);
    }
    // 0.99999999 of a degree is 59.9999994 minutes, which four decimals would print as 60.0000;
    // the carry has to reach the degrees.
    EXPECT_TRUE(WriteGprmc(Utc(2026, 1, 1, 0, 0, 0), 10.99999999, 0, 0, 0).contains(",1100.0000,N"))
        << "minutes rounded up to 60 make the next degree";
    // The last argument false gives status V and mode N. The position is still written, so a
    // reader has to look at Void before it uses the coordinates.
    const QByteArray voidFix = WriteGprmc(Utc(2026, 12, 20, 8, 30, 15), 48.5, 44.5, 0, 0, false);
    EXPECT_EQ(voidFix, "$GPRMC,083015.00,V,4830.0000,N,04430.0000,E,0.0,0.0,201226,,,N*40");
    const std::optional<TGprmcFix> read = ReadGprmc(voidFix, RegionalFormat{});
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->Void);
}

// Receivers of several satellite systems say GN or GL where GPS alone says GP; some
// write the hemisphere letters in lower case.
TEST(Gprmc, OtherTalkersAndLowerCaseHemispheresReadAsTheSentence) {
    // The second sentence also lacks the leading dollar sign, and three of the four stop before
    // the mode letter; these variations are accepted too.
    const struct {
        const char* Sentence;
        double Latitude, Longitude;
    } cases[] = {
        {"$GNRMC,083015,A,4845.0000,N,04430.0000,E,10.0,90.0,201226,,,A", 48.75, 44.5},
        {"GLRMC,083015,A,4845.0000,s,04430.0000,w,10.0,90.0,201226,,", -48.75, -44.5},
        {"$GPRMC,083015,A,4845.0000,n,04430.0000,e,10.0,90.0,201226,,", 48.75, 44.5},
        {"$GPRMC,083015,A,4845.0000,S,04430.0000,W,10.0,90.0,201226,,", -48.75, -44.5},
    };
    for (const auto& c : cases) {
        const std::optional<TGprmcFix> fix = ReadGprmc(c.Sentence, RegionalFormat{});
        ASSERT_TRUE(fix) << c.Sentence;
        EXPECT_NEAR(fix->Latitude, c.Latitude, 1e-9) << c.Sentence;
        EXPECT_NEAR(fix->Longitude, c.Longitude, 1e-9) << c.Sentence;
        EXPECT_DOUBLE_EQ(fix->FixTime, DateTime::FromQDateTime(Utc(2026, 12, 20, 8, 30, 15)));
    }
    // Refused are another sentence type, a name that merely begins with RMC, and a talker outside
    // the accepted ones.
    for (const char* other : {"$GNGGA,083015,4845.0,N,04435.0,E", "GNRMCX,083015,A", "$GXRMC,1"}) {
        EXPECT_FALSE(ReadGprmc(other, RegionalFormat{})) << other;
    }
}

TEST(Gprmc, AVoidFixAndOtherTextsAreToldApart) {
    // A void sentence may leave position and speed empty; HasSpeed tells a missing speed from a
    // speed of zero. The course still holds a 0 here, which the last check of this test removes.
    const std::optional<TGprmcFix> fix =
        ReadGprmc("$GPRMC,083015,V,,,,,,0,201226,,,N", RegionalFormat{});
    ASSERT_TRUE(fix);
    EXPECT_TRUE(fix->Void);
    EXPECT_FALSE(fix->HasSpeed);
    EXPECT_FALSE(ReadGprmc("$GPGGA,083015,4845.0,N,04435.0,E", RegionalFormat{}));
    EXPECT_FALSE(ReadGprmc("", RegionalFormat{}));
    // Callers meet two kinds of failure: an empty result for text that is not this sentence, and
    // an exception for the right sentence with a field that does not convert.
    EXPECT_THROW(ReadGprmc("$GPRMC,083015,V,,,,,,,201226,,,N", RegionalFormat{}), EConvertError)
        << "a course that is no number";
}

TEST(FleetLines, DirectoryAndPositionLinesRoundTrip) {
    const QByteArray line = WriteDirectoryLine("A100", "ГАЗель", "$GPRMC,1");
    EXPECT_EQ(line, "1%A100%ГАЗель%$GPRMC,1\r\n");
    // The reader expects a line without its end, so CR and LF are cut off first.
    const TDirectoryLine read = ReadDirectoryLine(QByteArrayView(line).chopped(2));
    EXPECT_EQ(read.AvtoId, "A100");
    EXPECT_EQ(read.AvtoName, "ГАЗель");
    EXPECT_EQ(read.Sentence, "$GPRMC,1");
    EXPECT_EQ(ReadDirectoryLine("1%A1").Sentence, "") << "a field the line lacks";
    const QByteArray reply = WritePositionLine("B7", "$GPRMC,2");  // the views point into it
    // Unlike the directory line, the reply is passed with its line end, and the sentence keeps it.
    const TPositionLine position = ReadPositionLine(reply);
    EXPECT_EQ(position.AvtoId, "B7");
    EXPECT_EQ(position.Sentence, "$GPRMC,2\r\n") << "the rest of the reply, as the table reads it";
}

TEST(TrackLine, AWrittenLineIsReadFieldByField) {
    QByteArray text;
    // The time is given in seconds since midnight: 32707 becomes 09:05:07. Coordinates get seven
    // decimals, and the speed 13.6 is rounded to 14.
    TrackLine::Append(text, "20.12.2026", 9 * 3600 + 5 * 60 + 7, "A101", -12.5, 130.25, 13.6);
    EXPECT_EQ(text, "20.12.2026,09:05:07,A,A101,-12.5000000,130.2500000,0,14\r\n");
    const QByteArrayView line = QByteArrayView(text).chopped(2);
    EXPECT_EQ(TrackLine::TimeText(line), "20.12.2026 09:05:07");
    EXPECT_EQ(TrackLine::Field(line, TrackLine::LatitudeField), "-12.5000000");
    EXPECT_EQ(TrackLine::MetresPerSecond(TrackLine::Field(line, TrackLine::SpeedField)), 14);
    EXPECT_EQ(TrackLine::KilometresPerHour(1.25L), 4) << "4.5 km/h, halves to even";
    // A decimal comma is no number here, and it is reported through the result instead of an
    // exception.
    EXPECT_FALSE(TrackLine::MetresPerSecond("1,5"));
    // Zero and zero lie within the ranges of latitude and longitude but are still refused.
    EXPECT_FALSE(TrackLine::OnTheGlobe(0, 0)) << "the receiver's no-fix line";
}

TEST(Packet, RequestsTheClientBuildsAreTakenWhole) {
    const TDateTime since = DateTime::FromQDateTime(Utc(2026, 12, 20, 0, 0, 0));
    // Two requests lie back to back with the final byte held back. The first can be taken at once;
    // the second has to stay in the buffer as Incomplete until that byte arrives, and then nothing
    // may be left over.
    QByteArray input =
        PacketBytes(StampedHeader(cmdLogon, Difference, 70000), LogonData("ivan", "pw")) +
        PacketBytes(StampedHeader(cmdTrace, Difference), TraceData("A101", since));
    const char last = input.back();
    input.chop(1);
    TRequest request;
    ASSERT_EQ(TakeRequest(input, Difference, request), TRequestRead::Taken);
    // The header keeps 16 bits of the tick, so 70000 becomes 4464.
    EXPECT_EQ(request.Header.Tick, 70000 % 65536);
    EXPECT_EQ(LogonOf(request.Data).Login, "ivan");
    EXPECT_EQ(LogonOf(request.Data).Password, "pw");
    EXPECT_EQ(TakeRequest(input, Difference, request), TRequestRead::Incomplete);
    input += last;
    ASSERT_EQ(TakeRequest(input, Difference, request), TRequestRead::Taken);
    EXPECT_EQ(AvtoIdOf(request.Data), "A101");
    EXPECT_EQ(TraceSinceOf(request.Data), since);
    EXPECT_TRUE(input.isEmpty());

    QByteArray wrongTicks = PacketBytes(StampedHeader(cmdDirectory, Difference + 1));
    EXPECT_EQ(TakeRequest(wrongTicks, Difference, request), TRequestRead::Bad);
}

TEST(Packet, BytesBeforeAPacketArePassedOver) {
    TPacketHeader header = StampedHeader(cmdDirectory, Difference);
    header.DataLength = 3;
    const QByteArray packet = PacketBytes(header, "abc");
    EXPECT_EQ(PacketStart(QByteArray("junk") + packet), 4);
    // A length one above the maximum disqualifies a header although its magic is right, so the
    // search has to go on to the real packet behind it.
    header.DataLength = MaxDataLength + 1;
    const QByteArray tooLong = PacketBytes(header, "abc");
    EXPECT_EQ(PacketStart(tooLong + packet), tooLong.size()) << "a magic with no packet after it";
    // The result 2 points at the last two bytes, so a caller that drops everything before it keeps
    // the possible beginning of a packet for the next read.
    EXPECT_EQ(PacketStart(QByteArray("xy\xDE\xC0", 4)), 2) << "a tail that may begin one";
}

TEST(MultiPart, ARepliesPartsAreJoinedToTheReply) {
    for (const qsizetype size : {1, 1024, 1025, 5000}) {
        TByteBuffer text(QByteArray(size, 'x') + QByteArray::number(size));
        const QByteArray plain = text.Bytes();
        // The text is compressed before it is split. The parts therefore carry pieces of one
        // zipped stream, and it can be unzipped only after the last of them has been joined.
        ZipStream(text);
        const QList<QByteArray> parts = SplitReply(text.Bytes(), 7);
        TByteBuffer joined;
        TReplyJoiner joiner(joined);
        // Parts are numbered from 1, so the last index equals the count.
        for (int i = 1; i <= parts.size(); ++i) {
            const QByteArray packet = ReplyPart(cmdTrace, parts, i, Difference);
            const TPacketHeader header = HeaderAt(packet);
            EXPECT_TRUE(TicksAgree(header, Difference));
            // The joiner is given the header and the data apart. It answers Next for all but the
            // last part and Complete for that one.
            EXPECT_EQ(joiner.Add(header, QByteArrayView(packet).sliced(PacketHeaderSize)),
                      i < parts.size() ? TPartVerdict::Next : TPartVerdict::Complete);
        }
        UnzipStream(joined, MaxReplySize);
        EXPECT_EQ(joined.Bytes(), plain);
    }
}

TEST(MultiPart, APartOutOfSequenceEndsTheTransferUntilANewOneBegins) {
    struct Case {
        const char* Name;
        int32_t Count, Index;
        TPartVerdict Verdict;
    };
    // After parts 1 and 2 of 4.
    const Case cases[] = {
        {"repeated", 4, 2, TPartVerdict::Damaged},
        {"skipped", 4, 4, TPartVerdict::Damaged},
        {"another count", 5, 3, TPartVerdict::Damaged},
        {"in sequence", 4, 3, TPartVerdict::Next},
    };
    for (const Case& c : cases) {
        TByteBuffer joined;
        TReplyJoiner joiner(joined);
        TPacketHeader header{};
        header.PartCount = 4;
        header.DataLength = 1;
        // The header's own index serves as the loop counter; the case then sets index and count
        // for the third call.
        for (header.PartIndex = 1; header.PartIndex <= 2; ++header.PartIndex) {
            ASSERT_EQ(joiner.Add(header, "x"), TPartVerdict::Next);
        }
        header.PartCount = c.Count;
        header.PartIndex = c.Index;
        EXPECT_EQ(joiner.Add(header, "x"), c.Verdict) << c.Name;
        // Damage discards what was collected. Even part 3, which would have been the right one, is
        // then ignored, until a part 1 opens a new transfer. With a count of 1 that part is also
        // the last, so the joined bytes are just "y", with nothing left of the old transfer.
        if (c.Verdict == TPartVerdict::Damaged) {
            EXPECT_EQ(joined.Size(), 0) << c.Name;
            header.PartIndex = 3;
            EXPECT_EQ(joiner.Add(header, "x"), TPartVerdict::Ignored) << c.Name;
            header.PartIndex = 1;
            header.PartCount = 1;
            EXPECT_EQ(joiner.Add(header, "y"), TPartVerdict::Complete) << c.Name;
            EXPECT_EQ(joined.Bytes(), "y");
        }
    }
}

TEST(MultiPart, ATransferBeyondTheLimitIsTooLarge) {
    TByteBuffer joined;
    TReplyJoiner joiner(joined);
    joiner.MaxZippedSize = 3;
    TPacketHeader header{};
    header.PartIndex = 1;
    header.PartCount = 4;
    header.DataLength = 1;
    // Against a limit of 3 bytes, a count of 4 is refused at the first part, without waiting for
    // the data to add up; a count of 2 may still fit.
    EXPECT_EQ(joiner.Add(header, "x"), TPartVerdict::TooLarge) << "a count that cannot fit";
    header.PartCount = 2;
    header.DataLength = 2;
    EXPECT_EQ(joiner.Add(header, "ab"), TPartVerdict::Next);
    header.PartIndex = 2;
    // Two bytes are held and two more would make 4, one over the limit.
    EXPECT_EQ(joiner.Add(header, "cd"), TPartVerdict::TooLarge);
    header.PartCount = 0;
    header.PartIndex = 1;
    EXPECT_EQ(joiner.Add(header, ""), TPartVerdict::Damaged) << "a count below 1";
}
