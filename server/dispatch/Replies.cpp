/*
 * Builds the dispatcher port's reply texts from stored devices and fixes: names and numbers are
 * turned from UTF-8 into Windows-1251, and the protocol writers lay out the lines. Directory and
 * Position embed the text that Sentence makes of a device's last fix, or an empty one when there
 * is none. Track writes one line per fix in the order given. Nothing is kept between calls.
 */
#include "dispatch/Replies.h"

#include <QDateTime>

#include "platform/Cp1251.h"
#include "protocol/FleetLines.h"
#include "protocol/Gprmc.h"
#include "protocol/TrackLine.h"

namespace Replies {

namespace {

constexpr double MetresPerSecondPerKnot = 1852.0 / 3600.0;
constexpr int64_t DayMs = 86'400'000;

QByteArray Cp1251Of(const std::string& utf8) {
    return Cp1251::Encode(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

}  // namespace

QByteArray LogonRefused() { return Cp1251::Encode(u"Доступ запрещён"); }

// The leading :: is needed throughout this namespace, where plain Position names the reply
// function below. The stored speed is in metres per second and the sentence takes knots: 10
// becomes about 19.4. A missing speed or course is written as 0.
QByteArray Sentence(const ::Position& fix) {
    return WriteGprmc(QDateTime::fromMSecsSinceEpoch(fix.FixTimeMs, Qt::UTC), fix.Latitude,
                      fix.Longitude, fix.Speed.value_or(0) / MetresPerSecondPerKnot,
                      fix.Course.value_or(0), fix.Valid);
}

QByteArray Directory(const std::vector<DirectoryEntry>& entries) {
    QByteArray text;
    for (const DirectoryEntry& entry : entries) {
        text += WriteDirectoryLine(Cp1251Of(entry.Device.Number), Cp1251Of(entry.Device.Name),
                                   entry.Last ? Sentence(*entry.Last) : QByteArray());
    }
    return text;
}

QByteArray Position(const std::optional<DirectoryEntry>& entry) {
    if (!entry) {
        return Cp1251::Encode(u"Нет такой машины");
    }
    return WritePositionLine(Cp1251Of(entry->Device.Number),
                             entry->Last ? Sentence(*entry->Last) : QByteArray());
}

QByteArray Track(const DeviceRow& device, const std::vector<::Position>& fixes) {
    const QByteArray number = Cp1251Of(device.Number);
    QByteArray text;
    // No fix has day -1, so the first one always formats its date; later fixes reuse the text
    // until the UTC day changes.
    int64_t dateOf = -1;
    QByteArray dateText;
    for (const ::Position& fix : fixes) {
        const int64_t day = fix.FixTimeMs / DayMs;  // fixes are after 2000: no negative days
        if (day != dateOf) {
            dateOf = day;
            dateText = QDateTime::fromMSecsSinceEpoch(fix.FixTimeMs, Qt::UTC)
                           .toString(QStringLiteral("dd.MM.yyyy"))
                           .toLatin1();
        }
        // The time goes in as whole seconds of the day: a remainder of 3'661'500 ms is passed as
        // 3661, which is 01:01:01. The speed stays as stored, unlike in Sentence.
        TrackLine::Append(text, dateText, fix.FixTimeMs % DayMs / 1000, number, fix.Latitude,
                          fix.Longitude, fix.Speed.value_or(0));
    }
    return text;
}

}  // namespace Replies
