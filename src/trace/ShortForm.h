#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Exact readers of the short forms that nearly every track line has, for the build of a
// day, which reads thousands of lines at a time. Each reads from `p` while the text has
// its form and leaves `p` on the first byte after it; where the text has another form it
// gives false, and the general reader (which may still read it) decides. What each one
// reads, it reads to the same value, bit for bit, as the general reader named beside it.
// The text must be followed by a byte that ends it (a QByteArray's zero will do); bytes
// from `end` on are never read but that one.
namespace ShortForm {

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The run of digits at `s`, at most `most` (up to 16) of them, with its value. Eight
// bytes at a time where they lie before `end`: a digit's byte less '0' is 0 to 9, any
// other byte has its top bit set in that or in it plus 0x76; a borrow or carry moves
// only to later bytes, so the first byte flagged is the first that is no digit.
[[gnu::always_inline]] inline int DigitRun(const char* s, const char* end, int most,
                                           uint64_t& value) {
    uint64_t v = 0;
    int n = 0;
    if (end - s >= 8) {
        uint64_t bytes;
        std::memcpy(&bytes, s, 8);
        if constexpr (std::endian::native == std::endian::little) {
            const uint64_t d = bytes - 0x3030303030303030;
            const uint64_t flags = (bytes | d | (d + 0x7676767676767676)) & 0x8080808080808080;
            n = flags ? std::countr_zero(flags) / 8 : 8;
            if (n < 8 && n <= most) {
                if (n > 0) {
                    // The n digits to the top bytes, zeros before them; then pairs, fours, eight.
                    uint64_t x = d << (8 * (8 - n));
                    x = x * 10 + (x >> 8);
                    x = ((x & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
                         ((x >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
                        32;
                    v = x;
                }
                value = v;
                return n;
            }
            n = 0;
        }
    }
    while (n < most && IsDigit(s[n])) {
        v = v * 10 + uint64_t(s[n++] - '0');
    }
    value = v;
    return n;
}

// "-?d+" with at most 9 digits: what std::from_chars reads as an int (a speed field).
[[gnu::always_inline]] inline bool Whole(const char*& p, const char* end, int& value) {
    const char* s = p;
    const bool negative = *s == '-';
    s += negative;
    uint64_t v = 0;
    const int n = DigitRun(s, end, 9, v);
    if (n == 0 || IsDigit(s[n])) {
        return false;
    }
    value = negative ? -int(v) : int(v);
    p = s + n;
    return true;
}

// "-?d+(.d+)?" with at most 15 digits in all: what TryStrToFloat reads. The digits make an
// integer below 2^53 and the fraction a power of ten up to 10^15, both exact in a double,
// so the one division is correctly rounded, as the general reader's result is.
[[gnu::always_inline]] inline bool Decimal(const char*& p, const char* end, double& value) {
    static constexpr double Pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    static constexpr uint64_t Scale[16] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000};
    const char* s = p;
    const bool negative = *s == '-';
    s += negative;
    uint64_t m = 0;
    const int whole = DigitRun(s, end, 16, m);
    if (whole == 0 || whole > 15) {
        return false;
    }
    s += whole;
    int fraction = 0;
    if (*s == '.' && IsDigit(s[1])) {
        uint64_t f = 0;
        fraction = DigitRun(s + 1, end, 16 - whole, f);
        if (whole + fraction > 15) {
            return false;
        }
        m = m * Scale[fraction] + f;
        s += 1 + fraction;
    }
    if (IsDigit(*s) || *s == '.' || *s == 'e' || *s == 'E') {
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
