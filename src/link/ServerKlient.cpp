#include "link/ServerKlient.h"

#include <zlib.h>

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
}  // namespace

TServerKlient::TServerKlient(const QString& address, int port)
    : MaxZippedReplySize(qsizetype(compressBound(uLong(MaxReplySize)))) {
    Address = address;
    Port = port;
    OnConnect = [this] { DoConnect(); };
    OnRead = [this](const QByteArray& chunk) { DoRead(chunk); };
    OnDisconnect = [this] { DoDisconnect(); };
    OnError = [this](int& code) { DoError(code); };
    Silence.setSingleShot(true);
    QObject::connect(&Silence, &QTimer::timeout, this, [this] {
        SetActive(false);
        if (OnSilence) {
            OnSilence();
        }
    });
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

// A packet may come in pieces: bytes are collected until its header and data are
// there, never past one packet; what follows a complete packet in the same chunk
// is dropped, and so is a packet whose magic or length is wrong. Bytes collected
// from earlier chunks that turn out to be no packet's beginning are dropped and the
// chunk is read again on its own, so a packet that arrives whole is never lost.
void TServerKlient::DoRead(const QByteArray& chunk) {
    const bool continuing = !Collected.isEmpty();
    if (!Collect(chunk) && continuing) {
        Collect(chunk);
    }
}

// False when the collected header fails the magic or length check; what was
// collected is then dropped.
bool TServerKlient::Collect(const QByteArray& chunk) {
    qsizetype at = 0;
    if (Collected.size() < HeaderSize) {
        const qsizetype take = std::min(HeaderSize - Collected.size(), chunk.size());
        Collected += chunk.left(take);
        at = take;
        if (Collected.size() < HeaderSize) {
            return true;
        }
    }
    TPacketHeader header;
    std::memcpy(&header, Collected.constData(), sizeof(header));
    if (header.Magic != PacketMagic || header.DataLength < 1 || header.DataLength > MaxDataLength) {
        Collected.clear();
        return false;
    }
    const qsizetype size = HeaderSize + header.DataLength;
    Collected += chunk.mid(at, size - Collected.size());
    if (Collected.size() == size) {
        PartReceived(std::exchange(Collected, QByteArray()));
    }
    return true;
}

void TServerKlient::PartReceived(QByteArrayView packet) {
    std::memcpy(&Header, packet.data(), sizeof(Header));
    if (Header.PartIndex == 1) {
        Reply.Clear();
    }
    if (Reply.Size() + Header.DataLength > MaxZippedReplySize) {
        Reply.Clear();
        ReplyFailed();
    }
    Reply.Write(packet.sliced(HeaderSize));
    if (Header.PartIndex < Header.PartCount) {
        FillHeader(cmdNextPart);
        Send(Bytes(&Header, sizeof(Header)));
        AwaitAnswer();
        return;
    }
    Silence.stop();
    ErrorReport = false;
    if (UnzipReplies) {
        try {
            UnzipStream(Reply, MaxReplySize);
        } catch (const EDecompressionError&) {
            ReplyFailed();
        }
    }
    if (Header.Command == cmdLogon) {
        LoggedIn = Reply.Bytes() == "LOGON";
        if (!LoggedIn) {
            SetActive(false);
        }
    }
    ReplyReady();
}

// A damaged transfer: the owner learns that its request is lost, the error handler
// shows the compression layer's message.
void TServerKlient::ReplyFailed() {
    Silence.stop();
    if (OnReplyFailed) {
        OnReplyFailed();
    }
    throw EDecompressionError();
}

void TServerKlient::ReplyReady() {
    Reply.SetPosition(0);
    if (OnReply) {
        OnReply();
    }
}

void TServerKlient::DoDisconnect() {
    LoggedIn = false;
    Collected.clear();
    Silence.stop();
    if (ClosedByPeer() && OnServerClosed) {
        OnServerClosed();
    }
}

void TServerKlient::DoError(int& errorCode) {
    const QByteArray text = "ERROR " + QByteArray::number(errorCode);
    errorCode = 0;
    Silence.stop();
    Reply.Clear();
    Reply.Write(text);
    ErrorReport = true;
    ReplyReady();
}
