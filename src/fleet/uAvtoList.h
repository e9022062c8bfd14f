#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "fleet/GeoReference.h"
#include "platform/ByteBuffer.h"
#include "platform/DateTime.h"
#include "platform/RegionalFormat.h"
#include "platform/ShortString.h"
#include "platform/TextLines.h"
#include "protocol/Gprmc.h"

// One vehicle as the fleet table knows it.
struct TAvtoRec {
    ShortString<16> AvtoID;  // as the server names it; compared byte for byte
    ShortString<32> AvtoName;
    ShortString<64> LastSentence;  // the directory's position sentence, cut; not read again
    double MapX = 0;               // map units, from the longitude
    double MapY = 0;               // map units, from the latitude, growing to the north
    TDateTime FixTime = 0;         // server time; the clock shows it in local time
    int32_t Speed = 0;             // km/h
    int32_t Course = 0;            // whole degrees, 0 = north, clockwise
    // MapX to Course come from an accepted sentence of this vehicle; else they mean
    // nothing, and the vehicle is neither drawn nor fitted.
    bool HasPosition = false;
    // Set by the table alone: the record is as the last directory left it, so that
    // reading that directory's sentence again would change nothing and its entry in
    // Names is its own. Anything else that writes the record clears it.
    bool AsDirectoryLeft = false;
};

// Room reused from one directory to the next: a copy of the table (a redraw takes one)
// starts without it rather than copying what it holds.
template <class T>
struct TSpareRoom {
    TSpareRoom() = default;
    TSpareRoom(const TSpareRoom&) {}
    TSpareRoom& operator=(const TSpareRoom&) { return *this; }
    TSpareRoom(TSpareRoom&&) noexcept = default;
    TSpareRoom& operator=(TSpareRoom&&) noexcept = default;
    std::vector<T> Room;
};

// The fleet table: a record per vehicle of the last directory, fed by directory and
// position replies, and the map's geographic reference.
class TAvtoList {
public:
    TAvtoList();
    virtual ~TAvtoList() = default;

    // The geographic reference of the open map; the fixed one until a map sets its own.
    const TGeoReference& Reference() const { return Geo; }
    // The vehicles stay where they are on the globe: their map places follow.
    void SetReference(const TGeoReference& reference);

    static QByteArrayView GetField(QByteArrayView text, int n, char separator);

    // A line per vehicle: not read % identifier % name % "$GPRMC" sentence % ...
    // A vehicle's state goes with its identifier: a line whose sentence is void, cannot
    // be read or is not accepted keeps the position that identifier had (or none), and
    // costs nothing else. Only a directory of more lines than the table takes raises.
    void LoadDirectory(TByteBuffer& reply);
    // identifier % sentence; true when the last matching record accepted it. A void fix
    // changes no record and sets PolledVoid.
    bool LoadPosition(TByteBuffer& reply);
    // Writes the record field by field; true when the speed field is a number.
    bool ParseGPRMC(QByteArrayView sentence, TAvtoRec& rec) const;

    TAvtoRec GetAvto(int i) const { return Avtos[size_t(i)]; }
    // The record itself, for a reader of the whole fleet: valid until the table changes.
    const TAvtoRec& Avto(int i) const { return Avtos[size_t(i)]; }
    void SetAvto(int i, const TAvtoRec& rec) {
        Avtos[size_t(i)] = rec;
        Avtos[size_t(i)].AsDirectoryLeft = false;
    }

    // In: a latitude and a longitude in degrees. Out: map x and map y.
    void GeoToMap(double& latitudeToX, double& longitudeToY) const;
    // Typed degrees ("." as the decimal point; a latitude beyond 90 or a longitude beyond
    // 180 either way divided by 100) to map units.
    bool TextToMap(const QString& latitude, const QString& longitude, double& x, double& y) const;

    int32_t Count = 0;
    QStringList Names;  // "identifier name" per vehicle, as shown
    int32_t LastPolled = 0;
    // The last position reply named a vehicle of the table with a void fix.
    bool PolledVoid = false;

private:
    // The sentence's fix into the record when it is an active one the record accepts;
    // else the record is left as it was. True when it took the fix.
    bool TakeFix(QByteArrayView sentence, TAvtoRec& rec) const;
    bool ReadFields(const TGprmcFields& fields, TAvtoRec& rec) const;

    TGeoReference Geo = FixedGeoReference;
    // Room for at least 100 vehicles; a longer directory grows it.
    std::vector<TAvtoRec> Avtos;
    TSpareRoom<TAvtoRec> Spare;  // the room of the table before the last directory
    // Fix times are read day.month.year; the window of two-digit years is set from
    // the current year once per reply, not once per sentence.
    RegionalFormat FixTimeFormat;
    int DirectoryWindow = 0;  // FixTimeFormat's window at the last directory
    // The last directory's text and each of its records' sentence in it, by entry.
    TTextLines DirectoryText;
    std::vector<QByteArrayView> Sentences;
    TSpareRoom<QByteArrayView> SpareSentences;
};
