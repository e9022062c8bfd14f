/*
 * Works out where each vehicle is from its stored parameters and the time asked; no state advances
 * between calls, so moments can be asked in any order. The constructor draws the parameters from a
 * seeded generator, on streets that StreetsOf can supply or on a made-up grid. At turns a time
 * into a distance along the path, then into degrees through Reference, and Directory and Position
 * send its result through Sentence. A vehicle given a recording by Replay skips that arithmetic
 * and takes its fixes from there.
 */
#include "Fleet.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Recording.h"
#include "map/KartFormat.h"
#include "platform/Cp1251.h"
#include "protocol/FleetLines.h"
#include "protocol/Gprmc.h"

namespace {

// Streets the fleet drives are at least this long (map units, about metres), or half
// as long as the longest street of the map when that is shorter.
constexpr double LongStreet = 1500;

const QStringList Models = {
    QStringLiteral("ГАЗель"),    QStringLiteral("ПАЗ-3205"), QStringLiteral("КамАЗ-5320"),
    QStringLiteral("ЛиАЗ-5256"), QStringLiteral("УАЗ-452"),  QStringLiteral("ЗИЛ-130"),
    QStringLiteral("МАЗ-103"),   QStringLiteral("Соболь"),
};
const QStringList Drivers = {
    QStringLiteral("Иванов"),   QStringLiteral("Петров"),  QStringLiteral("Сидоров"),
    QStringLiteral("Кузнецов"), QStringLiteral("Смирнов"), QStringLiteral("Попов"),
    QStringLiteral("Волков"),   QStringLiteral("Морозов"), QStringLiteral("Лебедев"),
    QStringLiteral("Козлов"),   QStringLiteral("Новиков"), QStringLiteral("Зайцев"),
};

double PathLength(const QList<QPointF>& path) {
    double length = 0;
    for (qsizetype i = 1; i < path.size(); ++i) {
        length += std::hypot(path[i].x() - path[i - 1].x(), path[i].y() - path[i - 1].y());
    }
    return length;
}

// A walk of a few blocks over a grid of roads 500 units apart.
QList<QPointF> GridWalk(QRandomGenerator& random) {
    // The start is a crossing from 1 to 18 each way and later ones stay within 1 to 19, so points
    // lie between 500 and 9500 units.
    QPoint at(1 + random.bounded(18), 1 + random.bounded(18));
    QList<QPointF> path{QPointF(at * 500)};
    for (int step = 0; step < 12; ++step) {
        const int direction = random.bounded(4);
        const QPoint next = at + QPoint(direction == 0   ? 1
                                        : direction == 1 ? -1
                                                         : 0,
                                        direction == 2   ? 1
                                        : direction == 3 ? -1
                                                         : 0) *
                                     (1 + random.bounded(3));
        // A step off the grid is skipped, not drawn again, so a walk has at most 13 points.
        if (next.x() < 1 || next.x() > 19 || next.y() < 1 || next.y() > 19) {
            continue;
        }
        at = next;
        path.append(QPointF(at * 500));
    }
    return path;
}

QList<QPointF> LinePoints(const QByteArray& data, qsizetype at, const TKartHeader& header) {
    QList<QPointF> line;
    // Points are pairs of 4-byte floats, bounded both by the record's own length and by the end of
    // the data; a tail shorter than 8 bytes is ignored.
    for (qsizetype p = at + KindTwoPointsOffset; p + 8 <= std::min(at + header.Length, data.size());
         p += 8) {
        float xy[2];
        std::memcpy(xy, data.constData() + p, 8);
        line.append(QPointF(xy[0], xy[1]));
    }
    return line;
}

}  // namespace

