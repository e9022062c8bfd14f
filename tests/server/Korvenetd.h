#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

// korvenetd as the tests use it: a real process on a database in a folder of the
// test's, every port a free loopback one, its log kept for the test to read.
class Korvenetd {
public:
    // On `database`, or on an SQLite file in the folder when none is given.
    explicit Korvenetd(const QString& folder, const QString& database = {});
    ~Korvenetd();  // stops it, if it runs, and expects it to end cleanly

    // Starts the server and waits until it listens; false when it did not.
    bool Start(const QStringList& options = {});
    // SIGTERM; true when it ended by itself with status 0.
    bool Stop();
    // SIGKILL, as a power cut or the kernel's out-of-memory killer ends it; the test
    // asked for it, so it is no crash.
    void Kill();

    struct Outcome {
        int Status = -1;
        QByteArray Out, Err;
    };
    // `korvenetd admin --database DB ARGS...`, with `input` on its standard input.
    Outcome Admin(const QStringList& args, const QByteArray& input = {}) const;
    // `fleet add NAME`: whether it was added.
    bool AddFleet(const QString& name) const;
    // `device add NUMBER --fleet FLEET`: the token it printed.
    QByteArray AddDevice(const QString& number, const QString& fleet,
                         const QStringList& more = {}) const;
    // `account add LOGIN --fleet FLEET --password-stdin` with the password: whether it
    // was added.
    bool AddAccount(const QString& login, const QString& fleet, const QString& password) const;
    // A phone's report with curl over HTTP: the status code, 0 when curl failed.
    int Post(const QByteArray& query) const;
    // Several, one after another on one keep-alive connection: their status codes.
    QList<int> PostAll(const QList<QByteArray>& queries) const;

    // What it wrote to standard error so far.
    QByteArray Log() const;

    QString Database;
    quint16 Dispatch = 0, Http = 0, Nmea = 0;

private:
    QString LogFile;
    QProcess Process;
    bool Started = false;
};
