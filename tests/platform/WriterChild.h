#pragma once

// What the writer child writes and what the crash tests expect of the files: a
// settings record in two versions, a track cache and two replies that rewrite it.

#include <QByteArray>
#include <QString>
#include <QTime>

#include "app/uConfigClass.h"
#include "platform/RegionalFormat.h"

namespace writer {

inline constexpr char AvtoId[] = "A100";

// Versions differ in the view's centre: 0 the old file, 1 and 2 the child's.
inline TConfigRec Settings(int version) {
    TConfigRec rec{};
    rec.CenterX = version;
    rec.CenterY = 5000;
    rec.Scale = 0.08f;
    rec.Server = ShortString<16>::FromText(u"127.0.0.1");
    rec.Port = 47001;
    rec.Login = ShortString<16>::FromText(u"dispatcher");
    rec.Hours = 2;
    return rec;
}

inline RegionalFormat TrackFormat() {
    RegionalFormat format;
    format.WindowStart = 1976;
    return format;
}

inline QByteArray TrackLine(const char* date, int second, int speed) {
    const QByteArray time = QTime(0, 0).addSecs(second).toString(u"hh:mm:ss").toLatin1();
    return QByteArray(date) + ',' + time + ",A,A100,48.75," +
           QByteArray::number(44.55 + second * 1e-6, 'f', 6) + ",0," + QByteArray::number(speed) +
           "\r\n";
}

// A day of lines every four seconds, about 1 MB: a rewrite takes long enough to be
// killed in the middle.
inline QByteArray OldCache() {
    QByteArray cache;
    for (int second = 0; second < 86400; second += 4) {
        cache += TrackLine("20.12.2026", second, 10);
    }
    return cache;
}

// An hour of the next day; the versions differ in the speeds. Merged, it follows the cache.
inline QByteArray Reply(int version) {
    QByteArray reply;
    for (int second = 36000; second < 39600; second += 10) {
        reply += TrackLine("21.12.2026", second, version);
    }
    return reply;
}

}  // namespace writer
