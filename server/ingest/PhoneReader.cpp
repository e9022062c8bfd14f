/*
 * Reads a phone's HTTP request into reports, or into a reason why it is refused. ReadPhoneRequest
 * chooses the form by content type: JSON goes to ReadPhoneJson, anything else is read as
 * name=value parameters from the query and, for a form post, the body. Both forms fill a Report,
 * turn negative "unknown" figures into absent ones and end in the same Check. Helpers hand
 * failures back as a reason text, where empty means success, and a request with one bad location
 * yields no reports at all.
 */
#include "PhoneReader.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cctype>
#include <optional>

#include "TextNumbers.h"

namespace {

using ingest::ReadDigits;
using ingest::ReadNumber;

// Times before this or more than a day ahead of the server's clock are refused: a
// phone whose clock is that wrong reports nothing worth storing.
constexpr int64_t EarliestFixMs = 631152000000;  // 1990-01-01
constexpr int64_t MaxAheadMs = 86400000;
constexpr size_t MaxTokenLength = 128;

// A reason for the answer's one line, with the offending text cut short.
std::string Why(std::string_view what, std::string_view text) {
    // At most 40 bytes are quoted, with "..." after them when more followed. Unprintable bytes
    // become "?", so a line break in the input cannot split the answer. The cast is needed because
    // isprint is undefined for negative values.
    std::string line(what);
    line += ": \"";
    for (char c : text.substr(0, 40)) {
        line += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    line += text.size() > 40 ? "...\"" : "\"";
    return line;
}

// Decodes one name or value: "+" is a blank and "%41" is "A". None when an escape is cut short or
// has a character that is not a hex digit. The result is raw bytes, not checked to be UTF-8.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: in "%4" the index would run past the end, so
            // it is refused, while "%41" just fits.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            int value = 0;
            for (int k = 1; k <= 2; ++k) {
                const char h = text[i + k];
                const int digit = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                if (digit < 0) {
                    return std::nullopt;
                }
                value = value * 16 + digit;
            }
            out += char(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Checks common to both forms; the reason when the report cannot be stored.
std::string Check(const Report& r, int64_t nowMs) {
    // The first rule broken gives the reason, and an empty text lets the report through. Absent
    // course and battery pass, and negative ones were already made absent by Known.
    if (r.Token.empty()) {
        return "no device id";
    }
    if (r.Token.size() > MaxTokenLength) {
        return "device id too long";
    }
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!(r.Latitude >= -90 && r.Latitude <= 90)) {
        return "latitude out of range";
    }
    if (!(r.Longitude >= -180 && r.Longitude <= 180)) {
        return "longitude out of range";
    }
    if (r.FixTimeMs < EarliestFixMs || r.FixTimeMs > nowMs + MaxAheadMs) {
        return "time out of range";
    }
    if (r.Course && *r.Course > 360) {
        return "course out of range";
    }
    // The charge is a fraction here, 1 being full, whichever form it came in.
    if (r.Battery && *r.Battery > 1) {
        return "battery out of range";
    }
    return {};
}

// A negative figure is how the apps say "unknown".
std::optional<double> Known(double value) {
    return value < 0 ? std::nullopt : std::optional<double>(value);
}

// Takes just these four spellings, case included; for others the flag is left as it was.
bool ReadFlag(std::string_view text, bool& flag) {
    if (text == "true" || text == "1") {
        flag = true;
    } else if (text == "false" || text == "0") {
        flag = false;
    } else {
        return false;
    }
    return true;
}

// ISO 8601 date and time: YYYY-MM-DD, "T" or a blank, HH:MM[:SS[.fff]], then "Z", an
// offset (+HH:MM, +HHMM, +HH) or nothing for UTC.
bool ReadCalendarTime(std::string_view text, int64_t& ms) {
    // The length is checked before substr, which throws when its start is past the end, so the
    // callers below may ask for places the text does not have.
    auto number = [&](size_t at, size_t width, int64_t& value) {
        return at + width <= text.size() && ReadDigits(text.substr(at, width), value);
    };
    int64_t year, month, day, hour, minute, second = 0;
    // The size test stands before the first index into the text, so the separators at 4, 7, 10 and
    // 13 can be read freely. The shortest text taken is 16 characters, "2024-05-01T12:30".
    if (!number(0, 4, year) || text.size() < 16 || text[4] != '-' || !number(5, 2, month) ||
        text[7] != '-' || !number(8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !number(11, 2, hour) || text[13] != ':' || !number(14, 2, minute)) {
        return false;
    }
    // Just past the minutes. Seconds move it on to 19 and a fraction to the first character that
    // is not a digit; what is left must be the zone.
    size_t at = 16;
    int fraction = 0;
    if (at < text.size() && text[at] == ':') {
        if (!number(at + 1, 2, second)) {
            return false;
        }
        at += 3;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            const size_t end = text.find_first_not_of("0123456789", at + 1);
            const size_t stop = end == std::string_view::npos ? text.size() : end;
            if (!ingest::ReadFractionMs(text.substr(at + 1, stop - at - 1), fraction)) {
                return false;
            }
            at = stop;
        }
    }
    int64_t offsetMinutes = 0;
    const std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z" || zone.empty()) {
    } else if (zone[0] == '+' || zone[0] == '-') {
        int64_t oh, om = 0;
        const std::string_view rest = zone.substr(1);
        const bool read = rest.size() == 2 ? ReadDigits(rest, oh)
                          : rest.size() == 4
                              ? ReadDigits(rest.substr(0, 2), oh) && ReadDigits(rest.substr(2), om)
                          : rest.size() == 5 && rest[2] == ':'
                              ? ReadDigits(rest.substr(0, 2), oh) && ReadDigits(rest.substr(3), om)
                              : false;
        if (!read || oh > 23 || om > 59) {
            return false;
        }
        // Hours and minutes share the sign: "-05:30" is -330 minutes, not -5 hours plus 30
        // minutes.
        offsetMinutes = (zone[0] == '+' ? 1 : -1) * (oh * 60 + om);
    } else {
        return false;
    }
    if (!ingest::UtcMilliseconds(year, int(month), int(day), int(hour), int(minute), int(second),
                                 fraction, ms)) {
        return false;
    }
    // The fields were read as if they were UTC, so the offset is taken away: 12:00+05:30 becomes
    // 06:30 UTC.
    ms -= offsetMinutes * 60000;
    return true;
}

// A name and its value, both already percent-decoded.
struct Parameter {
    std::string Name, Value;
};

// Splits at "&" first and decodes afterwards, so an escaped "%26" or "%3D" stays part of its name
// or value. Empty pairs are skipped, and order and repeated names are kept for the caller to
// settle. One bad escape fails the whole text, with the reason set.
std::optional<std::vector<Parameter>> SplitParameters(std::string_view text, std::string& reason) {
    std::vector<Parameter> parameters;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        // The first "=" divides the pair, so a value may hold more of them. A pair without one is
        // a name with an empty value.
        const size_t eq = pair.find('=');
        const auto name = PercentDecode(pair.substr(0, eq));
        const auto value =
            PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) {
            reason = Why("bad percent escape", pair);
            return std::nullopt;
        }
        parameters.push_back({*name, *value});
    }
    return parameters;
}

