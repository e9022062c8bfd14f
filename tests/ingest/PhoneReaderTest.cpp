/*
 * Checks how a phone's request becomes reports: from URL parameters, from a JSON body, and from
 * query and body together. Every reader is given the time of receipt and returns a PhoneReading,
 * which holds either reports or the reason for refusing them. Most tests run a table of inputs and
 * hand the result to ExpectReport. Token, attributes and speed unit are checked separately, since
 * they depend on the form of the input. The time formats are also tested alone at the end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PhoneReader.h"

namespace {

// Stands in as the fix time when none is sent, and also bounds it from above: the timestamp
// 1766400000 is 100000 seconds later, more than a day, and is refused.
constexpr int64_t Now = 1766300000000;  // 2025-12-21 06:53:20 UTC
constexpr int64_t T0 = 1700000000000;   // 2023-11-14 22:13:20 UTC

// An optional left empty means the report must lack that value, not hold zero, so a case names
// only what it expects. Battery is a fraction from 0 to 1.
struct Expected {
    double Lat, Lon;
    int64_t TimeMs;
    std::optional<double> Speed = {}, Course = {}, Battery = {};
    bool Valid = true;
};

struct Case {
    const char* Name;
    const char* Input;
    Expected Want;
};

void ExpectReport(const Report& r, const Expected& want) {
    EXPECT_DOUBLE_EQ(r.Latitude, want.Lat);
    EXPECT_DOUBLE_EQ(r.Longitude, want.Lon);
    EXPECT_EQ(r.FixTimeMs, want.TimeMs);
    EXPECT_EQ(r.Speed, want.Speed);
    EXPECT_EQ(r.Course, want.Course);
    // Presence is compared first, so a missing battery fails without being dereferenced. The value
    // gets a small tolerance because turning 80 percent into 0.8 may round, while speed and course
    // are compared exactly.
    EXPECT_EQ(r.Battery.has_value(), want.Battery.has_value());
    if (r.Battery && want.Battery) {
        EXPECT_NEAR(*r.Battery, *want.Battery, 1e-12);
    }
    EXPECT_EQ(r.Valid, want.Valid);
}

TEST(PhoneReaderTest, ReadsTheAppsParameters) {
    // A plus sign in a query means a blank, so the offset must be written %2B. 01:13:20.5 at
    // +03:00 is 22:13:20.5 UTC on the day before, which is T0 + 500. The 13-digit timestamp is
    // read as milliseconds, and the limits -90 and 180 are themselves allowed.
    const Case cases[] = {
        {"north east, every field",
         "id=tok&lat=48.75&lon=44.583333&timestamp=1700000000&speed=10.5&bearing=84.4"
         "&altitude=12&accuracy=5&batt=80",
         {48.75, 44.583333, T0, 10.5, 84.4, 0.8}},
        {"south west",
         "id=tok&lat=-33.8688&lon=-151.2093&timestamp=1700000000",
         {-33.8688, -151.2093, T0, {}, {}, {}}},
        {"north west", "id=tok&lat=40.7&lon=-74.0&timestamp=1700000000", {40.7, -74.0, T0}},
        {"south east", "id=tok&lat=-37.81&lon=144.96&timestamp=1700000000", {-37.81, 144.96, T0}},
        {"the aliases and location=lat,lon",
         "deviceid=tok&location=-1.5%2C2.25&heading=270&timestamp=1700000000123",
         {-1.5, 2.25, T0 + 123, {}, 270}},
        {"ISO 8601 with an offset",
         "id=tok&lat=1&lon=2&timestamp=2023-11-15T01:13:20.5%2B03:00",
         {1, 2, T0 + 500}},
        {"date and time with a blank, UTC",
         "id=tok&lat=1&lon=2&timestamp=2023-11-14+22:13:20",
         {1, 2, T0}},
        {"no timestamp: the time of receipt", "id=tok&lat=1&lon=2", {1, 2, Now}},
        {"valid=false, negative speed unknown",
         "id=tok&lat=1&lon=2&timestamp=1700000000&valid=false&speed=-1",
         {1, 2, T0, {}, {}, {}, false}},
        {"the edges of the globe", "id=tok&lat=-90&lon=180&timestamp=1700000000", {-90, 180, T0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const PhoneReading reading = ReadPhoneParameters(c.Input, Now);
        ASSERT_TRUE(reading.Ok()) << reading.Reason;
        ASSERT_EQ(reading.Reports.size(), 1u);
        EXPECT_EQ(reading.Reports[0].Token, "tok");
        // Parameters give the speed in knots, unlike the JSON body, which gives metres per second.
        // The number is kept as sent and the unit is noted beside it.
        EXPECT_EQ(reading.Reports[0].SpeedAsSent, Report::SpeedUnit::Knots);
        ExpectReport(reading.Reports[0], c.Want);
    }
}

TEST(PhoneReaderTest, KeepsOtherParametersAsAttributes) {
    const PhoneReading reading =
        ReadPhoneParameters("id=a%20b&lat=1&lon=2&timestamp=1700000000&charge=true&x=", Now);
    ASSERT_TRUE(reading.Ok()) << reading.Reason;
    EXPECT_EQ(reading.Reports[0].Token, "a b");
    // Comparing the whole map also shows that id, position and timestamp are not repeated in it. A
    // parameter with an empty value is kept.
    EXPECT_EQ(reading.Reports[0].Attributes,
              (std::map<std::string, std::string>{{"charge", "true"}, {"x", ""}}));
}

TEST(PhoneReaderTest, RefusesWhatCannotBeStoredWithAReason) {
    // Bad input is refused and never repaired: a decimal comma, 29 February in a year without one,
    // or a percent escape with one digit. Several cases send no timestamp, which is no error in
    // itself.
    const std::pair<const char*, const char*> cases[] = {
        {"id=tok&lat=90.01&lon=2&timestamp=1700000000", "latitude out of range"},
        {"id=tok&lat=1&lon=-180.5&timestamp=1700000000", "longitude out of range"},
        {"id=tok&lat=north&lon=2", "not a number in lat"},
        {"id=tok&lat=1,5&lon=2", "not a number in lat"},
        {"id=tok&lat=nan&lon=2", "not a number in lat"},
        {"id=tok&lat=1", "no position"},
        {"lat=1&lon=2&timestamp=1700000000", "no device id"},
        {"id=tok&lat=1&lon=2&timestamp=yesterday", "unreadable timestamp"},
        {"id=tok&lat=1&lon=2&timestamp=2023-02-29T00:00:00Z", "unreadable timestamp"},
        {"id=tok&lat=1&lon=2&timestamp=315532800", "time out of range"},   // 1980
        {"id=tok&lat=1&lon=2&timestamp=1766400000", "time out of range"},  // a day ahead
        {"id=tok&lat=1&lon=2&timestamp=1700000000&batt=101", "battery out of range"},
        {"id=tok&lat=1&lon=2&bearing=361", "course out of range"},
        {"id=tok&lat=1&lon=2&valid=maybe", "valid is not true or false"},
        {"id=tok&lat=1&lon=2&location=1", "location is not lat,lon"},
        {"id=tok%2&lat=1&lon=2", "bad percent escape"},
    };
    for (const auto& [input, reason] : cases) {
        SCOPED_TRACE(input);
        const PhoneReading reading = ReadPhoneParameters(input, Now);
        EXPECT_TRUE(reading.Reports.empty());
        // Only part of the text is compared, so a reason may say more than the table does.
        EXPECT_NE(reading.Reason.find(reason), std::string::npos) << reading.Reason;
        // The reason has to stay on one line, as the HTTP port sends it as the body and ends it
        // with its own newline.
        EXPECT_EQ(reading.Reason.find('\n'), std::string::npos);
    }
}

TEST(PhoneReaderTest, ReadsTheJsonBody) {
    const char* one = R"({"location": {"timestamp": "2023-11-14T22:13:20.250Z",
        "coords": {"latitude": -48.75, "longitude": -44.5, "speed": 5.5, "heading": 90,
                   "altitude": 100, "accuracy": 7},
        "is_moving": true, "odometer": 12.5, "battery": {"level": 0.43, "is_charging": false}},
        "device_id": "tok", "_": 1})";
    PhoneReading reading = ReadPhoneJson(one, {}, Now);
    ASSERT_TRUE(reading.Ok()) << reading.Reason;
    ASSERT_EQ(reading.Reports.size(), 1u);
    const Report& r = reading.Reports[0];
    EXPECT_EQ(r.Token, "tok");
    EXPECT_EQ(r.SpeedAsSent, Report::SpeedUnit::MetresPerSecond);
    // The battery level is already a fraction here and is taken as it is, while the batt parameter
    // is a percentage.
    ExpectReport(r, {-48.75, -44.5, T0 + 250, 5.5, 90, 0.43});
    EXPECT_EQ(r.Altitude, 100);
    EXPECT_EQ(r.Accuracy, 7);
    // Attributes are text, so booleans and numbers are written out. The battery's is_charging is
    // stored under the shorter name charging.
    EXPECT_EQ(r.Attributes.at("is_moving"), "true");
    EXPECT_EQ(r.Attributes.at("odometer"), "12.5");
    EXPECT_EQ(r.Attributes.at("charging"), "false");

    // A batch under "location", unknown figures as -1, the device named by the query.
    const char* batch = R"({"location": [
        {"timestamp": 1700000000, "coords": {"latitude": 1, "longitude": 2, "speed": -1,
                                             "heading": -1}, "battery": {"level": -1}},
        {"timestamp": "2023-11-14 22:13:21", "coords": {"latitude": 3, "longitude": 4}}]})";
    // The charset after the semicolon must not keep the body from being read as JSON. Neither
    // location names a device, so the id in the query has to serve for the batch.
    reading = ReadPhoneRequest("/?id=q", "application/json; charset=UTF-8", batch, Now);
    ASSERT_TRUE(reading.Ok()) << reading.Reason;
    ASSERT_EQ(reading.Reports.size(), 2u);
    EXPECT_EQ(reading.Reports[0].Token, "q");
    // The expected values leave speed, course and battery empty, so each -1 must have been dropped
    // and not stored.
    ExpectReport(reading.Reports[0], {1, 2, T0});
    ExpectReport(reading.Reports[1], {3, 4, T0 + 1000});

    // An array of bodies, each with its device.
    reading = ReadPhoneJson(R"([{"device_id": "a", "location": {"coords": {"latitude": 1,
        "longitude": 2}}}, {"device_id": 77, "location": {"coords": {"latitude": 5,
        "longitude": 6}}}])",
                            {}, Now);
    ASSERT_TRUE(reading.Ok()) << reading.Reason;
    ASSERT_EQ(reading.Reports.size(), 2u);
    EXPECT_EQ(reading.Reports[0].Token, "a");
    EXPECT_EQ(reading.Reports[0].FixTimeMs, Now);
    // A numeric device id is accepted and turned into its text.
    EXPECT_EQ(reading.Reports[1].Token, "77");
}

TEST(PhoneReaderTest, RefusesAJsonBodyWholeWhenAnyPartIsWrong) {
    // A latitude in quotes is refused, although the parameters are text throughout. In the batch
    // of two the first location is good and the second has latitude 95, and the loop below still
    // expects no reports at all.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"device_id": "t", "location": )", "unreadable JSON"},
        {R"({"device_id": "t"})", "no location"},
        {R"({"device_id": "t", "location": {"coords": {"latitude": "1", "longitude": 2}}})",
         "latitude is not a number"},
        {R"({"device_id": "t", "location": {"timestamp": 1700000000}})", "without coords"},
        {R"({"location": {"coords": {"latitude": 1, "longitude": 2}}})", "no device id"},
        {R"({"device_id": "t", "location": [{"coords": {"latitude": 1, "longitude": 2}},
            {"coords": {"latitude": 95, "longitude": 2}}]})",
         "latitude out of range"},
        {R"({"device_id": "t", "location": {"timestamp": true, "coords": {"latitude": 1,
            "longitude": 2}}})",
         "unreadable timestamp"},
        {R"([])", "no location"},
        {R"([3])", "not an object"},
    };
    for (const auto& [input, reason] : cases) {
        SCOPED_TRACE(input);
        const PhoneReading reading = ReadPhoneJson(input, {}, Now);
        EXPECT_TRUE(reading.Reports.empty());
        EXPECT_NE(reading.Reason.find(reason), std::string::npos) << reading.Reason;
    }
}

TEST(PhoneReaderTest, ReadsTheQueryAndAFormBodyTogether) {
    // Neither half is enough alone: the query brings the device and the time, the form body the
    // position.
    PhoneReading reading = ReadPhoneRequest(
        "/?id=tok&timestamp=1700000000", "application/x-www-form-urlencoded", "lat=1&lon=2", Now);
    ASSERT_TRUE(reading.Ok()) << reading.Reason;
    ExpectReport(reading.Reports[0], {1, 2, T0});
    // Another body type is not read as parameters.
    reading = ReadPhoneRequest("/?id=tok&lat=1", "text/plain", "lon=2", Now);
    // The plain text body holds the only longitude, so ignoring it leaves the request without a
    // full position.
    EXPECT_FALSE(reading.Ok());
}

TEST(PhoneReaderTest, ReadsTheTimeForms) {
    // The size of a bare number decides its unit: 2147483647 is still seconds and is multiplied by
    // 1000, one more is taken as milliseconds unchanged. An offset is subtracted: 23:43:20 at
    // +0130 is 22:13:20 UTC. Without a zone the time is UTC, and digits beyond milliseconds are
    // dropped.
    const std::pair<const char*, int64_t> cases[] = {
        {"2147483647", 2147483647000},  // the last 32-bit second
        {"2147483648", 2147483648},     // milliseconds from here on
        {"1700000000.25", T0 + 250},
        {"2023-11-14T22:13:20Z", T0},
        {"2023-11-14T22:13:20", T0},
        {"2023-11-14T23:43:20+0130", T0},
        {"2023-11-14T20:13:20-02", T0},
        {"2023-11-14T22:13:20.123456789Z", T0 + 123},
        {"2024-02-29 00:00:00", 1709164800000},
    };
    for (const auto& [text, ms] : cases) {
        SCOPED_TRACE(text);
        int64_t got = 0;
        ASSERT_TRUE(ReadReportTime(text, got));
        EXPECT_EQ(got, ms);
    }
    // Hour 24, month 13 and an offset of 25 hours are out of range. A zone name, a sign and an
    // exponent are refused too, although other number or date readers may take them.
    for (const char* bad : {"", "-5", "2023-13-01T00:00:00Z", "2023-11-14T24:00:00Z",
                            "2023-11-14T22:13:20+25:00", "2023-11-14T22:13:20 UTC", "1e9"}) {
        int64_t got = 0;
        EXPECT_FALSE(ReadReportTime(bad, got)) << bad;
    }
}

}  // namespace
