// The phone port's reading on arbitrary bytes: the input is parsed as one HTTP request
// with the port's bounds, then read as the port reads it; the input whole is also
// read as parameters and as a JSON body. A reading either gives reports that the
// store can take or one line of reason and nothing.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cmath>

#include "Fuzz.h"
#include "IngestPorts.h"
#include "PhoneReader.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr int64_t Now = 1766300000000;

void Check(const PhoneReading& reading) {
    if (!reading.Ok()) {
        FUZZ_CHECK(reading.Reports.empty());
        FUZZ_CHECK(reading.Reason.find_first_of("\r\n") == std::string::npos);
        return;
    }
    FUZZ_CHECK(!reading.Reports.empty());
    for (const Report& r : reading.Reports) {
        FUZZ_CHECK(!r.Token.empty());
        FUZZ_CHECK(r.Latitude >= -90 && r.Latitude <= 90);
        FUZZ_CHECK(r.Longitude >= -180 && r.Longitude <= 180);
        FUZZ_CHECK(r.FixTimeMs <= Now + 86400000);
        FUZZ_CHECK(!r.Speed || (*r.Speed >= 0 && std::isfinite(*r.Speed)));
        FUZZ_CHECK(!r.Course || (*r.Course >= 0 && *r.Course <= 360));
        FUZZ_CHECK(!r.Battery || (*r.Battery >= 0 && *r.Battery <= 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Check(ReadPhoneParameters(input, Now));
    Check(ReadPhoneJson(input, "fallback", Now));

    http::request_parser<http::string_body> parser;
    parser.header_limit(MaxRequestBytes);
    parser.body_limit(MaxRequestBytes);
    parser.eager(true);
    beast::error_code ec;
    parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    if (!ec && parser.is_done()) {
        const auto& request = parser.get();
        const auto target = request.target();
        const auto type = request[http::field::content_type];
        FUZZ_CHECK(request.body().size() <= MaxRequestBytes);
        Check(ReadPhoneRequest(std::string_view(target.data(), target.size()),
                               std::string_view(type.data(), type.size()), request.body(), Now));
    }
    return 0;
}
