#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <deque>

#include "Fleet.h"

// Makes the simulated fleet report to a tracking server as phones do: an HTTP request
// per fix with the OsmAnd-style query (id, lat, lon, timestamp, speed in knots,
// bearing), over keep-alive connections. The last half hour goes first, a fix every
// 30 seconds, then every vehicle's fix every few seconds. A fix the server did not
// take (no connection, a full queue) is sent again a moment later, in order.
class Reporter : public QObject {
public:
    // `tokens`: the ingest token of each vehicle identifier that reports.
    Reporter(const Fleet& fleet, QUrl url, QMap<QByteArray, QByteArray> tokens);

    // "NUMBER TOKEN" lines; false with `error` set when the file cannot be read or a
    // line is not of that form.
    static bool ReadTokens(const QString& file, QMap<QByteArray, QByteArray>& tokens,
                           QString& error);

    int Count() const { return int(Reporting.size()); }

    static constexpr int IntervalMs = 5000;

private:
    struct Fix {
        int Vehicle;
        QDateTime Time;
    };
    void Enqueue(const QDateTime& time);
    void SendMore();
    QUrl UrlOf(const Fix& fix) const;

    const Fleet& TheFleet;
    const QUrl Target;
    QList<int> Reporting;      // vehicles with a token
    QList<QByteArray> Tokens;  // of each of them
    QNetworkAccessManager Network;
    QTimer Tick;
    std::deque<Fix> Waiting;
    int InFlight = 0;
    bool Paused = false;
    bool Complained = false;
};
