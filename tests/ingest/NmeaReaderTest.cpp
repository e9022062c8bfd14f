/*
 * Checks the two readers of NMEA lines: one takes the device token from the first line of a
 * connection, the other turns an RMC sentence into a report or into nothing. Sentence adds a
 * correct checksum, so a refused body is refused for its content. The time of receipt is passed in
 * as a constant, which keeps the results the same on whatever day the tests run.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "NmeaReader.h"

namespace {

// RMC dates carry two-digit years, which are placed in relation to this moment: 08 becomes 2008
// and 99 becomes 1999.
constexpr int64_t Now = 1766300000000;  // 2025-12-21

// The sentence body between "$" and "*" with its checksum.
std::string Sentence(const std::string& body) {
    // The checksum is the XOR of all characters in the body. It never exceeds 255, so two hex
    // digits hold it.
    unsigned sum = 0;
    for (char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

TEST(NmeaReaderTest, ReadsTheFirstLine) {
    EXPECT_EQ(ReadNmeaGreeting("ID abcdefghijklmnopqrstu"), "abcdefghijklmnopqrstu");
    EXPECT_EQ(ReadNmeaGreeting("ID  tok\r"), "tok");
    EXPECT_EQ(ReadNmeaGreeting(Sentence("PGID,tok123")), "tok123");
    std::string wrong = Sentence("PGID,tok123");
    // Puts another valid digit in place of the last one, so the line keeps its form and only the
    // sum is wrong.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::string& line :
         {wrong, std::string("ID "), std::string("id tok"), std::string("ID a b"),
          std::string("$PGID,tok"), Sentence("GPRMC,tok"),
          std::string("{\"class\":\"VERSION\"}")}) {
        EXPECT_EQ(ReadNmeaGreeting(line), std::nullopt) << line;
    }
}

TEST(NmeaReaderTest, ReadsTheRecommendedMinimumSentence) {
    struct Case {
        const char* Name;
        std::string Body;
        double Lat, Lon;
        int64_t TimeMs;
        std::optional<double> Speed, Course;
        bool Valid;
    };
    const int64_t fix = 1205569815000;  // 2008-03-15 08:30:15 UTC
    // Positions are degrees followed by minutes: 4845.0000 is 48 + 45/60 = 48.75, and S or W makes
    // it negative. An empty speed or course is absent, while 0.0 is a real zero. Status V or mode
    // N still gives a report, marked as not valid.
    const Case cases[] = {
        {"north east", "GPRMC,083015.00,A,4845.0000,N,04435.0000,E,10.0,84.4,150308,,,A", 48.75,
         44.583333333333336, fix, 10.0, 84.4, true},
        {"south west, GNRMC",
         "GNRMC,083015,A,3352.1280,S,15112.5580,W,0.0,,150308,,",
         -33.868800000000001,
         -151.20930000000001,
         fix,
         0.0,
         {},
         true},
        {"north west, lower-case letters",
         "GPRMC,083015.5,A,4042.0000,n,07400.3000,w,,,150308,,",
         40.7,
         -74.005,
         fix + 500,
         {},
         {},
         true},
        {"south east, many decimals",
         "GPRMC,083015.123,A,3748.600000123,S,14457.6000000,E,1.5,359.9,150308,,",
         -(37 + 48.600000123 / 60), 144.96, fix + 123, 1.5, 359.9, true},
        {"void status",
         "GPRMC,083015,V,4845.0,N,04435.0,E,,,150308,,",
         48.75,
         44.583333333333336,
         fix,
         {},
         {},
         false},
        {"mode not valid",
         "GPRMC,083015,A,4845.0,N,04435.0,E,,,150308,,,N",
         48.75,
         44.583333333333336,
         fix,
         {},
         {},
         false},
        {"a year the window places last century",
         "GPRMC,000000,A,0000.0,N,00000.0,E,,,010199,,",
         0,
         0,
         915148800000,
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The carriage return stands for what is left when a stream is split at line feeds. It
        // must not disturb the checksum.
        const auto r = ReadNmeaLine(Sentence(c.Body) + "\r", Now);
        ASSERT_TRUE(r.has_value());
        EXPECT_DOUBLE_EQ(r->Latitude, c.Lat);
        EXPECT_DOUBLE_EQ(r->Longitude, c.Lon);
        EXPECT_EQ(r->FixTimeMs, c.TimeMs);
        EXPECT_EQ(r->Speed, c.Speed);
        EXPECT_EQ(r->Course, c.Course);
        EXPECT_EQ(r->Valid, c.Valid);
        EXPECT_EQ(r->SpeedAsSent, Report::SpeedUnit::Knots);
    }
}

TEST(NmeaReaderTest, SkipsOtherLinesAndBrokenSentences) {
    std::string wrongSum = Sentence("GPRMC,083015,A,4845.0,N,04435.0,E,,,150308,,");
    // Flips the lowest bit of the last checksum character, turning 4 into 5 for example, and
    // leaves the body as it was.
    wrongSum[wrongSum.size() - 1] ^= 1;
    // A void sentence without a position gives nothing, unlike the void one with a position above.
    // One unreadable field, such as the speed "fast", drops the whole sentence.
    const std::string lines[] = {
        wrongSum,
        "$GPRMC,083015,A,4845.0,N,04435.0,E,,,150308,,",  // no checksum
        Sentence("GPGGA,083015,4845.0,N,04435.0,E,1,08,0.9,545.4,M,46.9,M,,"),
        R"({"class":"DEVICES","devices":[]})",
        "",
        Sentence("GPRMC,083015,V,,,,,,,150308,,"),                 // no position
        Sentence("GPRMC,083015,A,4860.0,N,04435.0,E,,,150308,,"),  // 60 minutes
        Sentence("GPRMC,083015,A,9100.0,N,04435.0,E,,,150308,,"),
        Sentence("GPRMC,083015,A,4845.0,X,04435.0,E,,,150308,,"),
        Sentence("GPRMC,083015,A,-4845.0,N,04435.0,E,,,150308,,"),
        Sentence("GPRMC,083015,A,4845.0,N,04435.0,E,,,310208,,"),  // 31 February
        Sentence("GPRMC,246015,A,4845.0,N,04435.0,E,,,150308,,"),
        Sentence("GPRMC,083015,A,4845.0,N,04435.0,E,fast,,150308,,"),
        Sentence("GPRMC,083015,A,4845.0,N,04435.0,E"),
        Sentence("gpRMC,083015,A,4845.0,N,04435.0,E,,,150308,,"),
    };
    for (const std::string& line : lines) {
        EXPECT_EQ(ReadNmeaLine(line, Now), std::nullopt) << line;
    }
}

}  // namespace
