/*
 * Turns single lines of an NMEA connection into the device's token or a report, keeping no state.
 * The session gives the first line to the greeting reader and later ones to the report reader,
 * then adds the token to each report itself.
 */
#include "NmeaReader.h"

#include "TextNumbers.h"
#include "protocol/Gprmc.h"

namespace {

QByteArrayView Bytes(std::string_view text) {
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

}  // namespace

std::optional<std::string> ReadNmeaGreeting(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    std::string_view token;
    if (line.substr(0, 3) == "ID ") {
        token = line.substr(3);
        while (!token.empty() && token.front() == ' ') {
            token.remove_prefix(1);
        }
    } else if (const auto body = NmeaSentenceBody(Bytes(line)); body && body->startsWith("PGID,")) {
        // The body begins after the "$", so the five characters dropped are "PGID,".
        token = std::string_view(body->data(), size_t(body->size())).substr(5);
    } else {
        return std::nullopt;
    }
    if (token.empty() || token.size() > 128) {
        return std::nullopt;
    }
    // Blanks, control characters and the sentence's own separators are refused. The cast matters
    // where char is signed: bytes above 0x7f would otherwise be negative and count as controls.
    for (char c : token) {
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '*' || c == 0x7f) {
            return std::nullopt;
        }
    }
    // A copy, since the view points into the caller's line buffer, which the session clears for
    // the next line.
    return std::string(token);
}

std::optional<Report> ReadNmeaLine(std::string_view line, int64_t nowMs) {
    // Two-digit years as the client places them: in the hundred years from fifty ago.
    const auto fix = ReadRmcReport(Bytes(line), int(ingest::UtcYear(nowMs)) - 50);
    if (!fix) {
        return std::nullopt;
    }
    Report r;
    r.Latitude = fix->Latitude;
    r.Longitude = fix->Longitude;
    r.FixTimeMs = fix->FixTimeMs;
    r.Speed = fix->Knots;
    // The figure stays in knots and the report says so; nothing is converted here.
    r.SpeedAsSent = Report::SpeedUnit::Knots;
    r.Course = fix->Course;
    r.Valid = fix->Valid;
    return r;
}
