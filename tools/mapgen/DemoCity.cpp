// The demo city: a wide river running north-north-east with an island and
// embankments; on its west bank districts of blocks and buildings on a street grid
// that follows the river, parks, a stream, main avenues, a railway; a smaller
// settlement and a wooded flood plain on the east bank; Russian labels.

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Maps.h"

namespace {

// Styles, as the renderer's table draws them.
enum Style : uint16_t {
    Water = 1,
    Block = 7,  // 7 to 25: one code per district
    Street = 26,
    Boundary = 28,
    Embankment = 29,
    Railway = 30,
    Pond = 35,
    // Park + 1 and Park + 2 are drawn too, by DistrictBlocks and MemorialPark, so 37 and 38 are
    // taken as well.
    Park = 36,
    Forest = 39,
    Meadow = 24,
    Stream = 41,
    Avenue = 57,
    House = 0,
    Station = 61,
};

constexpr double Pi = std::numbers::pi;

// The city's frame: s runs along the river (north-north-east), t across it (west-north-west).
struct Frame {
    // U and V are unit vectors at right angles, so lengths in the frame are lengths on the map.
    // At(0, 1000) is about (6530, 5242): 1000 units west-north-west of the origin.
    QPointF Origin{7500, 5000};
    QPointF U{std::sin(14 * Pi / 180), std::cos(14 * Pi / 180)};
    QPointF V{-std::cos(14 * Pi / 180), std::sin(14 * Pi / 180)};
    QPointF At(double s, double t) const { return Origin + U * s + V * t; }
    // 76 degrees, as the river leans 14 degrees from north. AngleAlongT gives -14, the direction
    // against V.
    double AngleAlongS() const { return std::atan2(U.y(), U.x()) * 180 / Pi; }
    double AngleAlongT() const {
        return std::atan2(-V.y(), -V.x()) * 180 / Pi;
    }  // read west to east
};

constexpr double SMin = -7200, SMax = 7200;
constexpr double RiverHalfWidth = 700;
constexpr double GridT0 = 850;  // first street behind the west embankment
constexpr double BlockS = 220, BlockT = 180, StreetGap = 20;
constexpr double CityTEnd = 9800;
// The cast drops the partial column: 14400 / 220 = 65.45 gives 65, and the last column ends at s =
// 7100. Rows is 49 in the same way, from 8950 / 180 = 49.7.
constexpr int Columns = int((SMax - SMin) / BlockS);
constexpr int Rows = int((CityTEnd - GridT0) / BlockT);
constexpr int RailwayRow = 20;  // the row left free for the railway
constexpr int AvenueRows[] = {4, 12, 27};
// At s = -820. Streets leaves this line out and StreamAndRailway uses it.
constexpr int StreamColumn = 29;
constexpr float StreetLabelSize = 40;  // the stream runs down this street

// The memorial hill park, an ellipse of the frame over several blocks.
constexpr double ParkS = -7200 + 41 * 220, ParkT = 850 + 8 * 180, ParkRadiusS = 520,
                 ParkRadiusT = 330;
// The limit of 1.15 instead of 1 stretches the ellipse by about 1.07, close to the 1.08 that
// MemorialPark draws it with. The block at column 41, row 8 has its middle at (1930, 2380), which
// gives 0.12 and is in; column 43 of the same row gives 1.19 and is out.
bool InPark(double s, double t) {
    const double ds = (s - ParkS) / ParkRadiusS, dt = (t - ParkT) / ParkRadiusT;
    return ds * ds + dt * dt < 1.15;
}

// The middle of the river, swinging between t = -450 and t = 50. The west bank therefore stays at
// or below t = 750, short of the first street at 850.
double RiverT(double s) { return 250 * std::sin(s / 1800) - 200; }
double WestBank(double s) { return RiverT(s) + RiverHalfWidth; }
double EastBank(double s) { return RiverT(s) - RiverHalfWidth; }
double ColumnS(int c) { return SMin + c * BlockS; }
double RowT(int r) { return GridT0 + r * BlockT; }

// Points exactly on the edge count as outside.
bool InsideMap(QPointF p) { return p.x() > 0 && p.x() < 10000 && p.y() > 0 && p.y() < 10000; }

// The part of a segment inside the map (Liang-Barsky); false when none is.
bool ClipToMap(QPointF& a, QPointF& b) {
    // t0 and t1 bound the visible part as fractions of the segment. From (-100, 50) to (300, 50)
    // the left edge gives r = -100 / -400 = 0.25, so t0 = 0.25 and the segment starts at x = 0.
    double t0 = 0, t1 = 1;
    const QPointF d = b - a;
    const double p[] = {-d.x(), d.x(), -d.y(), d.y()};
    const double q[] = {a.x(), 10000 - a.x(), a.y(), 10000 - a.y()};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: the segment is either wholly beyond it or not limited by it, and
        // dividing by p would fail.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the segment runs inward across this edge, so it limits the start; a
        // positive p limits the end.
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    // A segment that only touches a corner is dropped too. Both points are still unchanged here.
    if (t0 >= t1)
        return false;
    // `a` is overwritten next, and `b` has to be worked out from the old start.
    const QPointF start = a;
    a = start + d * t0;
    b = start + d * t1;
    return true;
}

// Area outlines are cut at the map's edge, as a map sheet is.
QList<QPointF> OnMap(QList<QPointF> points) {
    // Each coordinate is clamped by itself: (-300, 4000) becomes (0, 4000), and (-300, -200)
    // becomes the corner (0, 0). The number of points stays the same, and an outline wholly off
    // one side collapses onto that edge.
    for (QPointF& p : points) {
        p = QPointF(std::clamp(p.x(), 0.0, 10000.0), std::clamp(p.y(), 0.0, 10000.0));
    }
    return points;
}

// No point is added where the line crosses the edge, so it ends at its last vertex inside, up to
// one step short. The result may be empty.
QList<QPointF> InsideOnly(const QList<QPointF>& points) {
    QList<QPointF> inside;
    std::copy_if(points.begin(), points.end(), std::back_inserter(inside), InsideMap);
    return inside;
}

// Needs at least one point, as it repeats the first.
QList<QPointF> Closed(QList<QPointF> points) {
    points.append(points.first());
    return points;
}

// A rectangle of the frame from (s0, t0) to (s1, t1).
QList<QPointF> FrameRect(const Frame& f, double s0, double t0, double s1, double t1) {
    // The corner order matters to callers: 0 and 2 are opposite corners, 1 is the neighbour along
    // s and 3 the neighbour along t. The fifth point repeats the first.
    return Closed({f.At(s0, t0), f.At(s1, t0), f.At(s1, t1), f.At(s0, t1)});
}

// Follows t(s) from SMin to SMax, 97 points at the default step. A positive offset moves the curve
// west.
QList<QPointF> Curve(const Frame& f, double (*t)(double), double offset, double step = 150) {
    QList<QPointF> points;
    for (double s = SMin; s <= SMax; s += step) {
        points.append(f.At(s, t(s) + offset));
    }
    return points;
}

// Both columns belong to the district.
struct District {
    QString Name;
    int FirstColumn, LastColumn;
};

// The ranges follow each other without a gap or an overlap, so each column from 0 to Columns - 1
// is filled once. The position in the list also picks the block style, 7 to 11.
const District Districts[] = {
    {QStringLiteral("Кировский район"), 0, 18},
    {QStringLiteral("Советский район"), 19, 27},
    {QStringLiteral("Центральный район"), 28, 36},
    {QStringLiteral("Дзержинский район"), 37, 45},
    {QStringLiteral("Тракторозаводский район"), 46, Columns - 1},
};

const QStringList AlongStreets = {
    QStringLiteral("улица Рабоче-Крестьянская"),
    QStringLiteral("улица Советская"),
    QStringLiteral("улица Мира"),
    QStringLiteral("проспект Ленина"),
    QStringLiteral("улица Коммунистическая"),
    QStringLiteral("улица Калинина"),
    QStringLiteral("улица Пушкина"),
    QStringLiteral("улица Гагарина"),
    QStringLiteral("улица Чуйкова"),
    QStringLiteral("Университетский проспект"),
    QStringLiteral("улица Циолковского"),
    QStringLiteral("улица Маршала Жукова"),
};
const QStringList AcrossStreets = {
    QStringLiteral("улица Краснознаменская"), QStringLiteral("улица Двинская"),
    QStringLiteral("улица Донецкая"),         QStringLiteral("улица Порт-Саида"),
    QStringLiteral("улица Невская"),          QStringLiteral("улица Хиросимы"),
    QStringLiteral("улица Огарева"),          QStringLiteral("улица Канунникова"),
    QStringLiteral("улица Баррикадная"),      QStringLiteral("улица Хользунова"),
};

// Draws the city step by step into Map. All the chance in it comes from the one generator, so a
// draw added, removed or moved changes everything random that follows. Build is meant to run once
// per object, as it gives the map away.
class City {
public:
    explicit City(uint32_t seed) : Random(seed) {}

