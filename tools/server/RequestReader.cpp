#include "RequestReader.h"

#include <cstring>

namespace {
constexpr qsizetype HeaderSize = sizeof(TPacketHeader);
}  // namespace

// The counters of "L" and "N" carry no meaning.
qsizetype RequestDataSize(uint8_t command) {
    switch (command) {
        case cmdLogon:
            return 34;
        case cmdPosition:
            return 17;
        case cmdTrace:
            return 25;
        case cmdDirectory:
        case cmdNextPart:
            return 0;
        default:
            return -1;
    }
}

bool TakeRequests(QByteArray& input, uint16_t tickDifference, QList<SimRequest>& requests) {
    qsizetype at = 0;
    bool good = true;
    while (input.size() - at >= HeaderSize) {
        SimRequest request;
        std::memcpy(&request.Header, input.constData() + at, sizeof(request.Header));
        const qsizetype dataSize = RequestDataSize(request.Header.Command);
        if (request.Header.Magic != PacketMagic || dataSize < 0 ||
            uint16_t(request.Header.Tick - request.Header.TickCheck) != tickDifference) {
            good = false;
            break;
        }
        if (input.size() - at < HeaderSize + dataSize) {
            break;
        }
        request.Data = input.mid(at + HeaderSize, dataSize);
        at += HeaderSize + dataSize;
        requests.append(std::move(request));
    }
    input.remove(0, at);
    return good;
}
