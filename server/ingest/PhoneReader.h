#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ReportSink.h"

// The phone apps' reports as read from one HTTP request: the OsmAnd-style parameters
// (query and form) or the JSON body of newer apps. Pure functions of the request's
// text, so that every rule is tested without a socket.

struct PhoneReading {
    std::vector<Report> Reports;  // empty when Reason says why nothing is read
    std::string Reason;           // one line; empty on success
    bool Ok() const { return Reason.empty(); }
};

// `parameters` is the request's query and, for a form, its body, joined by "&";
// `nowMs` stands in for a report without its own time.
PhoneReading ReadPhoneParameters(std::string_view parameters, int64_t nowMs);

// The JSON body: one location object, an array of them under "location", or an array
// of such bodies. `fallbackToken` names the device when the body does not.
PhoneReading ReadPhoneJson(std::string_view body, std::string_view fallbackToken, int64_t nowMs);

// The request as a whole: the target's query, the content type and the body.
PhoneReading ReadPhoneRequest(std::string_view target, std::string_view contentType,
                              std::string_view body, int64_t nowMs);

// A report's time as the apps send it: Unix seconds (an integer below 2 147 483 647),
// milliseconds (above it), ISO 8601 (a text with "T") or "YYYY-MM-DD HH:MM:SS" in UTC.
// False when the text is none of these.
bool ReadReportTime(std::string_view text, int64_t& ms);
