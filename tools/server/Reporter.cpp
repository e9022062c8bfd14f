/*
 * Posts the positions of those vehicles that have a token to an HTTP server, through a queue of
 * vehicle and time pairs. The constructor fills the queue with the last half hour, and a timer
 * then adds the current moment. SendMore takes from the front while fewer than AtOnce requests are
 * open, and each finished reply calls it again, at once or after a pause.
 */
#include "Reporter.h"

#include <QFile>
#include <QNetworkReply>
#include <QUrlQuery>

#include <cstdio>

namespace {
constexpr int AtOnce = 8;              // requests in flight, each on a keep-alive connection
constexpr int RetryMs = 1000;          // after a fix was not taken
constexpr size_t MostWaiting = 20000;  // beyond, the oldest fixes are dropped
constexpr int BackfillSeconds = 1800, BackfillStep = 30;
constexpr double KnotsPerMetrePerSecond = 3600.0 / 1852;
}  // namespace

Reporter::Reporter(const Fleet& fleet, QUrl url, QMap<QByteArray, QByteArray> tokens)
    : TheFleet(fleet), Target(std::move(url)) {
    for (int vehicle = 0; vehicle < fleet.Count(); ++vehicle) {
        const auto token = tokens.constFind(fleet.Id(vehicle));
        if (token != tokens.constEnd()) {
            // Reporting and Tokens run in parallel, and a queued fix holds an index into them, not
            // into the fleet.
            Reporting.append(vehicle);
            Tokens.append(*token);
        }
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Oldest first: 60 moments from 1800 to 30 seconds ago, then the present, which makes 61 fixes
    // for each vehicle.
    for (int back = BackfillSeconds; back > 0; back -= BackfillStep) {
        Enqueue(now.addSecs(-back));
    }
    Enqueue(now);
    connect(&Tick, &QTimer::timeout, this, [this] {
        Enqueue(QDateTime::currentDateTimeUtc());
        SendMore();
    });
    Tick.start(IntervalMs);
    // The first requests wait until the event loop runs.
    QTimer::singleShot(0, this, [this] { SendMore(); });
}

bool Reporter::ReadTokens(const QString& file, QMap<QByteArray, QByteArray>& tokens,
                          QString& error) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return false;
    }
    for (int number = 1; !in.atEnd(); ++number) {
        const QByteArray line = in.readLine().trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 2) {
            error = QStringLiteral("line %1 is not \"NUMBER TOKEN\"").arg(number);
            return false;
        }
        // A number given twice keeps its later token, and lines read before a bad one stay in the
        // map.
        tokens.insert(words[0], words[1]);
    }
    return true;
}

void Reporter::Enqueue(const QDateTime& time) {
    for (qsizetype i = 0; i < Reporting.size(); ++i) {
        Waiting.push_back({int(i), time});
    }
    // The first filling can already reach this: 328 vehicles with 61 fixes each make 20008, so the
    // 8 oldest go.
    while (Waiting.size() > MostWaiting) {
        Waiting.pop_front();
    }
}

QUrl Reporter::UrlOf(const Fix& fix) const {
    // The position is worked out only on sending, so the queue holds just times.
    const Fleet::Fix at = TheFleet.At(Reporting[fix.Vehicle], fix.Time);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(Tokens[fix.Vehicle]));
    query.addQueryItem(QStringLiteral("lat"), QString::number(at.Latitude, 'f', 7));
    query.addQueryItem(QStringLiteral("lon"), QString::number(at.Longitude, 'f', 7));
    query.addQueryItem(QStringLiteral("timestamp"), QString::number(fix.Time.toSecsSinceEpoch()));
    query.addQueryItem(QStringLiteral("speed"),
                       QString::number(at.SpeedMetresPerSecond * KnotsPerMetrePerSecond, 'f', 2));
    query.addQueryItem(QStringLiteral("bearing"), QString::number(at.Course, 'f', 1));
    QUrl url = Target;
    url.setQuery(query);
    return url;
}

void Reporter::SendMore() {
    while (!Paused && InFlight < AtOnce && !Waiting.empty()) {
        const Fix fix = Waiting.front();
        Waiting.pop_front();
        ++InFlight;
        QNetworkRequest request(UrlOf(fix));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        QNetworkReply* reply = Network.post(request, QByteArray());
        connect(reply, &QNetworkReply::finished, this, [this, reply, fix] {
            reply->deleteLater();
            --InFlight;
            // Without any HTTP answer the attribute is missing and reads as 0, which leads to the
            // retry below.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 200) {
                Complained = false;
                return SendMore();
            }
            if (status == 400 || status == 404) {  // refused for good: no use repeating
                std::fprintf(stderr, "korvenet-simulator: report refused (%d): %s\n", status,
                             reply->readAll().trimmed().constData());
                return SendMore();
            }
            // One message per outage: the flag is cleared only by the next report that is taken.
            if (!Complained) {
                std::fprintf(stderr, "korvenet-simulator: reporting to %s: %s; trying again\n",
                             qPrintable(Target.toString()), qPrintable(reply->errorString()));
                Complained = true;
            }
            // Back to the front, ahead of newer fixes. The pause also holds off the timer's calls
            // to SendMore, while Enqueue goes on filling the queue.
            Waiting.push_front(fix);
            Paused = true;
            QTimer::singleShot(RetryMs, this, [this] {
                Paused = false;
                SendMore();
            });
        });
    }
}
