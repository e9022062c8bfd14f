#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>

#include "Fleet.h"
#include "Listener.h"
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
};

struct ServerSettings {
    QString Login;
    QString Password;
    uint16_t TickDifference = 0;
    int PartSize = 1024;
    TrackArchive::DateForm DateForm = TrackArchive::DateForm::DayMonthYear;
    int MaxConnections = 100;   // open at once; more are closed at once
    int IdleTimeoutMs = 10000;  // to log on, and to finish a packet once begun
    int RefusalDelayMs = 1000;  // before a wrong logon is answered
    Faults Faulty;
};

// The server's side of the packet protocol on one listening socket.
class SimServer : public QObject {
public:
    SimServer(ServerSettings settings, Fleet fleet);

    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 Port() const { return Incoming.Port(); }
    const Fleet& Vehicles() const { return TheFleet; }

private:
    class Connection;
    void Accept(QTcpSocket* socket);

    ServerSettings Settings;
    Fleet TheFleet;
    TrackArchive Tracks;
    Listener Incoming;
    int Connections = 0;
    int Refused = 0;  // beyond the limit, since the last one let in
};
