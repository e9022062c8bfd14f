#pragma once

#include <QByteArray>
#include <QDateTime>

#include <vector>

#include "Fleet.h"

// The track lines of the fleet, one every 10 seconds on the clock over the kept
// history: a vehicle's lines are written once, at its first request, and then only
// extended as time goes on, so that a request costs a copy of its lines.
class TrackArchive {
public:
    // The date forms of track lines: day.month.year, month/day/year, year-month-day.
    enum class DateForm { DayMonthYear, MonthDayYear, YearMonthDay };

    TrackArchive(const Fleet& fleet, DateForm form);

    // "date,time,A,id,latitude,longitude,0,speed" lines, Windows-1251, CR LF, from
    // `since` (at most the kept history back) to now. A vehicle that drives a
    // recording has a line for each of its fixes from `since` on, later ones too, so
    // that a recorded drive can be shown at any hour of the day.
    QByteArray Since(int vehicle, const QDateTime& since, const QDateTime& now);

    static constexpr int HistoryDays = 4;

private:
    struct History {
        qint64 First = 0;  // seconds since the epoch of the first line
        QByteArray Text;
        std::vector<qsizetype> Starts;  // of each line; line i is at First + 10 i
        qint64 End() const { return First + 10 * qint64(Starts.size()); }
    };
    void Extend(int vehicle, History& history, qint64 until) const;
    QByteArray RecordedSince(int vehicle, const QDateTime& since) const;
    static void DropBefore(History& history, qint64 first);

    const Fleet& TheFleet;
    const QString DateFormat;
    std::vector<History> Histories;
};
