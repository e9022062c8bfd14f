#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "fleet/GeoReference.h"
class Recording;

// The simulated fleet: vehicles that drive to and fro along city streets with
// their own speeds and stops, for any moment of the last days.
class Fleet {
public:
    // Streets: polylines in map units. Without any, a road grid over the reference
    // rectangle. Positions are given in degrees through the map's reference.
    Fleet(int vehicles, uint32_t seed, std::vector<QList<QPointF>> streets,
          const TGeoReference& reference = FixedGeoReference);

    // The streets of a map file: its longer street, avenue and highway lines, a line
    // written in pieces joined again; none when unreadable.
    static std::vector<QList<QPointF>> StreetsOf(const QString& mapFile);
    // The reference a map file's header gives; the fixed reference when it gives none.
    static TGeoReference ReferenceOf(const QString& mapFile);

    struct Fix {
        QDateTime Time;              // UTC
        double Latitude, Longitude;  // degrees
        double SpeedMetresPerSecond;
        double Course;  // degrees clockwise from north
    };
    Fix At(int vehicle, const QDateTime& time) const;

    int Count() const { return int(Vehicles.size()); }
    const QByteArray& Id(int vehicle) const { return Vehicles[size_t(vehicle)].Id; }
    const QByteArray& Name(int vehicle) const { return Vehicles[size_t(vehicle)].Name; }
    int Find(QByteArrayView id) const;  // -1 when there is no such vehicle

    // Vehicle `id` drives a recording from now on: the fleet's vehicle of that
    // identifier, or one added with that name.
    void Replay(const QByteArray& id, const QString& name,
                std::shared_ptr<const Recording> recording);
    // The recording a vehicle drives; none for a simulated one.
    const Recording* Recorded(int vehicle) const {
        return Vehicles[size_t(vehicle)].Recorded.get();
    }

    // The position sentence of a fix, with its checksum.
    static QByteArray Sentence(const Fix& fix);
    // Directory lines: "1%id%name%sentence", Windows-1251, CR LF.
    QByteArray Directory(const QDateTime& now) const;
    // A position reply: "id%sentence".
    QByteArray Position(int vehicle, const QDateTime& now) const;

private:
    struct Vehicle {
        QByteArray Id;
        QByteArray Name;  // Windows-1251
        QList<QPointF> Path;
        double Length;     // of the path, map units
        double Speed;      // map units (metres) per second while driving
        int DriveSeconds;  // between stops
        int StopSeconds;
        qint64 Offset;  // seconds, so that the vehicles are not in step
        std::shared_ptr<const Recording> Recorded;
    };
    std::vector<Vehicle> Vehicles;
    TGeoReference Reference;
};