// Declared ahead because ReadReportTime, which stands outside the unnamed namespace, calls it
// before its definition.
bool TimeFromNumber(double value, int64_t& ms);

}  // namespace

// A "T", a blank or a "-" marks a calendar time; other text must be a plain number. A number with
// a minus sign therefore goes to the calendar reader and is refused there.
bool ReadReportTime(std::string_view text, int64_t& ms) {
    if (text.find_first_of("T -") != std::string_view::npos) {
        return ReadCalendarTime(text, ms);
    }
    double value;
    return ReadNumber(text, value) && TimeFromNumber(value, ms);
}

namespace {

// Seconds up to the largest 32-bit time, milliseconds above it.
bool TimeFromNumber(double value, int64_t& ms) {
    if (value < 0) {
        return false;
    }
    // 1700000000 is taken as seconds and becomes 1700000000000, while 1700000000000 is already
    // milliseconds and stays. Nothing useful is lost to the rule: 2147483647 read as milliseconds
    // would still be January 1970, which Check refuses. The upper bound keeps the cast within
    // int64_t.
    if (value > 2147483647.0) {
        if (value > 253402300799999.0) {
            return false;
        }
        ms = int64_t(value);
    } else {
        // Adding a half rounds to the nearest millisecond, where the cast alone would cut the
        // fraction off.
        ms = int64_t(value * 1000 + 0.5);
    }
    return true;
}

}  // namespace

