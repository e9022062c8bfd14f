// The simulator's request reader on arbitrary byte streams cut into arbitrary read
// events (each a 16-bit little-endian length and that many bytes), with the fields of
// each request decoded as the simulator decodes them. The requests taken are the
// stream's bytes from its start, whole, each with the data its command has.

#include <cstring>

#include "Deployment.h"
#include "Fuzz.h"
#include "RequestReader.h"
#include "platform/DateTime.h"
#include "platform/ShortString.h"

namespace {

void Decode(const SimRequest& request) {
    switch (request.Header.Command) {
        case cmdLogon: {
            ShortString<16> login, password;
            std::memcpy(&login, request.Data.constData(), sizeof(login));
            std::memcpy(&password, request.Data.constData() + sizeof(login), sizeof(password));
            FUZZ_CHECK(login.Text().size() <= 16 && password.Text().size() <= 16);
            break;
        }
        case cmdTrace:
            if (const std::optional<TDateTime> since = TraceSince(request.Data)) {
                FUZZ_CHECK(DateTime::ToQDateTime(*since).isValid());
            }
            [[fallthrough]];
        case cmdPosition: {
            ShortString<16> id;
            std::memcpy(&id, request.Data.constData(), sizeof(id));
            FUZZ_CHECK(id.Bytes().size() <= 16);
            break;
        }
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
        SimRequest request;
        RequestRead read;
        while ((read = TakeRequest(input, Deployment::TickDifference, request)) ==
               RequestRead::Taken) {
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
        if (read == RequestRead::Bad) {
            break;  // the connection is dropped
        }
    }
    return 0;
}
