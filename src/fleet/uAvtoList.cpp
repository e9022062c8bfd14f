#include "fleet/uAvtoList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>

#include <QHash>

#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "platform/RegionalFormat.h"
#include "platform/Round.h"
#include "platform/TextLines.h"
#include "protocol/FleetLines.h"
#include "protocol/Gprmc.h"

namespace {

constexpr size_t MaxAvto = 100;
// A longer directory is damaged: a small compressed reply of empty lines could
// otherwise claim gigabytes of records.
constexpr qsizetype MaxDirectoryLines = 100000;
// A typed coordinate beyond the largest in degrees was typed without its decimal point.
double TypedDegrees(double value, double largest) {
    return std::abs(value) > largest ? value / 100 : value;
}

// "identifier name", decoded at once.
QString Entry(const TAvtoRec& rec) {
    char bytes[16 + 1 + 32];
    const QByteArrayView id = rec.AvtoID.View(), name = rec.AvtoName.View();
    std::copy(name.begin(), name.end(), std::copy(id.begin(), id.end(), bytes) + 1);
    bytes[id.size()] = ' ';
    return Cp1251::Decode(QByteArrayView(bytes, id.size() + 1 + name.size()));
}

// Entry(rec) == entry, without making it.
bool SameEntry(const QString& entry, const TAvtoRec& rec) {
    const QByteArrayView id = rec.AvtoID.View(), name = rec.AvtoName.View();
    return entry.size() == id.size() + 1 + name.size() && entry[id.size()] == u' ' &&
           Cp1251::DecodesTo(id, QStringView(entry).first(id.size())) &&
           Cp1251::DecodesTo(name, QStringView(entry).sliced(id.size() + 1));
}

// Whether the field already holds the bytes, as FromBytes would keep them; if not,
// it is set to them.
template <int N>
bool KeepBytes(ShortString<N>& field, QByteArrayView bytes) {
    if (field.View() == bytes) {
        return true;
    }
    field = ShortString<N>::FromBytes(bytes);
    return false;
}

}  // namespace

TAvtoList::TAvtoList() : Avtos(MaxAvto) {}

QByteArrayView TAvtoList::GetField(QByteArrayView text, int n, char separator) {
    return FieldOf(text, n, separator);
}

void TAvtoList::LoadDirectory(TByteBuffer& reply) {
    FixTimeFormat = RegionalFormat{};
    TTextLines lines;
    lines.Assign(reply.ReadRest());
    if (lines.Count() > MaxDirectoryLines) {
        throw std::runtime_error(QStringLiteral("Справочник повреждён: больше %1 строк")
                                     .arg(MaxDirectoryLines)
                                     .toStdString());
    }
    // What the table knew of each vehicle. A vehicle in its old place is found there; the
    // index of the others by identifier is made at the first one that moved (the first of
    // two alike counts). The records move aside whole rather than copied, and the new
    // ones are written over the room of the directory before.
    std::vector<TAvtoRec> previous;
    previous.swap(Avtos);
    Avtos.swap(Spare.Room);
    Avtos.resize(previous.size());
    const size_t known = size_t(Count);
    QHash<QByteArrayView, size_t> moved;
    bool indexed = false;
    static const TAvtoRec unknown;
    const auto knownAs = [&](QByteArrayView id, size_t i) -> const TAvtoRec& {
        if (i < known && previous[i].AvtoID.View() == id) {
            return previous[i];
        }
        if (!indexed) {
            indexed = true;
            moved.reserve(qsizetype(known));
            for (size_t j = known; j-- > 0;) {
                moved.insert(previous[j].AvtoID.View(), j);
            }
        }
        const auto found = moved.constFind(id);
        return found == moved.cend() ? unknown : previous[*found];
    };
    if (size_t(lines.Count()) > Avtos.size()) {
        Avtos.resize(size_t(lines.Count()));
    }
    // A sentence the record was left with by the directory before is not read again,
    // unless the years' window has moved since.
    const bool sameWindow = FixTimeFormat.WindowStart == DirectoryWindow;
    std::vector<QByteArrayView> sentences;
    sentences.swap(SpareSentences.Room);
    sentences.resize(size_t(lines.Count()));
    // Names keeps each entry whose text is the same: no new string for it, and no new
    // list while none changes.
    for (qsizetype i = 0; i < lines.Count(); ++i) {
        const TDirectoryLine line = ReadDirectoryLine(lines.Line(i));
        const auto id = ShortString<16>::FromBytes(line.AvtoId);
        const TAvtoRec& was = knownAs(id.View(), size_t(i));
        TAvtoRec& rec = Avtos[size_t(i)];
        rec = was;
        rec.AvtoID = id;
        const bool nameKept = KeepBytes(rec.AvtoName, line.AvtoName);
        bool settled = was.AsDirectoryLeft && sameWindow;
        if (settled) {  // then `was` is a record of the directory before
            const auto from = size_t(&was - previous.data());
            settled = from < Sentences.size() && Sentences[from] == line.Sentence;
        }
        if (!settled) {  // else LastSentence holds the sentence already
            rec.LastSentence = ShortString<64>::FromBytes(line.Sentence);
            TakeFix(line.Sentence, rec);
        }
        rec.AsDirectoryLeft = true;
        sentences[size_t(i)] = line.Sentence;
        if (i >= Names.size()) {
            Names.append(Entry(rec));
        } else if (!(nameKept && was.AsDirectoryLeft && &was == &previous[size_t(i)]) &&
                   !SameEntry(std::as_const(Names)[i], rec)) {
            Names[i] = Entry(rec);
        }
    }
    if (Names.size() > lines.Count()) {
        Names.resize(lines.Count());
    }
    // Records beyond the directory keep what they held.
    const auto beyond = qsizetype(std::min(size_t(lines.Count()), previous.size()));
    std::copy(previous.begin() + beyond, previous.end(), Avtos.begin() + beyond);
    Count = int32_t(lines.Count());
    DirectoryWindow = FixTimeFormat.WindowStart;
    Spare.Room.swap(previous);
    DirectoryText = std::move(lines);
    Sentences.swap(sentences);
    SpareSentences.Room.swap(sentences);
}