// Fills one report from the parameters in their order, then checks it. A known name with an
// unreadable value ends the reading with a reason; an unknown name becomes an attribute. When a
// name such as lat or speed is repeated, the last value stands, but for the device id the first
// that is not empty does.
PhoneReading ReadPhoneParameters(std::string_view text, int64_t nowMs) {
    PhoneReading reading;
    const auto parameters = SplitParameters(text, reading.Reason);
    if (!parameters) {
        return reading;
    }
    Report r;
    r.SpeedAsSent = Report::SpeedUnit::Knots;
    bool haveLat = false, haveLon = false, haveTime = false;
    for (const Parameter& parameter : *parameters) {
        const std::string &name = parameter.Name, &value = parameter.Value;
        double number = 0;
        // Reads the current parameter's value as a number into the field, or sets the reason and
        // returns false, on which the caller returns the reading as it stands.
        auto figure = [&](std::optional<double>& field) {
            if (!ReadNumber(value, number)) {
                reading.Reason = Why("not a number in " + name, value);
                return false;
            }
            field = number;
            return true;
        };
        std::optional<double> got;
        if (name == "id" || name == "deviceid") {
            if (r.Token.empty()) {
                r.Token = value;
            }
        } else if (name == "lat" || name == "lon") {
            if (!figure(got)) {
                return reading;
            }
            (name == "lat" ? r.Latitude : r.Longitude) = *got;
            (name == "lat" ? haveLat : haveLon) = true;
        } else if (name == "location") {
            const size_t comma = value.find(',');
            double lat, lon;
            if (comma == std::string::npos || !ReadNumber(value.substr(0, comma), lat) ||
                !ReadNumber(value.substr(comma + 1), lon)) {
                reading.Reason = Why("location is not lat,lon", value);
                return reading;
            }
            // Counts as both lat and lon, so either form satisfies the test for a position after
            // the loop.
            r.Latitude = lat, r.Longitude = lon, haveLat = haveLon = true;
        } else if (name == "timestamp") {
            if (!ReadReportTime(value, r.FixTimeMs)) {
                reading.Reason = Why("unreadable timestamp", value);
                return reading;
            }
            haveTime = true;
        } else if (name == "speed" || name == "bearing" || name == "heading") {
            if (!figure(got)) {
                return reading;
            }
            (name == "speed" ? r.Speed : r.Course) = Known(*got);
        } else if (name == "altitude") {
            // Goes straight into the report without Known, since a height below zero is a real
            // one.
            if (!figure(r.Altitude)) {
                return reading;
            }
        } else if (name == "accuracy") {
            if (!figure(got)) {
                return reading;
            }
            r.Accuracy = Known(*got);
        } else if (name == "batt") {
            // 85 becomes 0.85, the fraction that Check expects; anything above 100 comes out over
            // 1 and is refused there.
            if (!figure(got)) {
                return reading;
            }
            // The apps send the charge in percent.
            r.Battery = *got < 0 ? std::nullopt : std::optional<double>(*got / 100);
        } else if (name == "valid") {
            if (!ReadFlag(value, r.Valid)) {
                reading.Reason = Why("valid is not true or false", value);
                return reading;
            }
        } else if (!name.empty()) {
            r.Attributes.emplace(name, value);
        }
    }
    if (!haveLat || !haveLon) {
        reading.Reason = "no position (lat and lon, or location)";
        return reading;
    }
    // A report without a timestamp is taken as made now, by the server's clock. An unreadable
    // timestamp does not get this far: it has already ended the reading.
    if (!haveTime) {
        r.FixTimeMs = nowMs;
    }
    reading.Reason = Check(r, nowMs);
    if (reading.Ok()) {
        reading.Reports.push_back(std::move(r));
    }
    return reading;
}

