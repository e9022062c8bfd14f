#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <cstring>

#include "link/ServerKlient.h"
#include "link/Zip.h"
#include "support/ZlibBomb.h"

// Server packets built byte by byte, for peers that tests script, and what such a
// peer receives.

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

// At least the next n bytes the client sends to the peer. Fewer fail the test, and
// zeros stand for the missing ones, so that reading them fails no further.
inline QByteArray Receive(QTcpSocket& peer, qsizetype n) {
    QByteArray bytes;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            bytes += peer.readAll();
            return bytes.size() >= n;
        },
        5000))
        << "wanted " << n << " bytes, got " << bytes.size();
    if (bytes.size() < n) {
        bytes.resize(n, '\0');
    }
    return bytes;
}
