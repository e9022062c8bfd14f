#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QtTest/QTest>

// Starts the tracking server simulator on a free loopback port of the system's choice
// with the given options and the account's password on its standard input, its log
// going to the test's error output unless another channel mode is given; gives the
// port, once it listens, or 0 when it did not start.
inline quint16 StartSimulator(QProcess& server, const QStringList& options,
                              const QByteArray& password = "demo",
                              QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel) {
    server.setProcessChannelMode(mode);
    server.start(QStringLiteral(KORVENET_SERVER),
                 QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                             QStringLiteral("--password-stdin")} +
                     options);
    if (!server.waitForStarted()) {
        return 0;
    }
    server.write(password + '\n');
    server.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return server.canReadLine(); }, 10000)) {
        return 0;
    }
    return quint16(server.readLine().trimmed().toUInt());
}
