// The simulator's replay reader on arbitrary text, as a GPX document or an NMEA log:
// what it takes is in time order, on the day given, with positions on the globe and
// finite speeds and courses, or else nothing and a reason.

#include <cmath>

#include "Fuzz.h"
#include "Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QDate today(2026, 12, 31);
    QString error;
    const Recording recording =
        Recording::Read(fuzz::Bytes(data, size).toByteArray(), today, error);
    FUZZ_CHECK(recording.Empty() != error.isEmpty());
    const auto& fixes = recording.All();
    for (size_t i = 0; i < fixes.size(); ++i) {
        const Fleet::Fix& fix = fixes[i];
        FUZZ_CHECK(fix.Time.isValid() && fix.Time.timeSpec() == Qt::UTC);
        FUZZ_CHECK(i == 0 || fixes[i - 1].Time <= fix.Time);
        FUZZ_CHECK(std::abs(fix.Latitude) <= 90 && std::abs(fix.Longitude) <= 180);
        FUZZ_CHECK(std::isfinite(fix.SpeedMetresPerSecond) && std::isfinite(fix.Course));
    }
    if (!fixes.empty()) {
        FUZZ_CHECK(fixes.front().Time.date() == today);
        FUZZ_CHECK(recording.At(fixes.back().Time.addSecs(1)).Time == fixes.back().Time);
    }
    return 0;
}
