#pragma once

#include <QDateTime>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "store/Store.h"

// A vehicle's day at one fix a second, midnight to midnight UTC, stored straight into a
// server's database: a drive about Volgograd that speeds up, brakes, stands at lights
// and turns, with a receiver's noise on every fix, so that its track lines compress as
// a real day's do. The same day every time.
inline std::vector<Report> DayOfFixes(const std::string& token, QDate day) {
    std::mt19937 random(20260315);
    std::normal_distribution<double> noise(0, 1.5e-5);  // about 1.5 m
    std::uniform_real_distribution<double> unit(0, 1);
    const int64_t start = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    std::vector<Report> fixes;
    fixes.reserve(86400);
    double latitude = 48.70, longitude = 44.50, speed = 0, course = 90;
    int standing = 0;
    for (int second = 0; second < 86400; ++second) {
        if (standing > 0) {
            --standing;
            speed = 0;
        } else {
            speed = std::clamp(speed + (unit(random) - 0.48) * 1.5, 0.0, 22.0);
            course = std::fmod(course + (unit(random) < 0.01 ? 90 : (unit(random) - 0.5) * 4) + 360,
                               360);
            if (unit(random) < 0.002) {
                standing = 20 + int(unit(random) * 60);
            }
        }
        const double radians = course * M_PI / 180;
        latitude += speed * std::cos(radians) / 111'195;
        longitude += speed * std::sin(radians) / (111'195 * std::cos(latitude * M_PI / 180));
        Report fix;
        fix.Token = token;
        fix.FixTimeMs = start + int64_t(second) * 1000;
        fix.Latitude = latitude + noise(random);
        fix.Longitude = longitude + noise(random);
        fix.Speed = speed / (1852.0 / 3600);  // knots
        fix.Course = course;
        fixes.push_back(fix);
    }
    return fixes;
}

// Stores them in the database of `url`, whole; false when the store refused them.
inline bool StoreFixes(const std::string& url, const std::vector<Report>& fixes) {
    const auto store = OpenStore(url);
    std::atomic<bool> stored = true;
    for (size_t at = 0; at < fixes.size(); at += 10000) {
        std::vector<Report> batch(fixes.begin() + long(at),
                                  fixes.begin() + long(std::min(at + 10000, fixes.size())));
        store->Submit(std::move(batch), [&stored](ReportSink::Result result) {
            stored = stored && result.What == ReportSink::Outcome::Stored;
        });
    }
    store->Flush();
    return stored;
}
