#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/DateTime.h"

// The packet format both peers speak: a 21-byte header, then DataLength data bytes.
// Numbers are little-endian, as the structure lies in memory.
#pragma pack(push, 1)
struct TPacketHeader {
    uint32_t Magic;
    uint16_t Tick;       // low 16 bits of the tick counter when stamped
    uint16_t TickCheck;  // Tick minus the difference shared with the server
    int32_t PartCount;
    int32_t PartIndex;   // from 1
    int32_t DataLength;  // data bytes after the header
    uint8_t Command;
};
#pragma pack(pop)
static_assert(sizeof(TPacketHeader) == 21);
static_assert(offsetof(TPacketHeader, Tick) == 4);
static_assert(offsetof(TPacketHeader, TickCheck) == 6);
static_assert(offsetof(TPacketHeader, PartCount) == 8);
static_assert(offsetof(TPacketHeader, PartIndex) == 12);
static_assert(offsetof(TPacketHeader, DataLength) == 16);
static_assert(offsetof(TPacketHeader, Command) == 20);

inline constexpr qsizetype PacketHeaderSize = sizeof(TPacketHeader);
inline constexpr uint32_t PacketMagic = 0x0000C0DE;
// The most data bytes a server's packet carries; a header claiming more is no packet.
inline constexpr int32_t MaxDataLength = 1024;

// Command letters. A reply's parts carry the letter of the request they answer;
// "R" asks for the next part of a reply.
inline constexpr uint8_t cmdLogon = 'A';
inline constexpr uint8_t cmdDirectory = 'L';
inline constexpr uint8_t cmdPosition = 'N';
inline constexpr uint8_t cmdTrace = 'T';
inline constexpr uint8_t cmdNextPart = 'R';

// The reply window, korvenetd's own extension. A server that offers it marks its
// accepting logon reply (WindowOffered); a client that takes it marks each request
// that follows (WindowTaken), and the server sends that request's reply a window of
// parts at a time, marking each part it does not wait on (PartNotAwaited): the client
// acknowledges only the unmarked ones. Marks live in the ticks, which a client reads
// nowhere in what it receives; a peer that knows nothing of them stamps plainly (mark
// 0), so with it every byte stays the plain exchange, and a client never marks a
// request to a server that made no offer.
inline constexpr uint16_t WindowOffered = 0x5701;
inline constexpr uint16_t WindowTaken = 0x5702;
inline constexpr uint16_t PartNotAwaited = 0x5703;

// What the next complete reply, or the next accepted logon, completes.
enum TRequestKind : int32_t {
    rkNone = 0,
    rkDirectory = 1,
    rkPosition = 2,
    rkTrace = 3,
    rkLogonDirectory = 4,
    rkLogonPosition = 5,
    rkLogonTrace = 6,
};

// The command letter that marks the reply to a request kind:
//   the logon (rkLogonDirectory, rkLogonPosition, rkLogonTrace)  "A" (cmdLogon)
//   the fleet directory (rkDirectory)                            "L" (cmdDirectory)
//   a vehicle's position (rkPosition)                            "N" (cmdPosition)
//   a vehicle's track (rkTrace)                                  "T" (cmdTrace)
// and 0 for rkNone or any other value.
uint8_t AnswerCommand(int32_t requestKind);

// The data of the logon reply that accepts the account.
inline constexpr char LogonAccepted[] = "LOGON";

// A header with the magic, the command and the two ticks stamped from a tick count:
// Tick is its low 16 bits, TickCheck Tick minus tickDifference. Counts and length are 0.
TPacketHeader StampedHeader(uint8_t command, uint16_t tickDifference, uint64_t tick);
// The same stamped with the system's tick counter now.
TPacketHeader StampedHeader(uint8_t command, uint16_t tickDifference);
// Tick minus TickCheck is the shared difference.
bool TicksAgree(const TPacketHeader& header, uint16_t tickDifference);
// A mark set into a stamped header: TickCheck moved by it, so that Tick minus TickCheck
// is the shared difference plus the mark.
void SetMark(TPacketHeader& header, uint16_t mark, uint16_t tickDifference);
// The mark of a received header: 0 for one stamped plainly.
uint16_t MarkOf(const TPacketHeader& header, uint16_t tickDifference);

// The header's bytes followed by the data, as they go on the wire.
QByteArray PacketBytes(const TPacketHeader& header, QByteArrayView data = {});
// The header at the start of bytes that hold one whole at least.
TPacketHeader HeaderAt(QByteArrayView bytes);

// Where a server's packet may begin in received bytes: the first magic whose header
// claims 1 to MaxDataLength data bytes or is not whole yet; else a tail that may be
// the magic's beginning; else the end. What lies before it is passed over.
qsizetype PacketStart(QByteArrayView bytes);

// The data of a client's requests.
// Logon: login and password, each a 17-byte short string (cut at 16 bytes).
QByteArray LogonData(QByteArrayView login, QByteArrayView password);
// Position: the vehicle identifier as a 17-byte short string.
QByteArray PositionData(QByteArrayView avtoId);
// Track: the identifier as in a position request, then the since-time as an
// 8-byte TDateTime in server time.
QByteArray TraceData(QByteArrayView avtoId, TDateTime since);

// Data bytes a client's request of a command carries: 34 for a logon, 17 for a
// position, 25 for a track, 0 for a directory or a next part (whatever their counts
// and length fields say), -1 for a command that is no request.
qsizetype RequestDataSize(uint8_t command);

// A client's request as a server reads it: the header and the data its command has.
struct TRequest {
    TPacketHeader Header{};
    QByteArray Data;
};

enum class TRequestRead { Taken, Incomplete, Bad };
// Takes the request at the front of a connection's input, when it is whole. Bad when
// the packet there has a wrong magic, command or tick check: the connection is to be
// dropped. Taken removes the request's bytes from the input. Where the window is
// known, ticks marked WindowTaken agree as well.
TRequestRead TakeRequest(QByteArray& input, uint16_t tickDifference, TRequest& request,
                         bool windowKnown = false);

// The two short strings of a logon's data, as bytes.
struct TLogon {
    QByteArray Login;
    QByteArray Password;
};
TLogon LogonOf(QByteArrayView data);
// The identifier of a position or track request's data.
QByteArray AvtoIdOf(QByteArrayView data);
// The since-time of a track request's data; none when it names no date from
// 1899-12-30 to 9999-12-31 (NaN included).
std::optional<TDateTime> TraceSinceOf(QByteArrayView data);