namespace {

// The text of a plain JSON value, used for attributes, device ids and timestamps. Null, arrays and
// objects give an empty text.
std::string JsonText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return value.toBool() ? "true" : "false";
        case QJsonValue::Double: {
            const double d = value.toDouble();
            // A whole number is written without a point or exponent, so a numeric device id
            // 1234567 becomes the token "1234567". Others get 17 significant digits, enough to
            // read back the same double.
            return d == double(int64_t(d)) ? std::to_string(int64_t(d))
                                           : QByteArray::number(d, 'g', 17).toStdString();
        }
        case QJsonValue::String:
            return value.toString().toStdString();
        default:
            return {};
    }
}

// A figure of the JSON body: none when absent or null, a reason when not a number.
bool JsonFigure(const QJsonObject& object, const char* name, std::optional<double>& figure,
                std::string& reason) {
    // Looking up an absent name gives an undefined value, which is told apart here from a value of
    // the wrong type.
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) {
        figure.reset();
        return true;
    }
    if (!value.isDouble()) {
        reason = std::string(name) + " is not a number";
        return false;
    }
    figure = value.toDouble();
    return true;
}

// One location object of the body.
std::string ReadLocation(const QJsonObject& location, const std::string& token, int64_t nowMs,
                         Report& r) {
    r.Token = token;
    // The JSON form gives speed in metres per second, where the parameter form gives knots; the
    // report carries the unit along with the figure.
    r.SpeedAsSent = Report::SpeedUnit::MetresPerSecond;
    const QJsonValue coordsValue = location.value(QLatin1String("coords"));
    if (!coordsValue.isObject()) {
        return "location without coords";
    }
    const QJsonObject coords = coordsValue.toObject();
    std::string reason;
    std::optional<double> lat, lon, speed, heading, accuracy, level;
    // The chain stops at the first figure that is not a number, and that one sets the reason.
    // Absent figures pass here, so latitude and longitude are asked for separately below.
    if (!JsonFigure(coords, "latitude", lat, reason) ||
        !JsonFigure(coords, "longitude", lon, reason) ||
        !JsonFigure(coords, "speed", speed, reason) ||
        !JsonFigure(coords, "heading", heading, reason) ||
        !JsonFigure(coords, "altitude", r.Altitude, reason) ||
        !JsonFigure(coords, "accuracy", accuracy, reason)) {
        return reason;
    }
    if (!lat || !lon) {
        return "coords without latitude and longitude";
    }
    r.Latitude = *lat, r.Longitude = *lon;
    r.Speed = speed ? Known(*speed) : std::nullopt;
    r.Course = heading ? Known(*heading) : std::nullopt;
    r.Accuracy = accuracy ? Known(*accuracy) : std::nullopt;

    // Absent or null means now. A number goes directly to the rule for seconds and milliseconds,
    // while a string may hold either a number or a calendar time.
    const QJsonValue time = location.value(QLatin1String("timestamp"));
    if (time.isUndefined() || time.isNull()) {
        r.FixTimeMs = nowMs;
    } else if (time.isDouble() ? !TimeFromNumber(time.toDouble(), r.FixTimeMs)
                               : !ReadReportTime(JsonText(time), r.FixTimeMs)) {
        return Why("unreadable timestamp", JsonText(time));
    }
    const QJsonValue battery = location.value(QLatin1String("battery"));
    if (battery.isObject()) {
        if (!JsonFigure(battery.toObject(), "level", level, reason)) {
            return reason;
        }
        // The level is already a fraction, so unlike "batt" it is not divided by 100. A negative
        // one means unknown.
        r.Battery = level ? Known(*level) : std::nullopt;
        const QJsonValue charging = battery.toObject().value(QLatin1String("is_charging"));
        if (charging.isBool()) {
            r.Attributes.emplace("charging", JsonText(charging));
        }
    }
    // Other plain fields (is_moving, odometer, event, uuid…) are kept as attributes.
    for (auto it = location.begin(); it != location.end(); ++it) {
        // Objects and arrays are passed over, which keeps coords and a battery object out of the
        // attributes.
        const std::string name = it.key().toStdString();
        if (name != "timestamp" && name != "_" &&
            (it->isBool() || it->isDouble() || it->isString())) {
            r.Attributes.emplace(name, JsonText(*it));
        }
    }
    // The loop above has also stored this field as an attribute. A boolean moves to the report's
    // own flag and its attribute is removed; a "valid" of another plain type stays an attribute
    // and leaves the flag alone.
    const QJsonValue valid = location.value(QLatin1String("valid"));
    if (valid.isBool()) {
        r.Valid = valid.toBool();
        r.Attributes.erase("valid");
    }
    return Check(r, nowMs);
}

