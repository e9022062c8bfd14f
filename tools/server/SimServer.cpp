#include "SimServer.h"

#include <QDateTime>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "platform/Cp1251.h"
#include "platform/DateTime.h"
#include "protocol/MultiPart.h"
#include "protocol/Packet.h"
#include "protocol/Zip.h"

namespace {

// Between stray bytes and the packet after them, so that the client reads them apart.
constexpr int StrayGapMs = 100;

// Input taken from the socket at a time: a connection's requests wait in the system's
// buffers, not in the simulator's memory.
constexpr qsizetype MaxInput = 4096;

}  // namespace

// One client: reads its requests, answers each with a compressed reply in parts,
// the next part after each "R".
class SimServer::Connection : public QObject {
public:
    Connection(QTcpSocket* socket, SimServer& server)
        : Socket(socket),
          Server(server),
          Settings(server.Settings),
          TheFleet(server.TheFleet),
          Tracks(server.Tracks),
          Peer(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort())) {
        setParent(socket);
        // What the client sends beyond the input taken stays in the system's buffers.
        socket->setReadBufferSize(MaxInput);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            Silent = false;
            NextTurn();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (HeldBack.isActive() && !OverBudget()) {
                HeldBack.stop();
                NextTurn();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        Idle.setSingleShot(true);
        Idle.setInterval(Settings.IdleTimeoutMs);
        connect(&Idle, &QTimer::timeout, this, [this] {
            Drop(LoggedIn ? QStringLiteral("part of a packet for too long")
                          : QStringLiteral("no logon in time"));
        });
        Idle.start();
        HeldBack.setSingleShot(true);
        HeldBack.setInterval(Settings.IdleTimeoutMs);
        connect(&HeldBack, &QTimer::timeout, this,
                [this] { Drop(QStringLiteral("replies not read for too long")); });
        Log(QStringLiteral("connected"));
    }

    // Whether it may be closed to make room for a new connection: it has not logged on
    // and waits for no logon's answer.
    bool Evictable() const { return !LoggedIn && !Paused; }
    bool Silent = true;  // nothing received yet

    void Drop(const QString& why) {
        Log(why + QStringLiteral(": connection dropped"));
        Idle.stop();
        HeldBack.stop();
        Socket->abort();
        Socket->deleteLater();
    }

private:
    void Log(const QString& what) { Server.Log.Write(Peer, what); }

    bool OverBudget() const { return Socket->bytesToWrite() > OutputBudget; }

    // Every request waits for a turn of its own, after what the event loop has for the
    // other connections.
    void NextTurn() {
        if (!TurnDue) {
            TurnDue = true;
            QTimer::singleShot(0, this, [this] { Turn(); });
        }
    }

    // A connection must log on within the idle timeout from its start, whatever it
    // sends before; once logged on, every packet must be whole within the timeout
    // from its first byte, and between requests it may wait as long as it likes. Its
    // requests wait while its replies are not read, at most the idle timeout.
    void Turn() {
        TurnDue = false;
        if (Paused || !Socket->isValid()) {
            return;
        }
        if (OverBudget()) {
            if (!HeldBack.isActive()) {
                HeldBack.start();
            }
            return;
        }
        if (Input.size() < MaxInput) {
            Input += Socket->read(MaxInput - Input.size());
        }
        TRequest request;
        switch (TakeRequest(Input, Settings.TickDifference, request)) {
            case TRequestRead::Bad:
                return Drop(QStringLiteral("bad packet (magic, command or tick check)"));
            case TRequestRead::Incomplete:
                if (LoggedIn && !Input.isEmpty() && !Idle.isActive()) {
                    Idle.start();
                }
                return;
            case TRequestRead::Taken:
                Request(request.Header, request.Data);
                if (LoggedIn) {
                    Idle.stop();
                }
                break;
        }
        if (Socket->isValid() && !Paused) {
            NextTurn();
        }
    }

    void Request(const TPacketHeader& header, const QByteArray& data) {
        switch (header.Command) {
            case cmdLogon:
                return Logon(data);
            case cmdNextPart:
                return NextPart(header);
            default:
                break;
        }
        if (!LoggedIn) {
            return Drop(QStringLiteral("request before logon"));
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (header.Command == cmdDirectory) {
            Log(QStringLiteral("L directory: %1 vehicles").arg(TheFleet.Count()));
            return Answer(cmdDirectory, TheFleet.Directory(now));
        }
        const QByteArray id = AvtoIdOf(data);
        const int vehicle = TheFleet.Find(id);
        if (header.Command == cmdPosition) {
            Log(QStringLiteral("N position of %1").arg(QString::fromLatin1(id)));
            return Answer(cmdPosition, vehicle < 0 ? Cp1251::Encode(u"Нет такой машины")
                                                   : TheFleet.Position(vehicle, now));
        }
        const std::optional<TDateTime> since = TraceSinceOf(data);
        if (!since) {
            return Drop(QStringLiteral("T since a time that is no date"));
        }
        QDateTime from = DateTime::ToQDateTime(*since);
        from.setTimeSpec(Qt::UTC);
        const QByteArray track = vehicle < 0 ? QByteArray() : Tracks.Since(vehicle, from, now);
        Log(QStringLiteral("T track of %1 since %2: %3 lines")
                .arg(QString::fromLatin1(id), from.toString(Qt::ISODate))
                .arg(track.count('\n')));
        Answer(cmdTrace, track);
    }

    void Logon(const QByteArray& data) {
        const TLogon logon = LogonOf(data);
        const QString login = Cp1251::Decode(logon.Login);
        const quint32 address = Socket->peerAddress().toIPv4Address();
        const auto now = LogonLimit::Clock::now();
        if (!Server.Guesses.Allowed(address, now)) {
            Log(QStringLiteral("A logon of %1: refused unchecked, %2 wrong logons from this "
                               "address in a minute")
                    .arg(login)
                    .arg(LogonLimit::MaxWrongPerMinute));
            return Refuse();
        }
        LoggedIn = !Settings.Faulty.RefuseLogon && login == Settings.Login &&
                   Cp1251::Decode(logon.Password) == Settings.Password;
        Log(QStringLiteral("A logon of %1: %2").arg(login, LoggedIn ? u"accepted" : u"refused"));
        if (LoggedIn) {
            return Answer(cmdLogon, LogonAccepted);
        }
        Server.Guesses.Wrong(address, now);
        Refuse();
    }

    // Guessing is slow: each wrong logon is answered after the delay, with nothing else
    // read meanwhile, and the last one allowed closes the connection once answered,
    // with nothing read after it.
    void Refuse() {
        Paused = true;
        const bool last = ++WrongLogons >= MaxWrongLogons;
        QTimer::singleShot(Settings.RefusalDelayMs, this, [this, last] {
            Paused = last;
            CloseAfterReply = last;
            Answer(cmdLogon, Cp1251::Encode(u"Доступ запрещён"));
            if (last) {
                Log(QStringLiteral("%1 wrong logons: closing").arg(MaxWrongLogons));
                return;
            }
            NextTurn();
        });
    }

    // A reply: compressed, cut into parts; the first goes now, each next one after its "R".
    void Answer(uint8_t command, const QByteArray& text) {
        TByteBuffer buffer(text);
        ZipStream(buffer, 1);  // a year of track in 50 ms rather than 0.2 s
        Parts = SplitReply(buffer.Bytes(), Settings.PartSize);
        Command = command;
        QTimer::singleShot(Settings.Faulty.DelayMs, this, [this] {
            if (!Settings.Faulty.Garbage) {
                return SendPart(1);
            }
            Write(QByteArray("\x13\x37junk"));
            QTimer::singleShot(StrayGapMs, this, [this] { SendPart(1); });
        });
    }

    void NextPart(const TPacketHeader& header) {
        if (header.PartIndex < 1 || header.PartIndex >= Parts.size()) {
            return;
        }
        const int next = int(header.PartIndex) + 1;
        if (Settings.Faulty.PartDelayMs == 0) {
            return SendPart(next);
        }
        QTimer::singleShot(Settings.Faulty.PartDelayMs, this, [this, next] { SendPart(next); });
    }

    QByteArray Part(int index, uint32_t magic) const {
        return ReplyPart(Command, Parts, index, Settings.TickDifference, magic);
    }

    void SendPart(int index) {
        if (!Settings.Faulty.WrongMagic) {
            return SendPartNow(index);
        }
        Write(Part(index, 0x0001C0DE));
        QTimer::singleShot(StrayGapMs, this, [this, index] { SendPartNow(index); });
    }

    void SendPartNow(int index) {
        Write(Part(index, PacketMagic));
        if (CloseAfterReply && index == Parts.size()) {
            Socket->disconnectFromHost();  // once what is written has gone
            return;
        }
        if (Settings.Faulty.CloseMidTransfer && index == 1 && Parts.size() > 1) {
            Log(QStringLiteral("closing in the middle of a reply, as asked"));
            Socket->disconnectFromHost();
        }
    }

    void Write(const QByteArray& packet) {
        if (!Settings.Faulty.SplitPackets) {
            Socket->write(packet);
            return;
        }
        // Pieces a few milliseconds apart, so that they arrive in separate reads.
        QPointer<QTcpSocket> socket = Socket;
        for (qsizetype at = 0, piece = 0; at < packet.size(); at += 7, ++piece) {
            const QByteArray bytes = packet.mid(at, 7);
            QTimer::singleShot(int(piece) * 3, this, [socket, bytes] {
                if (socket) {
                    socket->write(bytes);
                    socket->flush();
                }
            });
        }
    }

    QTcpSocket* Socket;
    SimServer& Server;
    const ServerSettings& Settings;
    const Fleet& TheFleet;
    TrackArchive& Tracks;
    const QString Peer;
    QTimer Idle;
    QTimer HeldBack;  // runs while the replies are over the budget
    bool TurnDue = false;
    QByteArray Input;
    bool LoggedIn = false;
    int WrongLogons = 0;
    bool Paused = false;  // nothing is read: a wrong logon's answer waits, or the close after it
    bool CloseAfterReply = false;
    QList<QByteArray> Parts;
    uint8_t Command = 0;
};

SimServer::SimServer(ServerSettings settings, Fleet fleet)
    : Settings(std::move(settings)),
      TheFleet(std::move(fleet)),
      Tracks(TheFleet, Settings.DateForm) {
    Incoming.OnConnection = [this](QTcpSocket* socket) { Accept(socket); };
    // At the open-file limit a connection that has not logged on gives its descriptor.
    Incoming.OnAcceptFailed = [this](const QString& error, int pauseMs) {
        Log.Write(
            QStringLiteral("-"),
            QStringLiteral("accepting failed (%1): trying again in %2 ms").arg(error).arg(pauseMs));
        MakeRoom();
    };
}

bool SimServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    return Incoming.Listen(address, port, error);
}

bool SimServer::MakeRoom() {
    Connection* chosen = nullptr;
    for (Connection* connection : std::as_const(Open)) {
        if (connection->Evictable() && (!chosen || (connection->Silent && !chosen->Silent))) {
            chosen = connection;
        }
    }
    if (!chosen) {
        return false;
    }
    chosen->Drop(QStringLiteral("no logon yet, room for a new connection"));
    Open.removeOne(chosen);
    return true;
}

// Beyond the limit a connection that has not logged on is closed for the new one, or
// else the new one is closed at once, so that the queue keeps moving.
void SimServer::Accept(QTcpSocket* socket) {
    if (Open.size() >= Settings.MaxConnections && !MakeRoom()) {
        socket->abort();
        socket->deleteLater();
        ++Refused;
        return;
    }
    if (Refused > 0) {
        Log.Write(QStringLiteral("-"),
                  QStringLiteral("%1 connections beyond the limit of %2 closed")
                      .arg(Refused)
                      .arg(Settings.MaxConnections));
        Refused = 0;
    }
    socket->setParent(this);
    auto* connection = new Connection(socket, *this);
    Open.append(connection);
    connect(connection, &QObject::destroyed, this,
            [this, connection] { Open.removeOne(connection); });
}
