#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>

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

inline TPacketHeader HeaderOf(const QByteArray& packet) {
    TPacketHeader header{};
    std::memcpy(&header, packet.constData(), sizeof(header));
    return header;
}
