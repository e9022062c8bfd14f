#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <cstdint>

#include "Fleet.h"

class QTcpSocket;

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
    Fleet::DateForm DateForm = Fleet::DateForm::DayMonthYear;
    Faults Faulty;
};

// The server's side of the packet protocol on one listening socket.
class SimServer : public QObject {
public:
    SimServer(ServerSettings settings, Fleet fleet);

    bool Listen(const QHostAddress& address, quint16 port, QString& error);

private:
    class Connection;
    void Accept();

    ServerSettings Settings;
    Fleet TheFleet;
    QTcpServer Server;
};
