/*
 * Cuts whole request packets off the front of a connection's input, the command telling how much
 * data follows, and reads the since-time of a track request.
 */
#include "RequestReader.h"

#include <cstring>

#include "platform/ShortString.h"

namespace {
constexpr qsizetype HeaderSize = sizeof(TPacketHeader);
constexpr TDateTime FirstDay = 0, LastDay = 2958465;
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

RequestRead TakeRequest(QByteArray& input, uint16_t tickDifference, SimRequest& request) {
    if (input.size() < HeaderSize) {
        return RequestRead::Incomplete;
    }
    std::memcpy(&request.Header, input.constData(), sizeof(request.Header));
    const qsizetype dataSize = RequestDataSize(request.Header.Command);
    // A wrong header is refused before its data has come. The cast keeps the difference right when
    // the tick wraps: 2 - 65535 gives 3.
    if (request.Header.Magic != PacketMagic || dataSize < 0 ||
        uint16_t(request.Header.Tick - request.Header.TickCheck) != tickDifference) {
        return RequestRead::Bad;
    }
    if (input.size() < HeaderSize + dataSize) {
        return RequestRead::Incomplete;
    }
    request.Data = input.mid(HeaderSize, dataSize);
    // Only a taken request leaves the input; after Incomplete the caller adds bytes and asks
    // again.
    input.remove(0, HeaderSize + dataSize);
    return RequestRead::Taken;
}

std::optional<TDateTime> TraceSince(const QByteArray& data) {
    TDateTime since = 0;
    // The data must be a whole cmdTrace request: the time follows the identifier and may be
    // unaligned, hence the copy.
    std::memcpy(&since, data.constData() + sizeof(ShortString<16>), sizeof(since));
    if (!(since >= FirstDay && since <= LastDay)) {  // NaN too
        return std::nullopt;
    }
    return since;
}
