/*
 * Speaks the dispatchers' protocol over a blocking-style TCP socket for tests and probes. A
 * request goes out as one packet; its reply is gathered part by part, each part but the last being
 * acknowledged before the next is read, and the joined data is unzipped once at the end. Bytes
 * that arrive early wait in a buffer which all reads share, so a caller may take raw packets by
 * hand and then let the client finish the same reply. Waiting runs the Qt event loop, so a
 * QCoreApplication is needed.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <cstdint>

#include "Deployment.h"
#include "platform/ByteBuffer.h"
#include "protocol/MultiPart.h"
#include "protocol/Packet.h"
#include "protocol/Zip.h"

// One connection to the port: requests out, whole replies back, every part but the
// last acknowledged with "R".
class DispatchClient {
public:
    explicit DispatchClient(quint16 port) {
        Socket.connectToHost(QHostAddress::LocalHost, port);
        Connected = Socket.waitForConnected(5000);
    }

    // Whole stays false, and Text empty, when the connection or the time ran out before the last
    // part.
    struct Reply {
        uint8_t Command = 0;
        QByteArray Text;
        QList<int32_t> DataLengths;  // of each part
        QList<TPacketHeader> Headers;
        bool Whole = false;
    };

    void Send(uint8_t command, const QByteArray& data = {}) {
        TPacketHeader header = StampedHeader(command, Deployment::TickDifference);
        header.PartCount = header.PartIndex = 1;
        header.DataLength = int32_t(data.size());
        Socket.write(PacketBytes(header, data));
    }
    Reply Ask(uint8_t command, const QByteArray& data = {}) {
        Send(command, data);
        return Receive();
    }
    // The reply's parts, after those whose data `begun` holds.
    Reply Receive(int timeoutMs = 10000, const QByteArray& begun = {}) {
        Reply reply;
        QByteArray zipped = begun;
        for (;;) {
            // A short header means nothing more is coming; headers gathered so far are still
            // returned.
            const QByteArray headerBytes = Take(PacketHeaderSize, timeoutMs);
            if (headerBytes.size() < PacketHeaderSize) {
                return reply;
            }
            const TPacketHeader header = HeaderAt(headerBytes);
            zipped += Take(header.DataLength, timeoutMs);
            reply.DataLengths.append(header.DataLength);
            reply.Headers.append(header);
            reply.Command = header.Command;
            if (header.PartIndex >= header.PartCount) {
                break;
            }
            Acknowledge(header);
        }
        // The parts are slices of one zipped stream, so none can be unzipped alone.
        TByteBuffer buffer(zipped);
        UnzipStream(buffer, MaxReplySize);
        reply.Text = buffer.Bytes();
        reply.Whole = true;
        return reply;
    }
    // Waits until the server closes the connection.
    bool Closed(int timeoutMs) {
        return QTest::qWaitFor(
            [&] {
                // Reading on discards pending data.
                Socket.readAll();
                return Socket.state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

    void Acknowledge(const TPacketHeader& part) {
        TPacketHeader next = StampedHeader(cmdNextPart, Deployment::TickDifference);
        next.PartCount = part.PartCount;
        next.PartIndex = part.PartIndex;
        next.DataLength = part.DataLength;
        Socket.write(PacketBytes(next));
    }
    // The next n bytes from the server, or what came of them within the time.
    QByteArray Take(qsizetype n, int timeoutMs) {
        (void)QTest::qWaitFor(
            [&] {
                // Surplus bytes stay in Input for the next call.
                Input += Socket.readAll();
                return Input.size() >= n || Socket.state() != QAbstractSocket::ConnectedState;
            },
            timeoutMs);
        const QByteArray taken = Input.left(n);
        Input.remove(0, taken.size());
        return taken;
    }

    QTcpSocket Socket;
    bool Connected = false;

private:
    QByteArray Input;
};
