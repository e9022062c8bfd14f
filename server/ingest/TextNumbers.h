#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

// Numbers and calendar dates from report text, shared by the ingest readers.
namespace ingest {

// The whole text as a finite decimal number with "." (an optional sign, no blanks).
inline bool ReadNumber(std::string_view text, double& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Digits only, at most 18 of them.
inline bool ReadDigits(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// Milliseconds since 1970 of a UTC date and time, false when they form no real one
// (a leap second, 23:59:60, is taken as the next second).
inline bool UtcMilliseconds(int64_t year, int month, int day, int hour, int minute, int second,
                            int ms, int64_t& result) {
    static constexpr int DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysIn[month - 1] + (month == 2 && leap) || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0 || ms < 0 || ms > 999) {
        return false;
    }
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    const int64_t y = year - (month <= 2);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    result = (((days * 24 + hour) * 60 + minute) * 60 + second) * 1000 + ms;
    return true;
}

// The civil year of a time in milliseconds since 1970.
inline int64_t UtcYear(int64_t ms) {
    int64_t days = ms / 86400000 - (ms % 86400000 < 0);
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return yoe + era * 400 + (month <= 2);
}

// A fraction of a second written after the point, as milliseconds (cut, not rounded).
inline bool ReadFractionMs(std::string_view digits, int& ms) {
    if (digits.empty() || digits.size() > 9) {
        return false;
    }
    ms = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return false;
        }
        if (i < 3) {
            ms = ms * 10 + (digits[i] - '0');
        }
    }
    for (size_t i = digits.size(); i < 3; ++i) {
        ms *= 10;
    }
    return true;
}

}  // namespace ingest
