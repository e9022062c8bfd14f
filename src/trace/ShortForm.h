#pragma once

#include <cstdint>

// Exact readers of the short forms that nearly every track line has, for the build of a
// day, which reads thousands of lines at a time. Each reads from `p` while the text has
// its form and leaves `p` on the first byte after it; where the text has another form it
// gives false, and the general reader (which may still read it) decides. What each one
// reads, it reads to the same value, bit for bit, as the general reader named beside it.
// The text must be followed by a byte that ends it (a QByteArray's zero will do).
namespace ShortForm {

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// "-?d+" with at most 9 digits: what std::from_chars reads as an int (a speed field).
inline bool Whole(const char*& p, int& value) {
    const char* s = p;
    const bool negative = *s == '-';
    s += negative;
    const char* const first = s;
    int v = 0;
    while (IsDigit(*s) && s - first < 9) {
        v = v * 10 + (*s++ - '0');
    }
    if (s == first || IsDigit(*s)) {
        return false;
    }
    value = negative ? -v : v;
    p = s;
    return true;
}

// "-?d+(.d+)?" with at most 15 digits in all: what TryStrToFloat reads. The digits make an
// integer below 2^53 and the fraction a power of ten up to 10^15, both exact in a double,
// so the one division is correctly rounded, as the general reader's result is.
inline bool Decimal(const char*& p, double& value) {
    static constexpr double Pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* s = p;
    const bool negative = *s == '-';
    s += negative;
    const char* const first = s;
    uint64_t m = 0;
    while (IsDigit(*s) && s - first < 16) {
        m = m * 10 + uint64_t(*s++ - '0');
    }
    const auto whole = s - first;
    if (whole == 0) {
        return false;
    }
    decltype(s - first) fraction = 0;
    if (*s == '.' && IsDigit(s[1])) {
        const char* const point = ++s;
        while (IsDigit(*s) && whole + (s - point) < 16) {
            m = m * 10 + uint64_t(*s++ - '0');
        }
        fraction = s - point;
    }
    if (whole + fraction > 15 || IsDigit(*s) || *s == '.' || *s == 'e' || *s == 'E') {
        return false;
    }
    const double v = double(m) / Pow10[fraction];
    value = negative ? -v : v;
    p = s;
    return true;
}

// km/h of a whole speed in m/s, as TrackLine::KilometresPerHour gives it: 3.6 × v is
// never within a tenth of a half, so its nearest whole number is (36 |v| + 5) / 10, and
// the result is taken as a signed 32-bit integer as there.
inline int32_t KilometresPerHour(int metresPerSecond) {
    const int64_t v = metresPerSecond;
    const int64_t kmh = (36 * (v < 0 ? -v : v) + 5) / 10;
    return static_cast<int32_t>(static_cast<uint32_t>(v < 0 ? -kmh : kmh));
}

// "hh:mm:ss" with two digits each and `separator` between them, a valid time of day: what
// RegionalFormat::TryReadTimeOfDay reads, in milliseconds. The separator must be no digit.
inline bool TimeOfDay(const char*& p, char separator, int& ms) {
    const char* s = p;
    for (int i = 0; i < 8; ++i) {
        if (i % 3 == 2 ? s[i] != separator : !IsDigit(s[i])) {
            return false;
        }
    }
    const int hour = (s[0] - '0') * 10 + (s[1] - '0');
    const int minute = (s[3] - '0') * 10 + (s[4] - '0');
    const int second = (s[6] - '0') * 10 + (s[7] - '0');
    if (hour > 23 || minute > 59 || second > 59) {
        return false;
    }
    ms = ((hour * 60 + minute) * 60 + second) * 1000;
    p = s + 8;
    return true;
}

}  // namespace ShortForm