    MapWriter Build() {
        WaterAndBanks();
        // The order carries data as well as layers: DistrictBlocks and EastBankSettlement fill the
        // block lists that Buildings reads, while MemorialPark and StreamAndRailway set the
        // centres that Labels needs.
        for (int d = 0; d < int(std::size(Districts)); ++d) {
            DistrictBlocks(d);
        }
        MemorialPark();
        EastBankSettlement();
        Boundaries();
        Streets();
        StreamAndRailway();
        Avenues();
        Buildings();
        Labels();
        // Map is a member, so without the move it would be copied.
        return std::move(Map);
    }

private:
    bool IsRoadRow(int r) const { return r == RailwayRow; }

    void WaterAndBanks() {
        // The wooded flood plain of the east bank, under the river.
        QList<QPointF> plain = Curve(F, EastBank, 0);
        // Both points lie beyond the map's east side, and OnMap pulls them to its corners (10000,
        // 10000) and (10000, 0), so the plain reaches the edge.
        plain.append(F.At(SMax, -6000));
        plain.append(F.At(SMin, -6000));
        Map.Figure(Meadow, OnMap(Closed(plain)));
        for (int i = 0; i < 14; ++i) {
            const double s = SMin + 600 + Random.bounded(SMax - SMin - 1200);
            // Between 300 and 2500 units east of the bank, which keeps the middle of the wood
            // clear of the river.
            const double t = EastBank(s) - 300 - Random.bounded(2200.0);
            QList<QPointF> wood;
            const double rs = 150 + Random.bounded(350.0), rt = 100 + Random.bounded(200.0);
            for (int k = 0; k < 20; ++k) {
                const double a = k * 2 * Pi / 20;
                // Each of the 20 points gets its own factor from 0.8 to 1.2, which makes the
                // ellipse ragged.
                const double wobble = 0.8 + Random.bounded(0.4);
                wood.append(F.At(s + rs * wobble * std::cos(a), t + rt * wobble * std::sin(a)));
            }
            // Tested after the numbers are drawn, so a wood left out does not shift the random
            // sequence for the next one.
            if (InsideMap(F.At(s, t))) {
                Map.Figure(Forest, OnMap(Closed(wood)));
            }
        }

        QList<QPointF> river = Curve(F, WestBank, 0);
        QList<QPointF> east = Curve(F, EastBank, 0);
        // Up the west bank and back down the east one; with both running north the outline would
        // cross itself.
        std::reverse(east.begin(), east.end());
        river.append(east);
        Map.Figure(Water, OnMap(Closed(river)));

        QList<QPointF> island;
        const double s0 = -3600, s1 = -900;
        // The half sine is 0 at both ends and 1 in the middle, so the island tapers to points and
        // is 330 + 260 = 590 units wide at s = -2250, in a river of 1400.
        for (double s = s0; s <= s1; s += 100) {
            island.append(F.At(s, RiverT(s) - 80 + 330 * std::sin(Pi * (s - s0) / (s1 - s0))));
        }
        // Comes back along the other side and ends on the very point the outline began with, so
        // Closed is not needed.
        for (double s = s1; s >= s0; s -= 100) {
            island.append(F.At(s, RiverT(s) - 80 - 260 * std::sin(Pi * (s - s0) / (s1 - s0))));
        }
        Map.Figure(Park, island);
    }

