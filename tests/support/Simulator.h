#pragma once

#include <QProcess>
#include <QStringList>
#include <QtTest/QTest>

// Starts the tracking server simulator on a free loopback port of the system's choice
// with the given options, its log going to the test's error output; gives the port,
// once it listens, or 0 when it did not start.
inline quint16 StartSimulator(QProcess& server, const QStringList& options) {
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(KORVENET_SERVER),
                 QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + options);
    if (!server.waitForStarted() || !QTest::qWaitFor([&] { return server.canReadLine(); }, 10000)) {
        return 0;
    }
    return quint16(server.readLine().trimmed().toUInt());
}
