#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>

#include "Deployment.h"
#include "link/ServerKlient.h"
#include "protocol/Zip.h"

// Server packets built byte by byte, for the peers that tests script, the fuzz targets
// and the benchmarks.

inline QByteArray Zipped(const QByteArray& text) {
    TByteBuffer buffer(text);
    ZipStream(buffer);
    return buffer.Bytes();
}

inline QByteArray Packet(uint8_t command, int count, int index, const QByteArray& data,
                         uint32_t magic = PacketMagic, int length = -1) {
    TPacketHeader header{};
    header.Magic = magic;
    header.PartCount = count;
    header.PartIndex = index;
    header.DataLength = length < 0 ? int32_t(data.size()) : length;
    header.Command = command;
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof(header)) + data;
}

// A packet with its ticks stamped with the shared difference and a mark.
inline QByteArray Marked(QByteArray packet, uint16_t mark) {
    TPacketHeader header = StampedHeader(packet.at(20), Deployment::TickDifference, 4321);
    SetMark(header, mark, Deployment::TickDifference);
    packet.replace(4, 4, reinterpret_cast<const char*>(&header.Tick), 4);
    return packet;
}

inline TPacketHeader HeaderOf(const QByteArray& packet) {
    TPacketHeader header{};
    std::memcpy(&header, packet.constData(), sizeof(header));
    return header;
}
