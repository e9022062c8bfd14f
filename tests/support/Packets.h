#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpSocket>
#include <QtTest/QTest>

#include "support/PacketBytes.h"
#include "support/ZlibBomb.h"

// What a peer that a test scripts receives from the client.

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