    bool BlockFits(int c, int r) const {
        const double s0 = ColumnS(c), s1 = ColumnS(c + 1);
        // The higher bank of the block's two sides counts, as the river bends within a block. With
        // the 120 added, row 0 at t = 850 is dropped where the bank passes 730.
        const double bank = std::max(WestBank(s0), WestBank(s1)) + 120;
        // Only the middle has to be on the map, so a block at the edge may reach past it.
        return RowT(r) > bank && InsideMap(F.At((s0 + s1) / 2, RowT(r) + BlockT / 2));
    }

    QList<QPointF> BlockShape(int c, int r) const {
        // Leaves 180 by 140 units of a 220 by 180 cell, with 40 between neighbours; the street
        // runs along the grid line in the middle of that.
        return FrameRect(F, ColumnS(c) + StreetGap, RowT(r) + StreetGap, ColumnS(c + 1) - StreetGap,
                         RowT(r + 1) - StreetGap);
    }

    void DistrictBlocks(int d) {
        const auto style = uint16_t(Block + d);
        QList<QList<QPointF>> parks;
        for (int c = Districts[d].FirstColumn; c <= Districts[d].LastColumn; ++c) {
            for (int r = 0; r < Rows; ++r) {
                if (IsRoadRow(r) || !BlockFits(c, r) ||
                    InPark((ColumnS(c) + ColumnS(c + 1)) / 2, RowT(r) + BlockT / 2)) {
                    continue;
                }
                // About 7 blocks in 100 become small parks. They are not put in BuiltBlocks, so
                // Buildings leaves them empty.
                if (Random.bounded(100) < 7) {
                    parks.append(BlockShape(c, r));
                    continue;
                }
                Map.Figure(style, BlockShape(c, r));
                BuiltBlocks.append({c, r});
            }
        }
        for (const auto& park : parks) {
            Map.Figure(uint16_t(Park + 1), park);
        }
    }

