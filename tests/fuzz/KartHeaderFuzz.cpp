// The map file's header on arbitrary bytes, as the program and the simulator read it:
// a reference only when it is usable, one that reads back the same when written, and
// a fleet on it whose positions are on the globe.

#include <cmath>

#include "Fleet.h"
#include "Fuzz.h"
#include "map/KartFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TKartFileInfo info = ReadKartFileInfo(fuzz::Bytes(data, size));
    FUZZ_CHECK(ReadKartFileInfo(KartFileInfoBytes(info)) == info);
    if (!info.Reference) {
        FUZZ_CHECK(!info.Utf8Labels);
        return 0;
    }
    const TGeoReference& reference = *info.Reference;
    FUZZ_CHECK(std::isfinite(reference.Lat0) && std::isfinite(reference.Lon0));
    FUZZ_CHECK(reference.LatPerUnit > 0 && std::isfinite(reference.LatPerUnit));
    FUZZ_CHECK(reference.LonPerUnit > 0 && std::isfinite(reference.LonPerUnit));
    const Fleet fleet(2, 1, {}, reference);
    const QDateTime now(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);
    for (int vehicle = 0; vehicle < fleet.Count(); ++vehicle) {
        const Fleet::Fix fix = fleet.At(vehicle, now);
        FUZZ_CHECK(std::abs(fix.Latitude) <= 90 && std::abs(fix.Longitude) <= 180);
        FUZZ_CHECK(fleet.Position(vehicle, now).contains("$GPRMC,"));
    }
    return 0;
}
