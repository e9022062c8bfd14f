#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>

#include "Fleet.h"
#include "Listener.h"
#include "LogonLimit.h"
#include "ServerLog.h"
#include "TrackArchive.h"

class QTcpSocket;

// A wrong logon is answered after a delay, and the connection closed after this many.
inline constexpr int MaxWrongLogons = 3;

// What the simulator does wrong on purpose, for the client's tests.
struct Faults {
    bool SplitPackets = false;      // every packet in several TCP segments
    bool Garbage = false;           // a few stray bytes a moment before every reply
    bool WrongMagic = false;        // every part first with a magic of DE C0 01 00
    bool CloseMidTransfer = false;  // closes after the first part of a reply of several
    int DelayMs = 0;                // before every reply
    bool RefuseLogon = false;       // every logon refused
    int PartDelayMs = 0;            // before every part after a reply's first
};

struct ServerSettings {
    QString Login;
    QString Password;
    uint16_t TickDifference = 0;
    int PartSize = 1024;
    TrackArchive::DateForm DateForm = TrackArchive::DateForm::DayMonthYear;
    int MaxConnections = 100;  // open at once; more are closed at once
    // To log on, to finish a packet once begun, and to read the replies held back.
    int IdleTimeoutMs = 10000;
    int RefusalDelayMs = 1000;  // before a wrong logon is answered
    Faults Faulty;
};

// Replies written but not yet taken by the client, past which a connection's requests
// wait (and what it sends waits in the system's buffers).
inline constexpr qint64 OutputBudget = 64 * 1024;

// The server's side of the packet protocol on one listening socket. One client cannot
// starve the others: each connection is served one request a turn, in turn with the
// others; a client that does not read its replies is not read either; at the
// connection limit a connection that has not logged on gives way to a new one.
class SimServer : public QObject {
public:
    SimServer(ServerSettings settings, Fleet fleet);

    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 Port() const { return Incoming.Port(); }
    const Fleet& Vehicles() const { return TheFleet; }

private:
    class Connection;
    void Accept(QTcpSocket* socket);
    // Closes the connection that has waited longest without logging on, one that has
    // sent nothing first; false when every one has logged on or waits for its answer.
    bool MakeRoom();

    ServerSettings Settings;
    Fleet TheFleet;
    TrackArchive Tracks;
    Listener Incoming;
    ServerLog Log;
    LogonLimit Guesses;
    QList<Connection*> Open;  // oldest first
    int Refused = 0;          // beyond the limit, since the last one let in
};