    void MemorialPark() {
        // A hill park across several blocks with a pond, in the Dzerzhinsky district.
        QList<QPointF> park;
        // Holds frame coordinates, s in x and t in y. ParkCentre, set at the end, is the same
        // place on the map.
        const QPointF centre(ParkS, ParkT);
        for (int i = 0; i < 36; ++i) {
            const double a = i * 2 * Pi / 36;
            park.append(F.At(centre.x() + ParkRadiusS * 1.08 * std::cos(a),
                             centre.y() + ParkRadiusT * 1.08 * std::sin(a)));
        }
        Map.Figure(uint16_t(Park + 2), Closed(park));
        QList<QPointF> pond;
        for (int i = 0; i < 24; ++i) {
            const double a = i * 2 * Pi / 24;
            pond.append(
                F.At(centre.x() - 180 + 90 * std::cos(a), centre.y() + 60 + 45 * std::sin(a)));
        }
        Map.Figure(Pond, Closed(pond));
        ParkCentre = F.At(centre.x(), centre.y());
    }

    void EastBankSettlement() {
        for (int c = 30; c < 44; ++c) {
            for (int r = 1; r < 7; ++r) {
                // Measured from the bank at this column, so the rows step along with the river.
                // Row 1 starts 170 units from the water: 150 plus the street gap.
                const double s0 = ColumnS(c), t0 = EastBank(s0) - 150 - r * BlockT;
                const QList<QPointF> block =
                    FrameRect(F, s0 + StreetGap, t0 + StreetGap, s0 + BlockS - StreetGap,
                              t0 + BlockT - StreetGap);
                if (InsideMap(block[0]) && InsideMap(block[2])) {
                    Map.Figure(uint16_t(Block + 5), block);
                    EastBlocks.append(block);
                }
            }
        }
    }

