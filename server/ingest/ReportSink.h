#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What a device reported, as read from one of the ingest ports, before the store
// knows the device: the ingest readers produce it, the store takes it.
struct Report {
    enum class SpeedUnit { Knots, MetresPerSecond };

    std::string Token;            // the device's ingest token, never its number
    int64_t FixTimeMs = 0;        // UTC, milliseconds since 1970
    double Latitude = 0;          // signed degrees, south negative
    double Longitude = 0;         // signed degrees, west negative
    std::optional<double> Speed;  // as sent, in SpeedAsSent; none when unknown
    SpeedUnit SpeedAsSent = SpeedUnit::Knots;
    std::optional<double> Course;    // degrees clockwise from north
    std::optional<double> Altitude;  // metres
    std::optional<double> Accuracy;  // metres
    std::optional<double> Battery;   // 0..1
    bool Valid = true;
    std::map<std::string, std::string> Attributes;  // other fields, kept as sent
};

// Where the ingest ports hand their reports. A batch is stored whole or not at all;
// `done` runs once, on any thread, only after the store has committed the batch (or
// has refused it), so an acknowledgement never precedes durability.
class ReportSink {
public:
    enum class Outcome {
        Stored,         // committed (a repeated report counts as stored)
        UnknownDevice,  // a token the store does not know: nothing stored
        Invalid,        // out of range or unreadable: nothing stored; Reason says why
        Busy,           // the queue is full: try again after RetryAfterSeconds
        Unavailable,    // the database cannot be reached now
    };
    struct Result {
        Outcome What = Outcome::Stored;
        std::string Reason;
        int RetryAfterSeconds = 0;
    };

    virtual ~ReportSink() = default;
    virtual void Submit(std::vector<Report> reports, std::function<void(Result)> done) = 0;
};