bool TAvtoList::LoadPosition(TByteBuffer& reply) {
    FixTimeFormat = RegionalFormat{};
    PolledVoid = false;
    reply.SetPosition(0);
    const QByteArray text = reply.ReadRest();
    const auto [id, sentence] = ReadPositionLine(text);
    const TGprmcFields fields(sentence);
    bool accepted = false;
    for (int i = 0; i < Count; ++i) {
        TAvtoRec& rec = Avtos[size_t(i)];
        if (rec.AvtoID.View() != id) {
            continue;
        }
        if (fields.IsGprmc() && fields.Void()) {
            PolledVoid = true;
            accepted = false;
            continue;
        }
        TAvtoRec read = rec;
        accepted = ReadFields(fields, read);
        if (accepted) {
            read.HasPosition = true;
            read.AsDirectoryLeft = false;
            rec = read;
            LastPolled = i;
        }
    }
    return accepted;
}

bool TAvtoList::TakeFix(QByteArrayView sentence, TAvtoRec& rec) const {
    const TGprmcFields fields(sentence);
    if (fields.Void()) {
        return false;
    }
    // What ReadFields writes, put back when the sentence is not taken: cheaper than
    // reading into a copy of the whole record.
    const auto [mapX, mapY, fixTime, speed, course] =
        std::tuple(rec.MapX, rec.MapY, rec.FixTime, rec.Speed, rec.Course);
    bool taken = false;
    try {
        taken = ReadFields(fields, rec);
    } catch (const EConvertError&) {
    }
    if (!taken) {
        std::tie(rec.MapX, rec.MapY, rec.FixTime, rec.Speed, rec.Course) =
            std::tuple(mapX, mapY, fixTime, speed, course);
        return false;
    }
    rec.HasPosition = true;
    return true;
}

bool TAvtoList::ParseGPRMC(QByteArrayView sentence, TAvtoRec& rec) const {
    return ReadFields(TGprmcFields(sentence), rec);
}

// Field by field in the sentence's order: a field that cannot be read raises with the
// record holding those before it. It writes MapX, MapY, FixTime, Speed and Course alone
// (TakeFix relies on it).
bool TAvtoList::ReadFields(const TGprmcFields& field, TAvtoRec& rec) const {
    if (!field.IsGprmc()) {
        return false;
    }
    rec.MapX = field.Latitude();
    rec.MapY = field.Longitude();
    GeoToMap(rec.MapX, rec.MapY);  // in place: latitude and longitude in, map x and y out
    rec.FixTime = field.FixTime(FixTimeFormat);
    const std::optional<int32_t> speed = field.Speed();
    rec.Speed = speed.value_or(0);
    rec.Course = field.Course();
    return speed.has_value();
}

void TAvtoList::SetReference(const TGeoReference& reference) {
    const TGeoReference old = Geo;
    Geo = reference;
    for (int i = 0; i < Count; ++i) {
        TAvtoRec& rec = Avtos[size_t(i)];
        double latitudeToX = old.Lat0 + rec.MapY * old.LatPerUnit;
        double longitudeToY = old.Lon0 + rec.MapX * old.LonPerUnit;
        GeoToMap(latitudeToX, longitudeToY);
        rec.MapX = latitudeToX;
        rec.MapY = longitudeToY;
        rec.AsDirectoryLeft = false;  // its sentence would be read at the new reference
    }
}

void TAvtoList::GeoToMap(double& latitudeToX, double& longitudeToY) const {
    const double lat = latitudeToX, lon = longitudeToY;
    latitudeToX = (lon - Geo.Lon0) / Geo.LonPerUnit;
    longitudeToY = (lat - Geo.Lat0) / Geo.LatPerUnit;
}

bool TAvtoList::TextToMap(const QString& latitude, const QString& longitude, double& x,
                          double& y) const {
    // Blanks around a typed number are no part of it.
    const std::optional<double> lat = TryStrToFloat(latitude.trimmed().toLatin1());
    const std::optional<double> lon = TryStrToFloat(longitude.trimmed().toLatin1());
    if (!lat || !lon) {
        return false;
    }
    x = TypedDegrees(*lat, 90);
    y = TypedDegrees(*lon, 180);
    GeoToMap(x, y);
    return true;
}
