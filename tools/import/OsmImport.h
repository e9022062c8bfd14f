#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

#include "MapWriter.h"
#include "fleet/GeoReference.h"

// A rectangle of the globe in degrees, as --bbox gives it.
struct OsmBox {
    double MinLon, MinLat, MaxLon, MaxLat;
};
// "minlon,minlat,maxlon,maxlat"; none when the text is not four numbers of a box.
std::optional<OsmBox> ParseOsmBox(const QString& text);

// Where the node locations are kept while the ways are read: in memory, or in a file
// for extracts larger than memory; chosen by the file's size and the memory free.
enum class OsmNodeIndex { Automatic, Memory, Disk };

struct OsmImportOptions {
    QString Input;              // .osm, .osm.bz2, .osm.pbf
    std::optional<OsmBox> Box;  // objects that reach into it are taken whole
    bool Paths = false;         // footpaths, cycleways and steps
    bool Progress = false;      // a progress line on the standard error
    OsmNodeIndex Index = OsmNodeIndex::Automatic;
    QString IndexFolder;  // of the disk index; the system's temporary folder when empty
    // The memory free, in bytes, that the automatic choice of the node index weighs the
    // file against; below 0, what the system says now.
    qint64 FreeMemory = -1;
};

struct OsmImportSummary {
    int Figures = 0, Areas = 0, Lines = 0, Labels = 0;
    bool Utf8Labels = false;
    bool NodesOnDisk = false;  // the node locations were kept in a file
    TGeoReference Reference;
    QList<std::pair<QString, int>> Skipped;  // why, how many
    QString Text() const;
};

// An input that cannot be imported: not OpenStreetMap data, or no map data in it.
class OsmImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OsmImport {
    MapWriter Map;
    OsmImportSummary Summary;
};

// Reads the file in two passes (multipolygon relations, then everything with node
// locations; of a PBF file sorted by type, the first pass reads only its last blocks) and makes a
// map of it: its reference centred on the data, a map unit a metre at the centre's latitude. Raises
// OsmImportError.
OsmImport ImportOsm(const OsmImportOptions& options);

// The reference of a map whose point (0, 0) lies at the given place and whose unit
// is a metre there, north and east.
TGeoReference MetreReference(double latitude, double longitude);
