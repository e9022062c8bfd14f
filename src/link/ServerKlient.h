#pragma once

#include <QByteArray>
#include <QTimer>

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/ByteBuffer.h"
#include "platform/ClientSocket.h"
#include "platform/DateTime.h"

// The header of every packet, both ways.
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

inline constexpr uint32_t PacketMagic = 0x0000C0DE;
inline constexpr int32_t MaxDataLength = 1024;

inline constexpr uint8_t cmdLogon = 'A';
inline constexpr uint8_t cmdDirectory = 'L';
inline constexpr uint8_t cmdPosition = 'N';
inline constexpr uint8_t cmdTrace = 'T';
inline constexpr uint8_t cmdNextPart = 'R';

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

// How long the client waits for the server's next packet while a logon or a request
// is outstanding before it gives the connection up.
inline constexpr std::chrono::milliseconds DefaultAnswerTimeout = std::chrono::seconds(60);
// A reply under way must bring at least MinAnswerRate bytes a second, measured over
// every TrickleWindow from its first part: a server that trickles is given up as one
// that does not answer.
inline constexpr std::chrono::milliseconds DefaultTrickleWindow = std::chrono::seconds(60);
inline constexpr qsizetype MinAnswerRate = 1024;

// Every completed reply passes through UnzipStream.
inline constexpr bool UnzipReplies = true;
// The largest replies today: a 100 000-vehicle directory is 8.7 MB as text, four days
// of one vehicle's track 421 KB compressed. A reply holds at most 64 MB as text and
// 16 MB compressed: room for that directory sent incompressible, and at the pace of
// one acknowledged part at a time a transfer that claims more is refused within seconds.
inline constexpr qsizetype MaxReplySize = qsizetype{64} << 20;
inline constexpr qsizetype DefaultMaxZippedReplySize = qsizetype{16} << 20;

// Why a transfer ended without a reply (TServerKlient::FailureReason).
inline constexpr char16_t ReplyDamaged[] = u"Ответ сервера повреждён.";
inline constexpr char16_t ReplyTooLarge[] = u"Ответ сервера слишком велик.";

// The connection to the tracking server: logs on when connected, sends the three
// requests, acknowledges each part of a reply but the last, joins, decompresses and
// hands the reply to its owner.
//
// The server marks the parts of a reply with the letter of the request it answers; the
// owner reads it as ReplyCommand, and AnswerCommand gives the letter that answers a
// request kind:
//   the logon (rkLogonDirectory, rkLogonPosition, rkLogonTrace)  "A" (cmdLogon)
//   the fleet directory (rkDirectory)                            "L" (cmdDirectory)
//   a vehicle's position (rkPosition)                            "N" (cmdPosition)
//   a vehicle's track (rkTrace)                                  "T" (cmdTrace)
//
// A transfer is read in sequence: its first part has index 1, each next one the index
// after, and all of them the first one's count. A part out of that sequence (repeated,
// skipped, with another count) ends the transfer as damaged, and so does a reply that
// cannot be decompressed; one beyond the size limits ends as too large. Then nothing is
// delivered, FailureReason says why and OnReplyFailed is called, once: the rest of that
// transfer is ignored until a part with index 1 begins a new one.
class TServerKlient : public TClientSocket {
public:
    TServerKlient(const QString& address, int port);
    ~TServerKlient() override;

    // Kept only while the connection is closed.
    void SetLogin(const QString& login);
    void SetPassword(const QString& password);

    void SendDirectoryRequest();
    void SendPositionRequest(QByteArrayView avtoId);
    void SendTraceRequest(QByteArrayView avtoId, TDateTime since);

    // The command letter that marks the reply to a request kind; 0 for rkNone.
    static uint8_t AnswerCommand(int32_t requestKind);

    TPacketHeader Header{};
    TByteBuffer Reply;
    TByteBuffer Request;
    QByteArray Login;     // Windows-1251, at most 255 bytes
    QByteArray Password;  // Windows-1251, at most 255 bytes
    bool LoggedIn = false;
    int32_t RequestKind = rkNone;
    std::function<void()> OnReply;
    // The command of the reply that OnReply hands over; 0 for an error report.
    uint8_t ReplyCommand = 0;
    // A transfer ended without a reply; FailureReason (ReplyDamaged or ReplyTooLarge,
    // with the compression layer's "Error" after it when zlib refused the data) says why.
    std::function<void()> OnReplyFailed;
    QString FailureReason;
    // Reply holds a socket error report ("ERROR " and the code), not the server's reply.
    bool ErrorReport = false;
    // The server closed the connection.
    std::function<void()> OnServerClosed;
    // Nothing came from the server for AnswerTimeout while it owed an answer (a packet
    // begun and never finished is no answer), or a reply trickled; the connection is
    // closed.
    std::function<void()> OnSilence;
    std::chrono::milliseconds AnswerTimeout = DefaultAnswerTimeout;
    std::chrono::milliseconds TrickleWindow = DefaultTrickleWindow;
    // Starts (or restarts) the wait for the server; the client does so for every packet
    // it sends and part it receives, its owner when it opens the connection.
    void AwaitAnswer();
    // The joined parts of a reply at most. A transfer that claims more parts than this
    // (each carries a byte at least) is refused at its first part.
    qsizetype MaxZippedReplySize = DefaultMaxZippedReplySize;

private:
    void FillHeader(uint8_t command);
    void SendPacket(QByteArrayView data);
    void DoConnect();
    void DoRead(const QByteArray& chunk);
    void DoDisconnect();
    void DoError(int& errorCode);
    void PartReceived(QByteArrayView packet);
    bool BeginTransfer();
    bool InSequence() const;
    void Complete();
    void TransferFailed(const QString& reason);
    void EndTransfer();
    void ResetReading();
    void TrickleCheck();
    void GiveUp();
    void ReplyReady();

    QByteArray Collected;        // the packet being received, never more than one
    QTimer Silence;              // runs while the server owes an answer
    QTimer Trickle;              // runs while a reply of several parts is under way
    qsizetype TrickleBytes = 0;  // received in the current window
    int32_t TransferParts = 0;   // the part count of the open transfer
    int32_t NextPart = 0;        // the index the open transfer needs next; 0 for none
    bool Discarding = false;     // the rest of a failed transfer is ignored
};
