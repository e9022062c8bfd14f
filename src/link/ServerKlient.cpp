#include "link/ServerKlient.h"

#include <algorithm>

#include "Deployment.h"
#include "platform/Cp1251.h"
#include "protocol/Zip.h"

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
    OnSecureFailure = [this](const QString& why) { DoSecureFailure(why); };
    Silence.setSingleShot(true);
    QObject::connect(&Silence, &QTimer::timeout, this, [this] { GiveUp(); });
    QObject::connect(&Trickle, &QTimer::timeout, this, [this] { TrickleCheck(); });
    // A reply that stops coming altogether is judged too, between reads.
    SlowTimer.setInterval(1000);
    QObject::connect(&SlowTimer, &QTimer::timeout, this, [this] { SlowCheck(); });
    SlowTimer.start();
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

// A request sent: its reply is timed from now.
void TServerKlient::StartAsking() {
    Asked.start();
    ReceivedBytes = 0;
    LargestPart = 0;
    AwaitAnswer();
}

// The counts and length of the last packet sent or received stay in the header: the
// server reads none of them but a logon's and a track request's.
void TServerKlient::FillHeader(uint8_t command) {
    const TPacketHeader stamped = StampedHeader(command, Deployment::TickDifference);
    Header.Magic = stamped.Magic;
    Header.Tick = stamped.Tick;
    Header.TickCheck = stamped.TickCheck;
    Header.Command = command;
}

// A request to a server that offered the window takes it.
void TServerKlient::FillRequestHeader(uint8_t command) {
    FillHeader(command);
    if (ReplyWindow) {
        SetMark(Header, WindowTaken, Deployment::TickDifference);
    }
}

void TServerKlient::SendPacket(QByteArrayView data) {
    Request.Clear();
    Request.Write(PacketBytes(Header, data));
    Send(Request.Bytes());
}

void TServerKlient::DoConnect() {
    ReplyWindow = false;
    FillHeader(cmdLogon);
    Header.PartCount = 1;
    Header.PartIndex = 1;
    Header.DataLength = 34;
    SendPacket(LogonData(Login, Password));
    StartAsking();
}

void TServerKlient::SendDirectoryRequest() {
    RequestKind = rkDirectory;
    FillRequestHeader(cmdDirectory);
    Send(PacketBytes(Header));
    StartAsking();
}

void TServerKlient::SendPositionRequest(QByteArrayView avtoId) {
    RequestKind = rkPosition;
    FillRequestHeader(cmdPosition);
    SendPacket(PositionData(avtoId));
    StartAsking();
}

void TServerKlient::SendTraceRequest(QByteArrayView avtoId, TDateTime since) {
    RequestKind = rkTrace;
    FillRequestHeader(cmdTrace);
    Header.PartCount = 1;
    Header.PartIndex = 1;
    Header.DataLength = 25;
    SendPacket(TraceData(avtoId, since));
    StartAsking();
}

// A packet may come in pieces, and after bytes that are none: bytes are collected
// from where a packet may begin until its header and data are there. Every whole
// packet of a read is taken in turn; what follows stays for the next read.
void TServerKlient::DoRead(const QByteArray& chunk) {
    Collected += chunk;
    ReceivedBytes += chunk.size();
    for (;;) {  // an owner that closes the connection on a reply clears what is left
        Collected.remove(0, PacketStart(Collected));
        if (Collected.size() < PacketHeaderSize) {
            break;
        }
        const qsizetype size = PacketHeaderSize + HeaderAt(Collected).DataLength;
        if (Collected.size() < size) {
            break;
        }
        const QByteArray packet = Collected.left(size);
        Collected.remove(0, size);
        PartReceived(packet);
    }
    SlowCheck();
}

// At the rate it comes, the reply would take longer than SlowReplyLimit from its
// request: given up. It is judged once a twenty-fourth of the limit has passed.
void TServerKlient::SlowCheck() {
    if (!Silence.isActive() || !Asked.isValid()) {
        return;
    }
    const qint64 elapsed = Asked.elapsed();
    if (elapsed < SlowReplyLimit.count() / 24 || ReceivedBytes == 0) {
        return;
    }
    qint64 parts = Header.PartCount, part = LargestPart;
    if (Collected.size() >= PacketHeaderSize) {  // a part under way says what comes
        const TPacketHeader coming = HeaderAt(Collected);
        parts = coming.PartCount;
        part = std::max<qint64>(part, PacketHeaderSize + qint64(coming.DataLength));
    }
    const qint64 expected =
        std::clamp<qint64>(std::max<qint64>(parts, 1) * std::max<qint64>(part, 1), ReceivedBytes,
                           std::max<qint64>(MaxZippedReplySize, ReceivedBytes));
    if (double(elapsed) * double(expected) / double(ReceivedBytes) >
        double(SlowReplyLimit.count())) {
        ResetReading();
        SetActive(false);
        FailureReason = QString::fromUtf16(ReplyTooSlow);
        if (OnReplyFailed) {
            OnReplyFailed();
        }
    }
}

void TServerKlient::PartReceived(QByteArrayView packet) {
    Header = HeaderAt(packet);
    LargestPart = std::max<qsizetype>(LargestPart, packet.size());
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
            if (ReplyWindow && MarkOf(Header, Deployment::TickDifference) == PartNotAwaited) {
                AwaitAnswer();
                return;
            }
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
        } catch (const EDecompressedTooLarge&) {
            return TransferFailed(QString::fromUtf16(ReplyTooLarge));
        } catch (const EDecompressionError&) {
            return TransferFailed(QString::fromUtf16(ReplyDamaged));
        }
    }
    ReplyCommand = Header.Command;
    if (Header.Command == cmdLogon) {
        LoggedIn = Reply.Bytes() == LogonAccepted;
        ReplyWindow = LoggedIn && MarkOf(Header, Deployment::TickDifference) == WindowOffered;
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
    Asked.invalidate();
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
    ReplyWindow = false;
    ResetReading();
    if (ClosedByPeer() && OnServerClosed) {
        OnServerClosed();
    }
}

void TServerKlient::DoError(int& errorCode) {
    const QByteArray text = "ERROR " + QByteArray::number(errorCode);
    errorCode = 0;
    ReportError(text);
}

// The connection is closed already.
void TServerKlient::DoSecureFailure(const QString& why) {
    LoggedIn = false;
    ReportError("ERROR TLS: " + Cp1251::Encode(why));
}

void TServerKlient::ReportError(const QByteArray& text) {
    EndTransfer();
    Reply.Clear();
    Reply.Write(text);
    ErrorReport = true;
    ReplyCommand = 0;
    ReplyReady();
}
