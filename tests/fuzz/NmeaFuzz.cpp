// The NMEA port's reading on arbitrary bytes: the first line as the device's name,
// every line as a sentence. A name is one word; a sentence read is a position on the
// globe with figures in range.

#include <cmath>

#include "Fuzz.h"
#include "NmeaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr int64_t Now = 1766300000000;
    for (bool first = true; !input.empty(); first = false) {
        const size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (first) {
            if (const auto token = ReadNmeaGreeting(line)) {
                FUZZ_CHECK(!token->empty() && token->find_first_of(" \r\n,*") == std::string::npos);
            }
        }
        if (const auto r = ReadNmeaLine(line, Now)) {
            FUZZ_CHECK(r->Latitude >= -90 && r->Latitude <= 90);
            FUZZ_CHECK(r->Longitude >= -180 && r->Longitude <= 180);
            FUZZ_CHECK(!r->Speed || (*r->Speed >= 0 && std::isfinite(*r->Speed)));
            FUZZ_CHECK(!r->Course || (*r->Course >= 0 && *r->Course <= 360));
            // The year falls in the hundred years about now.
            FUZZ_CHECK(r->FixTimeMs > Now - 51 * 366 * 86400000LL &&
                       r->FixTimeMs < Now + 51 * 366 * 86400000LL);
        }
    }
    return 0;
}
