#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <vector>

#include "Fleet.h"

// A recorded drive, replayed as one vehicle's track and position: the fixes of a GPX
// 1.1 track or of an NMEA log, in time order, moved by whole days so that the first
// falls on a given day at the same time of day.
class Recording {
public:
    // A GPX file's track points that have a time, or an NMEA log's valid $GPRMC lines
    // (a line whose checksum is wrong is left out). Speeds are the file's where it
    // gives them, else distance over time; courses likewise. None read: empty, and
    // `error` says why.
    static Recording Read(const QByteArray& text, QDate today, QString& error);
    static Recording Load(const QString& path, QDate today, QString& error);

    bool Empty() const { return Fixes.empty(); }
    const std::vector<Fleet::Fix>& All() const { return Fixes; }
    // The last fix at or before the time; the first one before the drive began.
    Fleet::Fix At(const QDateTime& time) const;
    // The fixes from the time on.
    std::vector<Fleet::Fix>::const_iterator Since(const QDateTime& time) const;

private:
    std::vector<Fleet::Fix> Fixes;
};