    void Boundaries() {
        for (const District& d : Districts) {
            const double s0 = ColumnS(d.FirstColumn), s1 = ColumnS(d.LastColumn + 1);
            QList<QPointF> outline;
            // Half a column a step, so the loop lands exactly on s1, where the next district's
            // outline begins.
            for (double s = s0; s <= s1; s += 110) {
                outline.append(F.At(s, WestBank(s) + 40));
            }
            outline.append(F.At(s1, CityTEnd));
            outline.append(F.At(s0, CityTEnd));
            Map.Figure(Boundary, OnMap(Closed(outline)));
        }
    }

    void Streets() {
        for (int r = 0; r <= Rows; ++r) {
            // Avenues draws these rows in its own style.
            if (std::find(std::begin(AvenueRows), std::end(AvenueRows), r) !=
                std::end(AvenueRows)) {
                continue;
            }
            // A row street runs between the embankment's curves.
            double from = SMin;
            // Goes one step beyond SMax on purpose: s = 7320 never counts as land and so closes
            // the run still open. A row with land all the way becomes one line from -7200 to 7100.
            for (double s = SMin; s <= SMax + BlockS; s += BlockS) {
                const bool land = s <= SMax && RowT(r) > WestBank(s) + 100;
                if (!land) {
                    // A run of a single grid point has no length and is not drawn.
                    if (s - BlockS > from) {
                        StreetLine(F.At(from, RowT(r)), F.At(s - BlockS, RowT(r)));
                    }
                    from = s + BlockS;
                }
            }
        }
        for (int c = 0; c <= Columns; ++c) {
            if (c == StreamColumn) {
                continue;
            }
            const double s = ColumnS(c);
            // Begins on the embankment road, which follows the bank at the same distance of 60.
            StreetLine(F.At(s, WestBank(s) + 60), F.At(s, CityTEnd));
        }
        Map.Figure(Street, InsideOnly(Curve(F, WestBank, 60)), kkLine);  // the embankment road
    }

    // The points are copies because ClipToMap changes them. A line wholly off the map adds
    // nothing.
    void StreetLine(QPointF a, QPointF b, uint16_t style = Street) {
        if (ClipToMap(a, b)) {
            Map.Figure(style, {a, b}, kkLine);
        }
    }

    void StreamAndRailway() {
        // A small river down one street into the big one.
        QList<QPointF> stream;
        const double s = ColumnS(StreamColumn);
        // Flows from the west and goes on 60 units past the bank, so that its mouth lies in the
        // river. It sways by 14 units, within the 20 that StreetGap leaves on either side.
        for (double t = CityTEnd; t > WestBank(s) - 60; t -= 60) {
            const QPointF p = F.At(s + 14 * std::sin(t / 90), t);
            if (InsideMap(p)) {
                stream.append(p);
            }
        }
        Map.Figure(Stream, stream, kkLine);
        Map.Figure(Embankment, InsideOnly(Curve(F, WestBank, 0)), kkLine);
        Map.Figure(Embankment, InsideOnly(Curve(F, EastBank, 0)), kkLine);

        // The middle of the free row, t = 4540, with the second track 16 units further west. The
        // station fits in the same row, from 4470 to 4520.
        const double t = RowT(RailwayRow) + BlockT / 2;
        StreetLine(F.At(SMin, t), F.At(SMax, t), Railway);
        StreetLine(F.At(SMin, t + 16), F.At(SMax, t + 16), Railway);
        StationCentre = F.At(ColumnS(33), t - 45);
        Map.Figure(Station, FrameRect(F, ColumnS(33) - 90, t - 70, ColumnS(33) + 90, t - 20));
    }

