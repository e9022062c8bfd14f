#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fleet/GeoReference.h"

// The records of a map file. The file is a 38-byte header, then records back to
// back, each starting with a TKartHeader.

inline constexpr qsizetype KartFileHeaderSize = 38;

// What a map file's header may say about the map. A header without the tag "KGEO",
// or whose reference is damaged, says nothing: the fixed reference and Windows-1251
// labels hold, as for every map written before the header was used.
struct TKartFileInfo {
    std::optional<TGeoReference> Reference;
    bool Utf8Labels = false;   // else Windows-1251
    bool FigureLooks = false;  // figures carry their pen width and smallest scale

    bool operator==(const TKartFileInfo&) const = default;
};

enum TKartKind : uint8_t { kkArea = 1, kkLine = 2, kkLabel = 5 };

#pragma pack(push, 1)
// The file header that carries a reference: the tag, the reference in degrees (little-
// endian doubles, as TGeoReference holds them), the flags, a byte kept for later.
struct TKartFileHeader {
    char Tag[4];
    double Lat0, Lon0, LatPerUnit, LonPerUnit;
    uint8_t Flags;  // KartUtf8Labels, KartFigureLooks
    uint8_t Reserved;
};

struct TKartHeader {
    uint8_t Unused1[4];
    uint8_t Kind;
    uint8_t Unused2[3];
    int32_t Length;  // bytes of the whole record, this header included
    uint16_t Style;  // figures only
    // Read only in a map whose header says KartFigureLooks, not used otherwise: a
    // figure's pen width in pixels (0: its style's) and the smallest scale at which it
    // is drawn (0: every scale).
    uint8_t PenWidth;
    uint8_t Unused3;
    float MinScale;
    float X1, Y1;  // box corner shown at the top left
    float X2, Y2;  // box corner shown at the bottom right
};

struct TKartLabel {
    TKartHeader Header;
    float AnchorX, AnchorY;
    uint8_t Unused1[4];
    float Height;  // from the anchor to the text's upper reference point
    float Size;
    float Cos;  // of the text angle
    float UpX;
    float Sin;  // only its sign is used
    float UpY;
    uint8_t Unused2[4];
};
#pragma pack(pop)

static_assert(sizeof(TKartFileHeader) == KartFileHeaderSize);
static_assert(offsetof(TKartFileHeader, Lat0) == 4);
static_assert(offsetof(TKartFileHeader, Flags) == 36);
inline constexpr char KartFileTag[4] = {'K', 'G', 'E', 'O'};
inline constexpr uint8_t KartUtf8Labels = 1;   // flag bit: label texts are UTF-8
inline constexpr uint8_t KartFigureLooks = 2;  // flag bit: figures carry their look

static_assert(sizeof(TKartHeader) == 36);
static_assert(offsetof(TKartHeader, Kind) == 4);
static_assert(offsetof(TKartHeader, Length) == 8);
static_assert(offsetof(TKartHeader, Style) == 12);
static_assert(offsetof(TKartHeader, PenWidth) == 14);
static_assert(offsetof(TKartHeader, MinScale) == 16);
static_assert(offsetof(TKartHeader, X1) == 20);
static_assert(offsetof(TKartHeader, Y2) == 32);
static_assert(sizeof(TKartLabel) == 76);
static_assert(offsetof(TKartLabel, AnchorX) == 36);
static_assert(offsetof(TKartLabel, Height) == 48);
static_assert(offsetof(TKartLabel, Size) == 52);
static_assert(offsetof(TKartLabel, Cos) == 56);
static_assert(offsetof(TKartLabel, UpX) == 60);
static_assert(offsetof(TKartLabel, Sin) == 64);
static_assert(offsetof(TKartLabel, UpY) == 68);

// Point lists start right after the header (areas) or 4 bytes later (lines).
inline constexpr qsizetype KindOnePointsOffset = 36;
inline constexpr qsizetype KindTwoPointsOffset = 40;

// A fixed-size record read from bytes that may end early: what is missing reads as zero.
template <class Record>
Record ReadRecord(const char* data, qsizetype available) {
    Record record{};
    if (available >= static_cast<qsizetype>(sizeof(Record))) {
        std::memcpy(&record, data, sizeof(Record));  // a fixed size: a few plain loads
    } else if (available > 0) {
        std::memcpy(&record, data, static_cast<size_t>(available));
    }
    return record;
}

class QFile;
class TByteBuffer;

// Fills the layers with the records of a map file's bytes, unchanged and in file
// order, each in the layer of its kind: figures whose box covers more than 5000
// square map units in the large areas, the other figures in the small objects,
// labels in the labels. A record cut short by the end keeps what is there; a length
// shorter than the record header raises (a damaged file), after the records before
// it were sorted.
void SortKartRecords(QByteArrayView bytes, TByteBuffer& large, TByteBuffer& small,
                     TByteBuffer& labels);
// The same from an open map file, read once in pieces; a read error raises with
// the system's text, the records before it sorted. Gives what the header says.
TKartFileInfo ReadKartFile(QFile& file, TByteBuffer& large, TByteBuffer& small,
                           TByteBuffer& labels);

// What the first bytes of a map file say; fewer bytes than a header say nothing.
TKartFileInfo ReadKartFileInfo(QByteArrayView headerBytes);
// The header of a map file that says `info`: all zero when it says nothing.
QByteArray KartFileInfoBytes(const TKartFileInfo& info);

// The box area that sorts figures into large areas and small objects.
int64_t BoxArea(const TKartHeader& header);

// Label texts are stored with byte i (from 1) XOR-ed with the low 8 bits of L − i + 1.
// Positions are counted in one byte: only the first L mod 256 bytes are restored.
QByteArray UnscrambleLabel(QByteArray text);