Fleet::Fleet(int vehicles, uint32_t seed, std::vector<QList<QPointF>> streets,
             const TGeoReference& reference)
    : Reference(reference) {
    // Everything random comes from this one generator, so adding, removing or moving a draw
    // changes the vehicles after it for the same seed.
    QRandomGenerator random(seed);
    for (int i = 0; i < vehicles; ++i) {
        Vehicle v;
        v.Id = "A" + QByteArray::number(100 + i);
        v.Name = Cp1251::Encode(Models[random.bounded(int(Models.size()))] + u' ' +
                                Drivers[random.bounded(int(Drivers.size()))]);
        v.Path = streets.empty() ? GridWalk(random)
                                 : streets[size_t(random.bounded(int(streets.size())))];
        v.Length = PathLength(v.Path);
        v.Speed = (20 + random.bounded(40)) / 3.6;  // 20 to 60 km/h
        // At least 60 seconds, which also keeps the cycle that At divides by above zero.
        v.DriveSeconds = 60 + random.bounded(600);
        // About 15 vehicles in 100 make long stops of 30 to 90 minutes; the others stand for 20 to
        // 119 seconds.
        v.StopSeconds =
            random.bounded(100) < 15 ? 1800 + random.bounded(3600) : 20 + random.bounded(100);
        v.Offset = random.bounded(86400);
        Vehicles.push_back(v);
    }
}