    void Avenues() {
        for (int r : AvenueRows) {
            StreetLine(F.At(SMin, RowT(r)), F.At(SMax, RowT(r)), Avenue);
        }
        // The avenue that crosses the river by the bridge.
        const double s = ColumnS(26);
        // Clears both banks and ends 1400 units into the east side. At s = -1480 it passes over
        // the island too.
        StreetLine(F.At(s, CityTEnd), F.At(s, EastBank(s) - 1400), Avenue);
    }

    void Building(const QList<QPointF>& shape) {
        // Two opposite corners stand for the whole shape, so it has to list its corners in
        // FrameRect's order.
        if (InsideMap(shape[0]) && InsideMap(shape[2])) {
            Map.Figure(House, shape);
        }
    }

    void Buildings() {
        // Blocks of flats around each block's edge, a school or a shop inside some.
        for (const auto& [c, r] : BuiltBlocks) {
            // 12 units in from the block's edge, which leaves 156 by 116 units for the houses.
            const double s0 = ColumnS(c) + StreetGap + 12, s1 = ColumnS(c + 1) - StreetGap - 12;
            const double t0 = RowT(r) + StreetGap + 12, t1 = RowT(r + 1) - StreetGap - 12;
            const double depth = 14 + Random.bounded(6);
            // Steps of 48 to 77 units give two or three houses a row. More than 40 units are left
            // at each start, so the cap at s1 never makes a house shorter than 36.
            for (double s = s0; s + 40 < s1; s += 48 + Random.bounded(30)) {
                const double length = 36 + Random.bounded(40);
                Building(FrameRect(F, s, t0, std::min(s + length, s1), t0 + depth));
                if (Random.bounded(100) < 70) {
                    Building(FrameRect(F, s, t1 - depth, std::min(s + length, s1), t1));
                }
            }
            if (Random.bounded(100) < 35) {
                const double sm = (s0 + s1) / 2, tm = (t0 + t1) / 2;
                // 36 units deep in the middle of 116. The rows along the edges take at most 19
                // each, so at least 21 stay free on both sides.
                Building(FrameRect(F, sm - 30, tm - 18, sm + 30, tm + 18));
            }
        }
        for (const auto& block : EastBlocks) {
            const QPointF a = block[0], b = block[1], d = block[3];
            for (int i = 0; i < 4; ++i) {
                // Works from the corners, as the block is already in map coordinates. The houses
                // start at 0.10, 0.32, 0.54 and 0.76 of the side and take 0.14 each, so the last
                // ends at 0.90.
                const QPointF corner = a + (b - a) * (0.1 + 0.22 * i) + (d - a) * 0.2;
                const QPointF along = (b - a) * 0.14, across = (d - a) * 0.25;
                Building(
                    Closed({corner, corner + along, corner + along + across, corner + across}));
            }
        }
    }

