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

// Every completed reply passes through UnzipStream.
inline constexpr bool UnzipReplies = true;
// A reply's decompressed size at most: a year of one vehicle's track is about 180 MB.
inline constexpr qsizetype MaxReplySize = qsizetype{512} << 20;

// The connection to the tracking server: logs on when connected, sends the three
// requests, acknowledges each part of a reply but the last, joins, decompresses and
// hands the reply to its owner.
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

    TPacketHeader Header{};
    TByteBuffer Reply;
    TByteBuffer Request;
    QByteArray Login;     // Windows-1251, at most 255 bytes
    QByteArray Password;  // Windows-1251, at most 255 bytes
    bool LoggedIn = false;
    int32_t RequestKind = rkNone;
    std::function<void()> OnReply;
    // A complete reply could not be decompressed: the request it answers is lost.
    std::function<void()> OnReplyFailed;
    // Reply holds a socket error report ("ERROR " and the code), not the server's reply.
    bool ErrorReport = false;
    // The server closed the connection.
    std::function<void()> OnServerClosed;
    // Nothing came from the server for AnswerTimeout while it owed an answer; the
    // connection is closed.
    std::function<void()> OnSilence;
    std::chrono::milliseconds AnswerTimeout = DefaultAnswerTimeout;
    // Starts (or restarts) the wait for the server; the client does so for every packet
    // it sends and part it receives, its owner when it opens the connection.
    void AwaitAnswer();
    // The joined parts of a reply at most: the longest stream that MaxReplySize bytes
    // compress to. A transfer that claims more parts is damaged, however many it claims.
    qsizetype MaxZippedReplySize;

private:
    void FillHeader(uint8_t command);
    void SendPacket(QByteArrayView data);
    void DoConnect();
    void DoRead(const QByteArray& chunk);
    bool Collect(const QByteArray& chunk);
    void DoDisconnect();
    void DoError(int& errorCode);
    void PartReceived(QByteArrayView packet);
    void ReplyReady();
    [[noreturn]] void ReplyFailed();

    QByteArray Collected;  // the packet being received, never more than one
    QTimer Silence;        // runs while the server owes an answer
};
