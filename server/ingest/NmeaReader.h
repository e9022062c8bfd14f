#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ReportSink.h"

// The lines a vehicle computer sends over the NMEA port, read one at a time: pure
// functions, so that every rule is tested without a socket.

// The longest line the port takes; a longer one ends the connection.
inline constexpr size_t MaxNmeaLineLength = 1024;

// The first line, naming the device: "ID <token>" or "$PGID,<token>*hh" (its checksum
// verified). None when the line names no device.
std::optional<std::string> ReadNmeaGreeting(std::string_view line);

// A recommended-minimum sentence ($GPRMC, $GNRMC and the other talkers) with a
// correct checksum, as a report without its token. None for any other line, a wrong
// checksum or a sentence without a position. `nowMs` places the two-digit year.
std::optional<Report> ReadNmeaLine(std::string_view line, int64_t nowMs);
