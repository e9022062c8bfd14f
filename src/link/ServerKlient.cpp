#include "link/ServerKlient.h"

#include "Deployment.h"
#include "protocol/Zip.h"
#include "platform/Cp1251.h"

namespace {
QByteArray Cut255(const QString& text) { return Cp1251::Encode(text).left(255); }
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

// The counts and length of the last packet sent or received stay in the header: the
// server reads none of them but a logon's and a track request's.
void TServerKlient::FillHeader(uint8_t command) {
    const TPacketHeader stamped = StampedHeader(command, Deployment::TickDifference);
    Header.Magic = stamped.Magic;
    Header.Tick = stamped.Tick;
    Header.TickCheck = stamped.TickCheck;
    Header.Command = command;
}

void TServerKlient::SendPacket(QByteArrayView data) {
    Request.Clear();
    Request.Write(PacketBytes(Header, data));
    Send(Request.Bytes());
}

void TServerKlient::DoConnect() {
    FillHeader(cmdLogon);
    Header.PartCount = 1;
    Header.PartIndex = 1;
    Header.DataLength = 34;
    SendPacket(LogonData(Login, Password));
    AwaitAnswer();
}

void TServerKlient::SendDirectoryRequest() {
    RequestKind = rkDirectory;
    FillHeader(cmdDirectory);
    Send(PacketBytes(Header));
    AwaitAnswer();
}

void TServerKlient::SendPositionRequest(QByteArrayView avtoId) {
    RequestKind = rkPosition;
    FillHeader(cmdPosition);
    SendPacket(PositionData(avtoId));
    AwaitAnswer();
}

void TServerKlient::SendTraceRequest(QByteArrayView avtoId, TDateTime since) {
    RequestKind = rkTrace;
    FillHeader(cmdTrace);
    Header.PartCount = 1;
    Header.PartIndex = 1;
    Header.DataLength = 25;
    SendPacket(TraceData(avtoId, since));
    AwaitAnswer();
}

// A packet may come in pieces, and after bytes that are none: bytes are collected
// from where a packet may begin until its header and data are there. One packet is
// read per read event; what follows it in the same chunk is dropped.
void TServerKlient::DoRead(const QByteArray& chunk) {
    Collected += chunk;
    Collected.remove(0, PacketStart(Collected));
    if (Collected.size() < PacketHeaderSize) {
        return;
    }
    const qsizetype size = PacketHeaderSize + HeaderAt(Collected).DataLength;
    if (Collected.size() >= size) {
        const QByteArray packet = Collected.left(size);
        Collected.clear();
        PartReceived(packet);
    }
}

void TServerKlient::PartReceived(QByteArrayView packet) {
    Header = HeaderAt(packet);
    Joiner.MaxZippedSize = MaxZippedReplySize;
    switch (Joiner.Add(Header, packet.sliced(PacketHeaderSize))) {
        case TPartVerdict::Ignored:
            return;
        case TPartVerdict::Damaged:
            return TransferFailed(QString::fromUtf16(ReplyDamaged));
        case TPartVerdict::TooLarge:
            return TransferFailed(QString::fromUtf16(ReplyTooLarge));
        case TPartVerdict::Next:
            if (Header.PartIndex == 1) {
                TrickleBytes = 0;
                Trickle.start(TrickleWindow);
            }
            TrickleBytes += packet.size();
            FillHeader(cmdNextPart);
            Send(PacketBytes(Header));
            AwaitAnswer();
            return;
        case TPartVerdict::Complete:
            return Complete();
    }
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
        LoggedIn = Reply.Bytes() == LogonAccepted;
        if (!LoggedIn) {
            SetActive(false);
        }
    }
    ReplyReady();
}

void TServerKlient::TransferFailed(const QString& reason) {
    EndTransfer();
    Joiner.Fail();
    FailureReason = reason;
    if (OnReplyFailed) {
        OnReplyFailed();
    }
}

void TServerKlient::EndTransfer() {
    Joiner.Close();
    Silence.stop();
    Trickle.stop();
}

void TServerKlient::ResetReading() {
    Collected.clear();
    EndTransfer();
    Joiner.Reset();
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