    void Labels() {
        for (int i = 0; i < int(std::size(Districts)); ++i) {
            // Columns below 13 and above 53 are left out of the middle. The first district counts
            // from column 13 to 18, which puts its name at s = -3680.
            const District& d = Districts[i];
            const QString& name = d.Name;
            // In the middle of the district's part inside the map.
            const double s =
                (ColumnS(std::max(d.FirstColumn, 13)) + ColumnS(std::min(d.LastColumn, 53) + 1)) /
                2;
            const QPointF centre = F.At(s, RowT(15));
            const double width = MapWriter::TextExtent(130, name.size()).width();
            Map.Label(centre - QPointF(width / 2, 0), 0, 130, name);
        }
        AlongLabels();
        AcrossLabels();
        const double riverS = 2600;
        const QPointF river = F.At(riverS, RiverT(riverS));
        // Steps back half the text's length along the river, so that the name is centred on the
        // point. 5 is the number of letters in this name and has to change with it.
        Map.Label(river - F.U * (MapWriter::TextExtent(160, 5).width() / 2), F.AngleAlongS(), 160,
                  QStringLiteral("Волга"));
        const QPointF island = F.At(-2250, RiverT(-2250) - 80);
        Map.Label(island - F.U * (MapWriter::TextExtent(40, 17).width() / 2), F.AngleAlongS(), 40,
                  QStringLiteral("остров Сарпинский"));
        Map.Label(ParkCentre - QPointF(MapWriter::TextExtent(60, 13).width() / 2, -80), 0, 60,
                  QStringLiteral("Мамаев курган"));
        Map.Label(StationCentre - QPointF(MapWriter::TextExtent(30, 6).width() / 2, 70), 0, 30,
                  QStringLiteral("Вокзал"));
        const QPointF east = F.At(ColumnS(37), EastBank(ColumnS(37)) - 800);
        Map.Label(east - QPointF(MapWriter::TextExtent(90, 13).width() / 2, 0), 0, 90,
                  QStringLiteral("Краснослободск"));
    }

    // Along-river street names on their streets, repeated every few blocks.
    void AlongLabels() {
        for (int r = 1; r <= Rows; r += 2) {
            // Odd rows only, so r / 2 counts 0, 1, 2 and takes the names in turn, starting over
            // after the twelfth.
            const QString& name = AlongStreets[(r / 2) % AlongStreets.size()];
            const double width = MapWriter::TextExtent(StreetLabelSize, name.size()).width();
            // Starts at column 4 or 6 in turn, so names on neighbouring labelled rows do not stand
            // side by side.
            for (int c = 3 + r % 4; c < Columns - 3; c += 9) {
                const QPointF mid = F.At(ColumnS(c), RowT(r));
                // A full width is asked for on both sides although the text takes half, which
                // keeps names away from the map's edge.
                if (BlockFits(c, std::max(r - 1, 0)) && InsideMap(mid - F.U * width) &&
                    InsideMap(mid + F.U * width)) {
                    Map.Label(mid - F.U * (width / 2), F.AngleAlongS(), StreetLabelSize, name);
                }
            }
        }
    }

    void AcrossLabels() {
        const QPointF east = -F.V;  // across streets are read from west to east
        for (int c = 2; c < Columns; c += 4) {
            const QString& name = AcrossStreets[(c / 4) % AcrossStreets.size()];
            const double width = MapWriter::TextExtent(StreetLabelSize, name.size()).width();
            // The start depends on the column, row 4 for column 2, row 2 for column 6 and row 3
            // for column 10, which staggers the names.
            for (int r = 2 + c % 3; r < Rows - 2; r += 8) {
                // Half a block past the row line, so that the middle of the name falls between two
                // crossings.
                const QPointF mid = F.At(ColumnS(c), RowT(r) + BlockT / 2);
                if (!IsRoadRow(r) && BlockFits(c, r) && InsideMap(mid - east * width)) {
                    Map.Label(mid - east * (width / 2), F.AngleAlongT(), StreetLabelSize, name);
                }
            }
        }
    }

    QRandomGenerator Random;
    Frame F;
    MapWriter Map;
    // Column and row of each block with a district's style, in the order drawn. Buildings goes
    // through it in that order, which the random sequence depends on.
    QList<std::pair<int, int>> BuiltBlocks;
    QList<QList<QPointF>> EastBlocks;
    QPointF ParkCentre, StationCentre;
};

}  // namespace

// A new City for each call, so the same seed gives the same map.
MapWriter DemoCity(uint32_t seed) { return City(seed).Build(); }