// One body object: {"device_id": …, "location": {…} or [{…}, …]}.
std::string ReadBody(const QJsonObject& body, std::string_view fallbackToken, int64_t nowMs,
                     std::vector<Report>& reports) {
    // A string or number here decides the token, even an empty string, which Check then refuses.
    // The fallback serves when the field is absent or of another type.
    const QJsonValue id = body.value(QLatin1String("device_id"));
    const std::string token =
        id.isString() || id.isDouble() ? JsonText(id) : std::string(fallbackToken);
    const QJsonValue location = body.value(QLatin1String("location"));
    // A single location is wrapped in an array, so one loop below handles both shapes.
    QJsonArray locations;
    if (location.isObject()) {
        locations.append(location);
    } else if (location.isArray()) {
        locations = location.toArray();
    } else {
        return "no location";
    }
    // Reports are added as they are read, so after a failure the earlier ones are still in the
    // list; ReadPhoneJson clears them.
    for (const QJsonValue& each : locations) {
        if (!each.isObject()) {
            return "a location that is not an object";
        }
        Report r;
        if (std::string reason = ReadLocation(each.toObject(), token, nowMs, r); !reason.empty()) {
            return reason;
        }
        reports.push_back(std::move(r));
    }
    return {};
}

}  // namespace

// The body may be one object or an array of them, and each may carry several locations. The
// fallback token serves each object that names no device of its own.
PhoneReading ReadPhoneJson(std::string_view body, std::string_view fallbackToken, int64_t nowMs) {
    PhoneReading reading;
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(body.data(), qsizetype(body.size())), &error);
    if (document.isNull()) {
        reading.Reason = "unreadable JSON: " + error.errorString().toStdString();
        return reading;
    }
    QJsonArray bodies;
    if (document.isObject()) {
        bodies.append(document.object());
    } else {
        bodies = document.array();
    }
    for (const QJsonValue& each : bodies) {
        if (!each.isObject()) {
            reading.Reason = "a body that is not an object";
        } else {
            reading.Reason = ReadBody(each.toObject(), fallbackToken, nowMs, reading.Reports);
        }
        if (!reading.Ok()) {
            // All or nothing: with three locations of which the last is bad, the first two are
            // dropped as well, so a refused request never carries reports.
            reading.Reports.clear();
            return reading;
        }
    }
    // Reached without a failure by an empty array, either as the whole body or as a "location".
    if (reading.Reports.empty()) {
        reading.Reason = "no location";
    }
    return reading;
}

// Takes the query from behind the first "?" of the target and looks at the body only for the two
// content types named below. With any other type the query alone must hold the report.
PhoneReading ReadPhoneRequest(std::string_view target, std::string_view contentType,
                              std::string_view body, int64_t nowMs) {
    const size_t mark = target.find('?');
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    // Parameters after ";" are cut off, blanks removed and letters lowered, so "Application/JSON;
    // charset=utf-8" compares equal to "application/json".
    std::string type(contentType.substr(0, contentType.find(';')));
    type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (type == "application/json") {
        // The query may name the device the body leaves out.
        std::string token;
        if (const auto parameters = [&] {
                std::string ignored;
                return SplitParameters(query, ignored);
            }()) {
            // The first id that is not empty wins, as in ReadPhoneParameters. A query with a bad
            // escape does not refuse the request here: it just gives no fallback token.
            for (const auto& [name, value] : *parameters) {
                if ((name == "id" || name == "deviceid") && token.empty()) {
                    token = value;
                }
            }
        }
        return ReadPhoneJson(body, token, nowMs);
    }
    // Query and form body are read as one list, query first: its device id therefore wins over the
    // body's, while a lat in both is taken from the body. With an empty query the joined text
    // starts with "&", which SplitParameters skips as an empty pair.
    std::string parameters(query);
    if (type == "application/x-www-form-urlencoded" && !body.empty()) {
        parameters += '&';
        parameters += body;
    }
    return ReadPhoneParameters(parameters, nowMs);
}