std::vector<QList<QPointF>> Fleet::StreetsOf(const QString& mapFile) {
    QFile file(mapFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The records in file order, whatever layer they load into; lines of one style
    // that go on where the one before ended are one street.
    std::vector<QList<QPointF>> lines;
    // -1 equals no road style, so a road that follows some other record starts a new street.
    int lastStyle = -1;
    const QByteArray data = file.readAll();
    for (qsizetype at = KartFileHeaderSize; at + qsizetype(sizeof(TKartHeader)) <= data.size();) {
        const auto header = ReadRecord<TKartHeader>(data.constData() + at, data.size() - at);
        const bool road =
            header.Style == 26 || header.Style == 27 || (header.Style >= 57 && header.Style <= 60);
        if (header.Kind == kkLine && road) {
            const QList<QPointF> line = LinePoints(data, at, header);
            // Pieces join only when their records are neighbours and the end points are exactly
            // equal. A-B followed by B-C becomes A-B-C: the shared point is dropped from the
            // second piece.
            if (!lines.empty() && header.Style == lastStyle && !line.isEmpty() &&
                !lines.back().isEmpty() && lines.back().back() == line.front()) {
                lines.back().append(line.mid(1));
            } else {
                lines.push_back(line);
            }
            lastStyle = header.Style;
        } else {
            lastStyle = -1;
        }
        const int32_t length = header.Length;  // packed: read, not referred to
        // A length of zero would read the same record for ever, and a negative one would step
        // backwards.
        if (length < qsizetype(sizeof(TKartHeader))) {
            break;  // a damaged file: what follows cannot be found
        }
        at += length;
    }
    double longest = 0;
    for (const QList<QPointF>& line : lines) {
        longest = std::max(longest, PathLength(line));
    }
    std::vector<QList<QPointF>> streets;
    for (const QList<QPointF>& line : lines) {
        // With a longest street of 5000 the bound is 1500, with one of 2000 it is 1000. Half the
        // longest is always below the longest, so a map of short streets still yields some.
        if (line.size() > 1 && PathLength(line) > std::min(LongStreet, longest / 2)) {
            streets.push_back(line);
        }
    }
    return streets;
}

TGeoReference Fleet::ReferenceOf(const QString& mapFile) {
    QFile file(mapFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return FixedGeoReference;
    }
    return ReadKartFileInfo(file.read(KartFileHeaderSize)).Reference.value_or(FixedGeoReference);
}

int Fleet::Find(QByteArrayView id) const {
    for (int i = 0; i < Count(); ++i) {
        if (Vehicles[size_t(i)].Id == id) {
            return i;
        }
    }
    return -1;
}

void Fleet::Replay(const QByteArray& id, const QString& name,
                   std::shared_ptr<const Recording> recording) {
    // A vehicle already known keeps its name, and `name` is used only for a new one. New vehicles
    // go at the end, so existing indexes stay valid, but references got from Id or Name may not
    // survive the growth.
    int index = Find(id);
    if (index < 0) {
        index = Count();
        Vehicles.push_back({id, Cp1251::Encode(name), {QPointF()}, 0, 0, 1, 0, 0, nullptr});
    }
    Vehicles[size_t(index)].Recorded = std::move(recording);
}

// Cycles of driving and standing; the vehicle runs along its path and back.
Fleet::Fix Fleet::At(int index, const QDateTime& time) const {
    const Vehicle& v = Vehicles[size_t(index)];
    // The fix returned here carries the recording's own time, not the time asked for.
    if (v.Recorded) {
        return v.Recorded->At(time);
    }
    const qint64 t = time.toSecsSinceEpoch() + v.Offset;
    const qint64 cycle = v.DriveSeconds + v.StopSeconds;
    const qint64 inCycle = t % cycle;
    const bool driving = inCycle < v.DriveSeconds;
    const qint64 wholeCycles = t / cycle;
    // The distance covered since the epoch: whole cycles first, then the current one, held at its
    // full drive during the stop so that the vehicle stands where it arrived. With speed 10, 100 s
    // driving, 20 s standing and t = 250, that is 2 * 1000 + 10 * 10 = 2100.
    double travelled = double(wholeCycles) * v.DriveSeconds * v.Speed +
                       double(std::min<qint64>(inCycle, v.DriveSeconds)) * v.Speed;
    // One round trip is twice the path. On a path of 600, 2100 leaves 900, which is past the far
    // end, so the vehicle is on its way back at 1200 - 900 = 300 from the start.
    travelled = std::fmod(travelled, 2 * v.Length);
    const bool back = travelled > v.Length;
    double along = back ? 2 * v.Length - travelled : travelled;
    QPointF position = v.Path.back(), direction(1, 0);
    for (qsizetype i = 1; i < v.Path.size(); ++i) {
        const QPointF d = v.Path[i] - v.Path[i - 1];
        const double length = std::hypot(d.x(), d.y());
        // The last segment takes whatever is left, so rounding in the summed lengths cannot carry
        // the vehicle past the end; a segment of no length is not divided by.
        if (along <= length || i == v.Path.size() - 1) {
            position = v.Path[i - 1] + d * (length > 0 ? std::min(along, length) / length : 0);
            direction = back ? -d : d;
            break;
        }
        along -= length;
    }
    // The arguments are x, then y, so that the angle runs clockwise from the y axis: (1, 0) gives
    // 90, and (-1, 0) gives -90, which becomes 270.
    double course = std::atan2(direction.x(), direction.y()) * 180 / std::numbers::pi;
    if (course < 0) {
        course += 360;
    }
    // A map's reference may reach past the globe: its vehicles stop at the poles and
    // at the date line.
    return {time, std::clamp(Reference.Lat0 + position.y() * Reference.LatPerUnit, -90.0, 90.0),
            std::clamp(Reference.Lon0 + position.x() * Reference.LonPerUnit, -180.0, 180.0),
            driving ? v.Speed : 0, course};
}

QByteArray Fleet::Sentence(const Fix& fix) {
    // Metres per second become knots by way of km/h: 10 m/s is 36 km/h, about 19.44 knots.
    return WriteGprmc(fix.Time, fix.Latitude, fix.Longitude, fix.SpeedMetresPerSecond * 3.6 / 1.852,
                      fix.Course);
}

QByteArray Fleet::Directory(const QDateTime& now) const {
    QByteArray text;
    for (int i = 0; i < Count(); ++i) {
        text += WriteDirectoryLine(Vehicles[size_t(i)].Id, Vehicles[size_t(i)].Name,
                                   Sentence(At(i, now)));
    }
    return text;
}

QByteArray Fleet::Position(int vehicle, const QDateTime& now) const {
    return WritePositionLine(Vehicles[size_t(vehicle)].Id, Sentence(At(vehicle, now)));
}
