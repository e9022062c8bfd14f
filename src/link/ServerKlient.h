#pragma once

#include <QElapsedTimer>

#include <QByteArray>
#include <QTimer>

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "link/LinkSocket.h"
#include "platform/ByteBuffer.h"
#include "platform/DateTime.h"
#include "protocol/MultiPart.h"
#include "protocol/Packet.h"

// How long the client waits for the server's next packet while a logon or a request
// is outstanding before it gives the connection up.
inline constexpr std::chrono::milliseconds DefaultAnswerTimeout = std::chrono::seconds(60);
// A reply under way must bring at least MinAnswerRate bytes a second, measured over
// every TrickleWindow from its first part: a server that trickles is given up as one
// that does not answer.
inline constexpr std::chrono::milliseconds DefaultTrickleWindow = std::chrono::seconds(60);
inline constexpr qsizetype MinAnswerRate = 1024;
inline constexpr std::chrono::milliseconds DefaultSlowReplyLimit = std::chrono::minutes(2);
inline constexpr char16_t ReplyTooSlow[] = u"Сервер передаёт ответ слишком медленно.";

// Every completed reply passes through UnzipStream.
inline constexpr bool UnzipReplies = true;
// The connection to the tracking server: logs on when connected, sends the three
// requests, acknowledges each part of a reply but the last, joins, decompresses and
// hands the reply to its owner.
//
// The server marks the parts of a reply with the letter of the request it answers; the
// owner reads it as ReplyCommand, and AnswerCommand (protocol/Packet.h) gives the letter
// that answers a request kind.
//
// A server that offers the reply window (protocol/Packet.h) in its accepting logon
// reply gets every request of that connection marked as taking it, and the parts it
// marks as not awaited are not acknowledged; with any other server nothing is marked
// and every part but the last is acknowledged.
//
// A transfer is read in sequence (TReplyJoiner): a part out of sequence ends the transfer
// as damaged, and so does a reply that cannot be decompressed; one beyond the size
// limits ends as too large. Then nothing is
// delivered, FailureReason says why and OnReplyFailed is called, once: the rest of that
// transfer is ignored until a part with index 1 begins a new one.
class TServerKlient : public TLinkSocket {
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
    // The server offered the reply window on this connection's logon.
    bool ReplyWindow = false;
    int32_t RequestKind = rkNone;
    std::function<void()> OnReply;
    // The command of the reply that OnReply hands over; 0 for an error report.
    uint8_t ReplyCommand = 0;
    // A transfer ended without a reply; FailureReason (ReplyDamaged, ReplyTooLarge, or
    // ReplyTooSlow, when the connection is closed as well) says why.
    std::function<void()> OnReplyFailed;
    QString FailureReason;
    // Reply holds a socket error report ("ERROR " and the code, or "ERROR TLS: " and
    // why the TLS connection failed), not the server's reply.
    bool ErrorReport = false;
    // The server closed the connection.
    std::function<void()> OnServerClosed;
    // Nothing came from the server for AnswerTimeout while it owed an answer (a packet
    // begun and never finished is no answer), or a reply trickled; the connection is
    // closed.
    std::function<void()> OnSilence;
    std::chrono::milliseconds AnswerTimeout = DefaultAnswerTimeout;
    std::chrono::milliseconds TrickleWindow = DefaultTrickleWindow;
    // A reply that at the rate it comes would end later than this after its request.
    std::chrono::milliseconds SlowReplyLimit = DefaultSlowReplyLimit;
    // Starts (or restarts) the wait for the server; the client does so for every packet
    // it sends and part it receives, its owner when it opens the connection.
    void AwaitAnswer();
    // The joined parts of a reply at most. A transfer that claims more parts than this
    // (each carries a byte at least) is refused at its first part.
    qsizetype MaxZippedReplySize = DefaultMaxZippedReplySize;
    // A reply of several parts is under way.
    bool TransferOpen() const { return Joiner.Open(); }

private:
    void FillHeader(uint8_t command);
    void FillRequestHeader(uint8_t command);
    void SendPacket(QByteArrayView data);
    void DoConnect();
    void DoRead(const QByteArray& chunk);
    void DoDisconnect();
    void DoError(int& errorCode);
    void DoSecureFailure(const QString& why);
    void ReportError(const QByteArray& text);
    void PartReceived(QByteArrayView packet);
    void Complete();
    void TransferFailed(const QString& reason);
    void EndTransfer();
    void ResetReading();
    void TrickleCheck();
    void StartAsking();
    void SlowCheck();
    void GiveUp();
    void ReplyReady();

    QByteArray Collected;        // the packet being received, never more than one
    QTimer Silence;              // runs while the server owes an answer
    QTimer Trickle;              // runs while a reply of several parts is under way
    qsizetype TrickleBytes = 0;  // received in the current window
    QElapsedTimer Asked;         // since the request outstanding was sent
    QTimer SlowTimer;
    qint64 ReceivedBytes = 0;   // since then
    qsizetype LargestPart = 0;  // of the reply, header included
    TReplyJoiner Joiner{Reply};
};
