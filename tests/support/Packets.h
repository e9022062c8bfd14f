#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "link/ServerKlient.h"
#include "link/Zip.h"

// Server packets built byte by byte, for peers that tests script, and what such a
// peer receives.

inline QByteArray Zipped(const QByteArray& text) {
    TByteBuffer buffer(text);
    ZipStream(buffer);
    return buffer.Bytes();
}

// The zlib stream of `size` zero bytes, made without holding them: a few hundred
// kilobytes that claim hundreds of megabytes.
inline QByteArray ZlibBomb(qsizetype size) {
    z_stream stream{};
    deflateInit(&stream, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray zipped;
    char out[1 << 16];
    for (qsizetype left = size; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            const qsizetype take = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            stream.avail_in = uInt(take);
            left -= take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        deflate(&stream, Z_NO_FLUSH);
        zipped.append(out, qsizetype(sizeof(out) - stream.avail_out));
    }
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        status = deflate(&stream, Z_FINISH);
        zipped.append(out, qsizetype(sizeof(out) - stream.avail_out));
    }
    deflateEnd(&stream);
    return zipped;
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

// At least the next n bytes the client sends to the peer.
inline QByteArray Receive(QTcpSocket& peer, qsizetype n) {
    QByteArray bytes;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            bytes += peer.readAll();
            return bytes.size() >= n;
        },
        5000))
        << "wanted " << n << " bytes, got " << bytes.size();
    return bytes;
}
