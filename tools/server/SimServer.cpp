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

// Control characters, line and paragraph separators and the backslash escaped: a text
// from a client (a login holding CR LF) never begins a log line of its own.
QString Escaped(const QString& text) {
    QString escaped;
    for (const QChar c : text) {
        const auto category = c.category();
        if (c == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (category == QChar::Other_Control || category == QChar::Separator_Line ||
                   category == QChar::Separator_Paragraph) {
            escaped += QStringLiteral("\\x{%1}").arg(c.unicode(), 2, 16, QChar(u'0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void Log(const QString& peer, const QString& what) {
    std::fprintf(stderr, "%s %s %s\n",
                 qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), qPrintable(peer),
                 qPrintable(Escaped(what)));
}

}  // namespace

// One client: reads its requests, answers each with a compressed reply in parts,
// the next part after each "R".
class SimServer::Connection : public QObject {
public:
    Connection(QTcpSocket* socket, const ServerSettings& settings, const Fleet& fleet,
               TrackArchive& tracks)
        : Socket(socket),
          Settings(settings),
          TheFleet(fleet),
          Tracks(tracks),
          Peer(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort())) {
        setParent(socket);
        // While reading is paused, what the client sends stays in the system's buffers.
        socket->setReadBufferSize(1 << 16);
        connect(socket, &QTcpSocket::readyRead, this, [this] { Read(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        Idle.setSingleShot(true);
        Idle.setInterval(Settings.IdleTimeoutMs);
        connect(&Idle, &QTimer::timeout, this, [this] {
            Drop(LoggedIn ? QStringLiteral("part of a packet for too long")
                          : QStringLiteral("no logon in time"));
        });
        Idle.start();
        Log(Peer, QStringLiteral("connected"));
    }

private:
    // A connection must log on within the idle timeout from its start, whatever it
    // sends before; once logged on, every packet must be whole within the timeout
    // from its first byte, and between requests it may wait as long as it likes.
    void Read() {
        if (Paused) {
            return;
        }
        const qsizetype handled = Handled;
        ReadPackets();
        if (!Socket->isValid() || !LoggedIn) {
            return;
        }
        if (Input.isEmpty()) {
            Idle.stop();
        } else if (Handled != handled || !Idle.isActive()) {
            Idle.start();
        }
    }

    void Drop(const QString& why) {
        Log(Peer, why + QStringLiteral(": connection dropped"));
        Idle.stop();
        Socket->abort();
        Socket->deleteLater();
    }

    void ReadPackets() {
        Input += Socket->readAll();
        TRequest request;
        while (Socket->isValid() && !Paused) {
            switch (TakeRequest(Input, Settings.TickDifference, request)) {
                case TRequestRead::Bad:
                    return Drop(QStringLiteral("bad packet (magic, command or tick check)"));
                case TRequestRead::Incomplete:
                    return;
                case TRequestRead::Taken:
                    ++Handled;
                    Request(request.Header, request.Data);
                    break;
            }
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
            Log(Peer, QStringLiteral("L directory: %1 vehicles").arg(TheFleet.Count()));
            return Answer(cmdDirectory, TheFleet.Directory(now));
        }
        const QByteArray id = AvtoIdOf(data);
        const int vehicle = TheFleet.Find(id);
        if (header.Command == cmdPosition) {
            Log(Peer, QStringLiteral("N position of %1").arg(QString::fromLatin1(id)));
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
        Log(Peer, QStringLiteral("T track of %1 since %2: %3 lines")
                      .arg(QString::fromLatin1(id), from.toString(Qt::ISODate))
                      .arg(track.count('\n')));
        Answer(cmdTrace, track);
    }

    void Logon(const QByteArray& data) {
        const TLogon logon = LogonOf(data);
        const QString login = Cp1251::Decode(logon.Login);
        LoggedIn = !Settings.Faulty.RefuseLogon && login == Settings.Login &&
                   Cp1251::Decode(logon.Password) == Settings.Password;
        Log(Peer,
            QStringLiteral("A logon of %1: %2").arg(login, LoggedIn ? u"accepted" : u"refused"));
        if (LoggedIn) {
            return Answer(cmdLogon, LogonAccepted);
        }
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
                Log(Peer, QStringLiteral("%1 wrong logons: closing").arg(MaxWrongLogons));
                return;
            }
            Read();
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
        if (header.PartIndex >= 1 && header.PartIndex < Parts.size()) {
            SendPart(int(header.PartIndex) + 1);
        }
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
            Log(Peer, QStringLiteral("closing in the middle of a reply, as asked"));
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
    const ServerSettings& Settings;
    const Fleet& TheFleet;
    TrackArchive& Tracks;
    const QString Peer;
    QTimer Idle;
    qsizetype Handled = 0;  // requests read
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
    Incoming.OnAcceptFailed = [](const QString& error, int pauseMs) {
        Log(QStringLiteral("-"),
            QStringLiteral("accepting failed (%1): trying again in %2 ms").arg(error).arg(pauseMs));
    };
}

bool SimServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    return Incoming.Listen(address, port, error);
}

// Beyond the limit a connection is closed at once, so that the queue keeps moving.
void SimServer::Accept(QTcpSocket* socket) {
    if (Connections >= Settings.MaxConnections) {
        socket->abort();
        socket->deleteLater();
        ++Refused;
        return;
    }
    if (Refused > 0) {
        Log(QStringLiteral("-"), QStringLiteral("%1 connections beyond the limit of %2 closed")
                                     .arg(Refused)
                                     .arg(Settings.MaxConnections));
        Refused = 0;
    }
    ++Connections;
    socket->setParent(this);
    connect(socket, &QObject::destroyed, this, [this] { --Connections; });
    new Connection(socket, Settings, TheFleet, Tracks);
}
