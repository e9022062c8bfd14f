#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/Store.h"

// A device's closed hours are kept a second time, packed: one row of the track_hours
// table holds the fixes of one device in one hour as a track returns them, so that a
// day's track reads 24 rows instead of 86 400. The positions table stays what is
// true: an hour's packed row is written from its rows in one transaction and deleted
// in the transaction that changes them, so a track never differs from the rows.
namespace TrackHours {

constexpr int64_t HourMs = 3'600'000;

// The hour a time lies in, counted from the epoch, rounding down before it too.
constexpr int64_t HourOf(int64_t ms) { return ms / HourMs - (ms % HourMs < 0 ? 1 : 0); }
constexpr int64_t HourStart(int64_t hour) { return hour * HourMs; }
// Below every hour a fix can have.
constexpr int64_t NoHour = HourOf(INT64_MIN) + 1;

// The fixes in time order as bytes of a fixed order (little-endian), whatever the
// machine: the file may move to another.
std::string Pack(const std::vector<Position>& fixes);
// Appends the packed fixes from `fromMs` (inclusive) to `toMs` (exclusive) to `out`.
// Throws std::runtime_error when the bytes are not what Pack makes.
void Unpack(std::string_view packed, int64_t fromMs, int64_t toMs, std::vector<Position>& out);

}  // namespace TrackHours
