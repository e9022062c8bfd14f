#include "link/ServerKlient.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Deployment.h"
#include "link/Zip.h"
#include "platform/Cp1251.h"
#include "platform/ShortString.h"
#include "platform/Tick.h"

namespace {
constexpr qsizetype HeaderSize = sizeof(TPacketHeader);

QByteArray Bytes(const void* data, size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

QByteArray Cut255(const QString& text) { return Cp1251::Encode(text).left(255); }

const QByteArray Magic(reinterpret_cast<const char*>(&PacketMagic), sizeof(PacketMagic));

int32_t DataLengthAt(const QByteArray& bytes, qsizetype at) {
    int32_t length = 0;
    std::memcpy(&length, bytes.constData() + at + offsetof(TPacketHeader, DataLength),
                sizeof(length));
    return length;
}

// Where a packet may begin in the bytes: the first magic whose header passes the
// length check or is not whole yet; else a tail that may be the magic's beginning; else
// their end.
qsizetype PacketStart(const QByteArray& bytes) {
    for (qsizetype at = bytes.indexOf(Magic); at >= 0; at = bytes.indexOf(Magic, at + 1)) {
        if (bytes.size() - at < HeaderSize) {
            return at;
        }
        const int32_t length = DataLengthAt(bytes, at);
        if (length >= 1 && length <= MaxDataLength) {
            return at;
        }
    }
    for (qsizetype tail = std::min(Magic.size() - 1, bytes.size()); tail > 0; --tail) {
        if (Magic.startsWith(QByteArrayView(bytes).last(tail))) {
            return bytes.size() - tail;
        }
    }
    return bytes.size();
}
}  // namespace

TServerKlient::TServerKlient(const QString& address, int port) {
    Address = address;
    Port = port;
    OnConnect = [this] { DoConnect(); };
    OnRead = [this](const QByteArray& chunk) { DoRead(chunk); };
    OnDisconnect = [this] { DoDisconnect(); };
    OnError = [this](int& code) { DoError(code); };
    Silence.setSingleShot(true);
    QObject::connect(&Silence, &QTimer::timeout, this, [this] { GiveUp(); });
    QObject::connect(&Trickle, &QTimer::timeout, this, [this] { TrickleCheck(); });
}

TServerKlient::~TServerKlient() {
    OnDisconnect = nullptr;
    SetActive(false);
}

void TServerKlient::SetLogin(const QString& login) {
    if (!Active()) {
        Login = Cut255(login);
    }
}

void TServerKlient::SetPassword(const QString& password) {
    if (!Active()) {
        Password = Cut255(password);
    }
}

void TServerKlient::AwaitAnswer() { Silence.start(AnswerTimeout); }

void TServerKlient::FillHeader(uint8_t command) {
    Header.Magic = PacketMagic;
    const auto tick = uint16_t(TickCount() % 65536);
    Header.Tick = tick;
    Header.TickCheck = uint16_t(tick - Deployment::TickDifference);
    Header.Command = command;
}

void TServerKlient::SendPacket(QByteArrayView data) {
    Request.Clear();
    Request.Write(&Header, sizeof(Header));
    Request.Write(data);
    Send(Request.Bytes());
}

void TServerKlient::DoConnect() {
    FillHeader(cmdLogon);
    Header.PartCount = 1;
    Header.PartIndex = 1;
    Header.DataLength = 34;
    const auto login = ShortString<16>::FromBytes(Login);
    const auto password = ShortString<16>::FromBytes(Password);
    SendPacket(Bytes(&login, sizeof(login)) + Bytes(&password, sizeof(password)));
    AwaitAnswer();
}

void TServerKlient::SendDirectoryRequest() {
    RequestKind = rkDirectory;
    FillHeader(cmdDirectory);
    Send(Bytes(&Header, sizeof(Header)));
    AwaitAnswer();
}

void TServerKlient::SendPositionRequest(QByteArrayView avtoId) {
    RequestKind = rkPosition;
    const auto id = ShortString<16>::FromBytes(avtoId);
    FillHeader(cmdPosition);
    SendPacket(Bytes(&id, sizeof(id)));
    AwaitAnswer();
}

void TServerKlient::SendTraceRequest(QByteArrayView avtoId, TDateTime since) {
    RequestKind = rkTrace;
    FillHeader(cmdTrace);
    Header.PartCount = 1;
    Header.PartIndex = 1;
    Header.DataLength = 25;
    const auto id = ShortString<16>::FromBytes(avtoId);
    SendPacket(Bytes(&id, sizeof(id)) + Bytes(&since, sizeof(since)));
    AwaitAnswer();
}

uint8_t TServerKlient::AnswerCommand(int32_t requestKind) {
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

// A packet may come in pieces, and after bytes that are none: bytes are collected
// from where a packet may begin until its header and data are there. One packet is
// read per read event; what follows it in the same chunk is dropped.
void TServerKlient::DoRead(const QByteArray& chunk) {
    Collected += chunk;
    Collected.remove(0, PacketStart(Collected));
    if (Collected.size() < HeaderSize) {
        return;
    }
    const qsizetype size = HeaderSize + DataLengthAt(Collected, 0);
    if (Collected.size() >= size) {
        const QByteArray packet = Collected.left(size);
        Collected.clear();
        PartReceived(packet);
    }
}

void TServerKlient::PartReceived(QByteArrayView packet) {
    std::memcpy(&Header, packet.data(), sizeof(Header));
    if (NextPart == 0 && Header.PartIndex == 1) {
        if (!BeginTransfer()) {
            return;
        }
    } else if (!InSequence()) {
        if (!Discarding) {
            TransferFailed(QString::fromUtf16(ReplyDamaged));
        }
        return;
    }
    if (Reply.Size() + Header.DataLength > MaxZippedReplySize) {
        return TransferFailed(QString::fromUtf16(ReplyTooLarge));
    }
    Reply.Write(packet.sliced(HeaderSize));
    TrickleBytes += packet.size();
    if (Header.PartIndex < TransferParts) {
        ++NextPart;
        FillHeader(cmdNextPart);
        Send(Bytes(&Header, sizeof(Header)));
        AwaitAnswer();
        return;
    }
    Complete();
}

// A part with index 1 while no transfer is open. Every part carries a byte at least, so
// a count beyond the size limit can never fit.
bool TServerKlient::BeginTransfer() {
    Discarding = false;
    if (Header.PartCount < 1) {
        TransferFailed(QString::fromUtf16(ReplyDamaged));
        return false;
    }
    if (Header.PartCount > MaxZippedReplySize) {
        TransferFailed(QString::fromUtf16(ReplyTooLarge));
        return false;
    }
    Reply.Clear();
    TransferParts = Header.PartCount;
    NextPart = 1;
    TrickleBytes = 0;
    if (TransferParts > 1) {
        Trickle.start(TrickleWindow);
    }
    return true;
}

bool TServerKlient::InSequence() const {
    return NextPart != 0 && Header.PartIndex == NextPart && Header.PartCount == TransferParts;
}

void TServerKlient::Complete() {
    EndTransfer();
    ErrorReport = false;
    if (UnzipReplies) {
        try {
            UnzipStream(Reply, MaxReplySize);
        } catch (const EDecompressedTooLarge& error) {
            return TransferFailed(QString::fromUtf16(ReplyTooLarge) + u' ' +
                                  QString::fromUtf8(error.what()));
        } catch (const EDecompressionError& error) {
            return TransferFailed(QString::fromUtf16(ReplyDamaged) + u' ' +
                                  QString::fromUtf8(error.what()));
        }
    }
    ReplyCommand = Header.Command;
    if (Header.Command == cmdLogon) {
        LoggedIn = Reply.Bytes() == "LOGON";
        if (!LoggedIn) {
            SetActive(false);
        }
    }
    ReplyReady();
}

void TServerKlient::TransferFailed(const QString& reason) {
    EndTransfer();
    Discarding = true;
    Reply.Clear();
    FailureReason = reason;
    if (OnReplyFailed) {
        OnReplyFailed();
    }
}

void TServerKlient::EndTransfer() {
    NextPart = 0;
    Silence.stop();
    Trickle.stop();
}

void TServerKlient::ResetReading() {
    Collected.clear();
    EndTransfer();
    Discarding = false;
}

void TServerKlient::TrickleCheck() {
    if (TrickleBytes < MinAnswerRate * TrickleWindow.count() / 1000) {
        return GiveUp();
    }
    TrickleBytes = 0;
}

void TServerKlient::GiveUp() {
    ResetReading();
    SetActive(false);
    if (OnSilence) {
        OnSilence();
    }
}

void TServerKlient::ReplyReady() {
    Reply.SetPosition(0);
    if (OnReply) {
        OnReply();
    }
}

void TServerKlient::DoDisconnect() {
    LoggedIn = false;
    ResetReading();
    if (ClosedByPeer() && OnServerClosed) {
        OnServerClosed();
    }
}

void TServerKlient::DoError(int& errorCode) {
    const QByteArray text = "ERROR " + QByteArray::number(errorCode);
    errorCode = 0;
    EndTransfer();
    Reply.Clear();
    Reply.Write(text);
    ErrorReport = true;
    ReplyCommand = 0;
    ReplyReady();
}
