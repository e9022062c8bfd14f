#include "NmeaReader.h"

#include <cmath>
#include <vector>

#include "TextNumbers.h"

namespace {

using ingest::ReadDigits;
using ingest::ReadNumber;

int HexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// What lies between "$" and "*hh" when the checksum (XOR of those bytes) is right.
std::optional<std::string_view> CheckedBody(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    if (line.size() < 4 || line.front() != '$' || line[line.size() - 3] != '*') {
        return std::nullopt;
    }
    const int high = HexDigit(line[line.size() - 2]), low = HexDigit(line.back());
    const std::string_view body = line.substr(1, line.size() - 4);
    unsigned char sum = 0;
    for (char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    if (high < 0 || low < 0 || sum != high * 16 + low) {
        return std::nullopt;
    }
    return body;
}

std::vector<std::string_view> Fields(std::string_view body) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t comma = body.find(',', start);
        fields.push_back(body.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// ddmm.mmmm (or dddmm.mmmm) with its hemisphere letter as signed degrees.
bool ReadAngle(std::string_view text, std::string_view hemisphere, double limit, char positive,
               char negative, double& degrees) {
    double value;
    if (text.empty() || text.front() == '-' || text.front() == '+' || !ReadNumber(text, value) ||
        hemisphere.size() != 1) {
        return false;
    }
    const double whole = std::floor(value / 100);
    const double minutes = value - whole * 100;
    degrees = whole + minutes / 60;
    if (minutes >= 60 || degrees > limit) {
        return false;
    }
    const char h = char(hemisphere.front() & ~0x20);  // lower-case letters too
    if (h == negative) {
        degrees = -degrees;
    } else if (h != positive) {
        return false;
    }
    return true;
}

// hhmmss[.sss] and ddmmyy; the two-digit year falls in the hundred years that begin
// fifty years before now, as the client places it.
bool ReadFixTime(std::string_view time, std::string_view date, int64_t nowMs, int64_t& ms) {
    int64_t hh, mi, ss, dd, mo, yy;
    int fraction = 0;
    if (time.size() < 6 || date.size() != 6 || !ReadDigits(time.substr(0, 2), hh) ||
        !ReadDigits(time.substr(2, 2), mi) || !ReadDigits(time.substr(4, 2), ss) ||
        !ReadDigits(date.substr(0, 2), dd) || !ReadDigits(date.substr(2, 2), mo) ||
        !ReadDigits(date.substr(4, 2), yy)) {
        return false;
    }
    if (time.size() > 6 && (time[6] != '.' || !ingest::ReadFractionMs(time.substr(7), fraction))) {
        return false;
    }
    const int64_t from = ingest::UtcYear(nowMs) - 50;
    int64_t year = yy + 100 * (from / 100);
    if (year < from) {
        year += 100;
    }
    return ingest::UtcMilliseconds(year, int(mo), int(dd), int(hh), int(mi), int(ss), fraction, ms);
}

bool IsRmc(std::string_view name) {
    return name.size() == 5 && name.substr(2) == "RMC" && name[0] >= 'A' && name[0] <= 'Z' &&
           name[1] >= 'A' && name[1] <= 'Z';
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
    } else if (const auto body = CheckedBody(line); body && body->substr(0, 5) == "PGID,") {
        token = body->substr(5);
    } else {
        return std::nullopt;
    }
    if (token.empty() || token.size() > 128) {
        return std::nullopt;
    }
    for (char c : token) {
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '*' || c == 0x7f) {
            return std::nullopt;
        }
    }
    return std::string(token);
}

std::optional<Report> ReadNmeaLine(std::string_view line, int64_t nowMs) {
    const auto body = CheckedBody(line);
    if (!body) {
        return std::nullopt;
    }
    const std::vector<std::string_view> f = Fields(*body);
    // name, time, status, lat, N/S, lon, E/W, speed, course, date[, variation, E/W, mode…]
    if (f.size() < 10 || !IsRmc(f[0])) {
        return std::nullopt;
    }
    Report r;
    r.SpeedAsSent = Report::SpeedUnit::Knots;
    if (!ReadAngle(f[3], f[4], 90, 'N', 'S', r.Latitude) ||
        !ReadAngle(f[5], f[6], 180, 'E', 'W', r.Longitude) ||
        !ReadFixTime(f[1], f[9], nowMs, r.FixTimeMs)) {
        return std::nullopt;
    }
    double value;
    if (!f[7].empty()) {
        if (!ReadNumber(f[7], value) || value < 0) {
            return std::nullopt;
        }
        r.Speed = value;
    }
    if (!f[8].empty()) {
        if (!ReadNumber(f[8], value) || value < 0 || value > 360) {
            return std::nullopt;
        }
        r.Course = value;
    }
    // Void status, or the mode "not valid" of newer receivers.
    r.Valid = f[2] == "A" && !(f.size() > 12 && f[12] == "N");
    return r;
}
