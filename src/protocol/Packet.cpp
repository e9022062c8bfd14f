/*
 * Builds packets, finds them in a byte stream and takes requests apart. A packet is the header's
 * raw bytes followed by its data; the tick fields hold a shared difference that both ends must
 * know, and a mark can be hidden in the same subtraction. TakeRequest checks the header and fixes
 * the data size by command, and LogonOf, AvtoIdOf and TraceSinceOf rely on that size, since they
 * check no length themselves.
 */
#include "protocol/Packet.h"

#include <algorithm>
#include <cstring>

#include "platform/ShortString.h"
#include "platform/Tick.h"

namespace {

constexpr TDateTime FirstDay = 0, LastDay = 2958465;

QByteArray Bytes(const void* data, size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// The magic number as its bytes lie in memory, the form PacketStart searches for.
const QByteArray Magic = Bytes(&PacketMagic, sizeof(PacketMagic));

int32_t DataLengthAt(QByteArrayView bytes, qsizetype at) {
    int32_t length = 0;
    // Copied, because a header found inside a stream may lie at an unaligned address.
    std::memcpy(&length, bytes.data() + at + offsetof(TPacketHeader, DataLength), sizeof(length));
    return length;
}

QByteArray ShortId(QByteArrayView avtoId) {
    // Always 17 bytes: "abc" becomes the length 3, the three letters and thirteen zeros.
    const auto id = ShortString<16>::FromBytes(avtoId);
    return Bytes(&id, sizeof(id));
}

}  // namespace

uint8_t AnswerCommand(int32_t requestKind) {
    switch (requestKind) {
        case rkDirectory:
            return cmdDirectory;
        case rkPosition:
            return cmdPosition;
        case rkTrace:
            return cmdTrace;
        case rkLogonDirectory:
        case rkLogonPosition:
        case rkLogonTrace:
            return cmdLogon;
        default:
            return 0;
    }
}

TPacketHeader StampedHeader(uint8_t command, uint16_t tickDifference, uint64_t tick) {
    TPacketHeader header{};
    header.Magic = PacketMagic;
    // Tick 70000 is kept as 4464; with a difference of 5000 the check wraps to 65000, and
    // TicksAgree gets 5000 back in 16-bit arithmetic.
    header.Tick = uint16_t(tick % 65536);
    header.TickCheck = uint16_t(header.Tick - tickDifference);
    header.Command = command;
    return header;
}

TPacketHeader StampedHeader(uint8_t command, uint16_t tickDifference) {
    return StampedHeader(command, tickDifference, TickCount());
}

bool TicksAgree(const TPacketHeader& header, uint16_t tickDifference) {
    return uint16_t(header.Tick - header.TickCheck) == tickDifference;
}

void SetMark(TPacketHeader& header, uint16_t mark, uint16_t tickDifference) {
    // The mark lowers the check further, so TicksAgree holds only for mark 0. MarkOf subtracts the
    // difference again to recover it.
    header.TickCheck = uint16_t(header.Tick - tickDifference - mark);
}

uint16_t MarkOf(const TPacketHeader& header, uint16_t tickDifference) {
    return uint16_t(header.Tick - header.TickCheck - tickDifference);
}

QByteArray PacketBytes(const TPacketHeader& header, QByteArrayView data) {
    QByteArray bytes = Bytes(&header, sizeof(header));
    bytes.append(data);
    return bytes;
}

TPacketHeader HeaderAt(QByteArrayView bytes) {
    TPacketHeader header{};
    // The caller must supply at least a whole header.
    std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
}

qsizetype PacketStart(QByteArrayView bytes) {
    const QByteArrayView magic(Magic);
    for (qsizetype at = bytes.indexOf(magic); at >= 0; at = bytes.indexOf(magic, at + 1)) {
        // A header still arriving cannot be judged by its length yet, so its start is kept.
        if (bytes.size() - at < PacketHeaderSize) {
            return at;
        }
        const int32_t length = DataLengthAt(bytes, at);
        if (length >= 1 && length <= MaxDataLength) {
            return at;
        }
    }
    // The end may hold the first bytes of a magic number cut by the read. The longest match is
    // tried first, so no possible start is dropped.
    for (qsizetype tail = std::min(magic.size() - 1, bytes.size()); tail > 0; --tail) {
        if (magic.startsWith(bytes.last(tail))) {
            return bytes.size() - tail;
        }
    }
    return bytes.size();
}

QByteArray LogonData(QByteArrayView login, QByteArrayView password) {
    return ShortId(login) + ShortId(password);
}

QByteArray PositionData(QByteArrayView avtoId) { return ShortId(avtoId); }

QByteArray TraceData(QByteArrayView avtoId, TDateTime since) {
    return ShortId(avtoId) + Bytes(&since, sizeof(since));
}

qsizetype RequestDataSize(uint8_t command) {
    switch (command) {
        case cmdLogon:
            // Two 17-byte identifiers; a trace request has one and the 8 bytes of its time.
            return 34;
        case cmdPosition:
            return 17;
        case cmdTrace:
            return 25;
        case cmdDirectory:
        case cmdNextPart:
            return 0;
        default:
            // Tells an unknown command from one that carries no data.
            return -1;
    }
}

TRequestRead TakeRequest(QByteArray& input, uint16_t tickDifference, TRequest& request,
                         bool windowKnown) {
    if (input.size() < PacketHeaderSize) {
        return TRequestRead::Incomplete;
    }
    request.Header = HeaderAt(input);
    const qsizetype dataSize = RequestDataSize(request.Header.Command);
    const bool ticksAgree = TicksAgree(request.Header, tickDifference) ||
                            (windowKnown && MarkOf(request.Header, tickDifference) == WindowTaken);
    // A bad header is refused before its data is waited for. The input loses bytes only when a
    // whole request is taken.
    if (request.Header.Magic != PacketMagic || dataSize < 0 || !ticksAgree) {
        return TRequestRead::Bad;
    }
    if (input.size() < PacketHeaderSize + dataSize) {
        return TRequestRead::Incomplete;
    }
    request.Data = input.mid(PacketHeaderSize, dataSize);
    input.remove(0, PacketHeaderSize + dataSize);
    return TRequestRead::Taken;
}

TLogon LogonOf(QByteArrayView data) {
    ShortString<16> login, password;
    std::memcpy(&login, data.data(), sizeof(login));
    std::memcpy(&password, data.data() + sizeof(login), sizeof(password));
    // Bytes() caps the length at 16, so a larger length byte from the sender cannot read past the
    // field.
    return {login.Bytes(), password.Bytes()};
}

QByteArray AvtoIdOf(QByteArrayView data) {
    ShortString<16> id;
    std::memcpy(&id, data.data(), sizeof(id));
    return id.Bytes();
}

std::optional<TDateTime> TraceSinceOf(QByteArrayView data) {
    TDateTime since = 0;
    std::memcpy(&since, data.data() + sizeof(ShortString<16>), sizeof(since));
    // Negated because comparisons with NaN are false, which a plain out-of-range test would let
    // through.
    if (!(since >= FirstDay && since <= LastDay)) {  // NaN too
        return std::nullopt;
    }
    return since;
}
