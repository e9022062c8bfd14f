// The request reader on arbitrary byte streams cut into arbitrary read
// events (each a 16-bit little-endian length and that many bytes), with the fields of
// each request decoded as the simulator decodes them. The requests taken are the
// stream's bytes from its start, whole, each with the data its command has.

#include <cstring>

#include "Deployment.h"
#include "Fuzz.h"
#include "platform/DateTime.h"
#include "protocol/Packet.h"

namespace {

void Decode(const TRequest& request) {
    switch (request.Header.Command) {
        case cmdLogon: {
            const TLogon logon = LogonOf(request.Data);
            FUZZ_CHECK(logon.Login.size() <= 16 && logon.Password.size() <= 16);
            break;
        }
        case cmdTrace:
            if (const std::optional<TDateTime> since = TraceSinceOf(request.Data)) {
                FUZZ_CHECK(DateTime::ToQDateTime(*since).isValid());
            }
            [[fallthrough]];
        case cmdPosition:
            FUZZ_CHECK(AvtoIdOf(request.Data).size() <= 16);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray stream, input, taken;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        const QByteArrayView chunk = fuzz::Bytes(data + at, length);
        at += length;
        stream += chunk;
        input += chunk;
        TRequest request;
        TRequestRead read;
        while ((read = TakeRequest(input, Deployment::TickDifference, request)) ==
               TRequestRead::Taken) {
            FUZZ_CHECK(request.Header.Magic == PacketMagic);
            FUZZ_CHECK(uint16_t(request.Header.Tick - request.Header.TickCheck) ==
                       Deployment::TickDifference);
            FUZZ_CHECK(request.Data.size() == RequestDataSize(request.Header.Command));
            taken +=
                QByteArray(reinterpret_cast<const char*>(&request.Header), sizeof(request.Header)) +
                request.Data;
            Decode(request);
        }
        FUZZ_CHECK(taken + input == stream);
        if (read == TRequestRead::Bad) {
            break;  // the connection is dropped
        }
    }
    return 0;
}
