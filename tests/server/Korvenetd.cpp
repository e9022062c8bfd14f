/*
 * Runs the server binary as a child process and drives it from outside: signals end it, its admin
 * subcommand creates fleets, devices and accounts, and curl sends reports. Start must succeed
 * before Post or PostAll, which build their URLs from the port that Start reads off the server's
 * standard output. Admin runs a separate process that is given only the database, so it works
 * before Start too. Started tells the destructor whether there is an exit left to judge.
 */
#include "Korvenetd.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QtTest/QTest>

#include <csignal>

namespace {

// "NAME HOST:PORT": the port.
quint16 PortOf(const QByteArray& line) {
    return quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

}  // namespace

Korvenetd::Korvenetd(const QString& folder, const QString& database)
    : Database(database.isEmpty()
                   ? QStringLiteral("sqlite:") + folder + QStringLiteral("/korvenet.db")
                   : database),
      LogFile(folder + QStringLiteral("/korvenetd.log")) {
    // A file, not a pipe nobody reads, so that a long log cannot stall the server.
    Process.setStandardErrorFile(LogFile, QIODevice::Append);
}

// A server that crashed or would not stop fails the test that ran it.
Korvenetd::~Korvenetd() {
    if (!Started) {
        return;
    }
    if (Process.state() != QProcess::NotRunning) {
        EXPECT_TRUE(Stop()) << Log().right(2000).toStdString();
    } else {
        // Reached after Stop as well, so an unclean end fails the test even where Stop's result
        // was ignored.
        EXPECT_TRUE(Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0)
            << Log().right(2000).toStdString();
    }
}

bool Korvenetd::Start(const QStringList& options) {
    // Port 0 lets the system pick a free port. The options come last so that a test can repeat
    // --http and the others with fixed addresses.
    Process.start(QStringLiteral(KORVENETD),
                  QStringList{QStringLiteral("--database"), Database, QStringLiteral("--http"),
                              QStringLiteral("127.0.0.1:0"), QStringLiteral("--nmea"),
                              QStringLiteral("127.0.0.1:0"), QStringLiteral("--dispatch"),
                              QStringLiteral("127.0.0.1:0")} +
                      options);
    if (!Process.waitForStarted()) {
        return false;
    }
    // Set before the ports are read, so that a server that never gets to listen is still stopped
    // and judged by the destructor.
    Started = true;
    for (int line = 0; line < 3; ++line) {
        if (!QTest::qWaitFor([&] { return Process.canReadLine(); }, 10000)) {
            return false;
        }
        // The prefix picks the member, so the order of the three lines does not matter; a line
        // that is neither http nor nmea counts as dispatch.
        const QByteArray text = Process.readLine().trimmed();
        (text.startsWith("http ")   ? Http
         : text.startsWith("nmea ") ? Nmea
                                    : Dispatch) = PortOf(text);
    }
    return Http && Nmea && Dispatch;
}

// Call it only while the process runs: otherwise processId() is 0, and kill() with 0 signals the
// caller's own process group. After ten seconds SIGKILL follows, so that no server is left behind,
// but the result is then false.
bool Korvenetd::Stop() {
    ::kill(pid_t(Process.processId()), SIGTERM);
    const bool ended = Process.waitForFinished(10000);
    if (!ended) {
        Process.kill();
        Process.waitForFinished();
    }
    return ended && Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0;
}

void Korvenetd::Kill() {
    Process.kill();
    // Waits until the process is gone, so that Start can use the same QProcess again.
    Process.waitForFinished();
    Started = false;  // ended on purpose: no crash to report
}

QByteArray Korvenetd::Log() const {
    QFile file(LogFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Korvenetd::Outcome Korvenetd::Admin(const QStringList& args, const QByteArray& input) const {
    QProcess admin;
    admin.start(
        QStringLiteral(KORVENETD),
        QStringList{QStringLiteral("admin"), QStringLiteral("--database"), Database} + args);
    admin.write(input);
    // Gives the command end of file, so that one reading its whole input does not wait forever.
    admin.closeWriteChannel();
    if (!admin.waitForFinished(30000)) {
        admin.kill();
        admin.waitForFinished();
        return {};
    }
    // An exit code means nothing after a crash, so -1 stands for it, as it does for a timeout.
    return {admin.exitStatus() == QProcess::NormalExit ? admin.exitCode() : -1,
            admin.readAllStandardOutput(), admin.readAllStandardError()};
}

bool Korvenetd::AddFleet(const QString& name) const {
    return Admin({QStringLiteral("fleet"), QStringLiteral("add"), name}).Status == 0;
}

QByteArray Korvenetd::AddDevice(const QString& number, const QString& fleet,
                                const QStringList& more) const {
    const Outcome added = Admin(QStringList{QStringLiteral("device"), QStringLiteral("add"), number,
                                            QStringLiteral("--fleet"), fleet} +
                                more);
    return added.Status == 0 ? added.Out.trimmed() : QByteArray();
}

bool Korvenetd::AddAccount(const QString& login, const QString& fleet,
                           const QString& password) const {
    return Admin({QStringLiteral("account"), QStringLiteral("add"), login,
                  QStringLiteral("--fleet"), fleet, QStringLiteral("--password-stdin")},
                 (password + u'\n').toUtf8())
               .Status == 0;
}

int Korvenetd::Post(const QByteArray& query) const {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-d"),
                QString::fromLatin1(query), QStringLiteral("http://127.0.0.1:%1/").arg(Http)});
    // Without -f curl exits with 0 on HTTP errors too, so 400 or 503 is returned as such and 0 is
    // left for a failed transfer.
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0) {
        return 0;
    }
    return curl.readAllStandardOutput().toInt();
}

QList<int> Korvenetd::PostAll(const QList<QByteArray>& queries) const {
    QStringList args{QStringLiteral("-s"), QStringLiteral("-w"), QStringLiteral("%{http_code}\\n"),
                     QStringLiteral("-o"), QStringLiteral("/dev/null")};
    for (const QByteArray& query : queries) {
        // Here the report travels in the URL, not in the body as in Post.
        args << QStringLiteral("http://127.0.0.1:%1/?").arg(Http) + QString::fromLatin1(query);
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    QList<int> codes;
    if (curl.waitForFinished(60000)) {
        for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
            // Splitting "200\n503\n" leaves an empty piece at the end, which is no status.
            if (!line.isEmpty()) {
                codes.append(line.toInt());
            }
        }
    }
    return codes;
}
