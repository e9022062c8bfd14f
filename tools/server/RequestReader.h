#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

#include "link/ServerKlient.h"

// A client's request as the simulator reads it: the header and the data its command has.
struct SimRequest {
    TPacketHeader Header;
    QByteArray Data;
};

// Data bytes of each request; -1 for a command that is no request.
qsizetype RequestDataSize(uint8_t command);

// Takes the complete requests from the front of a connection's input, in order, and
// leaves what is not complete yet. False when the packet at the front has a wrong
// magic, command or tick check: the connection is to be dropped.
bool TakeRequests(QByteArray& input, uint16_t tickDifference, QList<SimRequest>& requests);
