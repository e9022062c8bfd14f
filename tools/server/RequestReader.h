#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

#include "link/ServerKlient.h"
#include "platform/DateTime.h"

// A client's request as the simulator reads it: the header and the data its command has.
struct SimRequest {
    TPacketHeader Header;
    QByteArray Data;
};

// Data bytes of each request; -1 for a command that is no request.
qsizetype RequestDataSize(uint8_t command);

enum class RequestRead { Taken, Incomplete, Bad };
// Takes the request at the front of a connection's input, when it is complete. Bad
// when the packet there has a wrong magic, command or tick check: the connection is
// to be dropped.
RequestRead TakeRequest(QByteArray& input, uint16_t tickDifference, SimRequest& request);

// The since-time of a track request's data; none when it names no date from
// 1899-12-30 to 9999-12-31 (NaN included).
std::optional<TDateTime> TraceSince(const QByteArray& data);
