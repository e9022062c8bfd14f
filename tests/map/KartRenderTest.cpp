/*
 * Builds small maps in memory, draws them into a QImage and checks single pixels, or compares the
 * picture with one drawn directly through QPainter. The drawing tests go through one fixture
 * method, which sorts the records into large, small and label layers and paints them in that
 * order; the style table and the ring splitter are called directly, without a picture. Tables of
 * cases mostly stand in pairs on either side of a limit, so a limit that moves by one pixel fails
 * by name. Label pictures are compared whole, so both sides must use the same application font and
 * pixel size.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <cmath>
#include <vector>

#include "MapWriter.h"
#include "map/KartBands.h"
#include "map/KartFormat.h"
#include "map/KartRender.h"
#include "map/KartRings.h"
#include "platform/Cp1251.h"
#include "support/Printers.h"
#include "support/TextApart.h"

namespace {

// White doubles as "nothing was drawn here", since it is the colour of the cleared picture. An
// RGB32 pixel reads back opaque, so it compares equal to these opaque colours.
const QColor White(255, 255, 255), Green(34, 162, 34), PaleGreen(192, 220, 192),
    Silver(192, 192, 192), Black(0, 0, 0);

// A 100 × 100 picture whose centre pixel (50, 50) shows map point (0, 0) at scale 1,
// so map (x, y) is pixel (50 + x, 50 − y).
class KartRenderTest : public ::testing::Test {
protected:
    // Runs the drawing sequence over a fresh picture: sort, clear, large layer, small layer,
    // labels. Figures of the small layer therefore cover those of the large one, and labels lie
    // over both. The defaults give plain figures and Windows-1251 labels with no cache.
    QImage Render(const MapWriter& map, float scale = 1, QSize size = QSize(100, 100),
                  bool utf8Labels = false, TKartLabelCache* cache = nullptr,
                  bool figureLooks = false) {
        TByteBuffer large, small, labels;
        SortKartRecords(map.Bytes(), large, small, labels);
        QImage picture(size, QImage::Format_RGB32);
        QPainter canvas(&picture);
        // Map (0, 0) goes to half the size in each direction, so a 200 × 200 picture has it at
        // pixel (100, 100) and not at (50, 50).
        TKartRenderer renderer(canvas,
                               {QPoint(0, 0), scale, QPoint(size.width() / 2, size.height() / 2)},
                               size, QRect(), cache);
        // A new QImage holds undefined pixels, so the clearing must come before any layer; the
        // tests that expect white depend on it.
        renderer.ClearKart();
        renderer.SetFigureLooks(figureLooks);
        renderer.DrawLargeLayer(large);
        renderer.DrawSmallLayer(small);
        // Font colour and encoding are set before the label layer, since they have to be in force
        // when its text is read and drawn.
        renderer.SetFontColour(Black);
        renderer.SetUtf8Labels(utf8Labels);
        renderer.DrawLabelLayer(labels);
        return picture;
    }

    // Five points, the last repeating the first, so the outline is closed. The walk begins at (x1,
    // y1), which matters for areas with holes: that first corner is the one repeated after each
    // island.
    static QList<QPointF> Rect(float x1, float y1, float x2, float y2) {
        return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
    }
    // A closed square filling its own box.
    static void Square(MapWriter& map, uint16_t style, float x1, float y1, float x2, float y2) {
        map.Figure(style, Rect(x1, y1, x2, y2));
    }
    static QColor At(const QImage& picture, int x, int y) { return picture.pixelColor(x, y); }
    // Rows of column x whose pixel has the colour.
    static int Thickness(const QImage& picture, int x, QColor colour) {
        // Counts matching rows over the whole column, not one unbroken run: two separate lines of
        // 1 pixel give 2, just as one line of 2 pixels does.
        int rows = 0;
        for (int y = 0; y < picture.height(); ++y) {
            rows += picture.pixelColor(x, y) == colour;
        }
        return rows;
    }
};

}  // namespace

TEST_F(KartRenderTest, SmallObjectsAreDrawnOnlyWiderOrTallerThan4PixelsAndInsideThePicture) {
    // Y grows northwards, so Y1 is the top edge. A right edge at 50 falls on pixel 100, one past
    // the last column 99, and counts as touching; 49 falls on pixel 99 and is inside. On the left,
    // -50 is pixel 0 and touches, while -49 is pixel 1. Each probe lies within the square's fill,
    // clear of its black outline.
    const struct {
        const char* Name;
        float X1, Y1, X2, Y2;
        QPoint Probe;
        bool Drawn;
    } cases[] = {{"4 pixels wide and tall", 0, 4, 4, 0, {52, 48}, false},
                 {"5 pixels wide, 4 tall", 0, 4, 5, 0, {52, 48}, true},
                 {"4 pixels wide, 5 tall", 0, 5, 4, 0, {52, 48}, true},
                 {"touching the left border", -50, 10, -40, 0, {2, 45}, false},
                 {"one pixel inside the left", -49, 10, -39, 0, {3, 45}, true},
                 {"touching the top border", 0, 50, 10, 40, {55, 2}, false},
                 {"one pixel inside the top", 0, 49, 10, 39, {55, 3}, true},
                 {"touching the right border", 40, 10, 50, 0, {97, 45}, false},
                 {"one pixel inside the right", 39, 10, 49, 0, {96, 45}, true},
                 {"touching the bottom border", 0, -40, 10, -50, {55, 97}, false},
                 {"one pixel inside the bottom", 0, -39, 10, -49, {55, 96}, true}};
    for (const auto& c : cases) {
        MapWriter map;
        Square(map, 36, c.X1, c.Y1, c.X2, c.Y2);
        EXPECT_EQ(At(Render(map), c.Probe.x(), c.Probe.y()) == Green, c.Drawn) << c.Name;
    }
}

TEST_F(KartRenderTest, NorthSouthLinesAreDrawnInBothPasses) {
    const QColor Red(255, 0, 0), Blue(0, 0, 255);
    // The first three boxes have no width at all, so the height alone has to let the line through:
    // from 2 to -3 is 5 pixels and drawn, from 2 to -2 is 4 and not.
    const struct {
        const char* Name;
        uint16_t Style;
        QList<QPointF> Points;
        // Left, top, right, bottom in map units, given explicitly and apart from the points.
        MapWriter::Box Box;
        QPoint Probe;
        QColor Colour;  // white: not drawn
    } cases[] = {
        {"a street 20 pixels long", 57, {{0, 10}, {0, -10}}, {0, 10, 0, -10}, {50, 50}, Red},
        {"5 pixels long", 57, {{0, 2}, {0, -3}}, {0, 2, 0, -3}, {50, 50}, Red},
        {"4 pixels long", 57, {{0, 2}, {0, -2}}, {0, 2, 0, -2}, {50, 50}, White},
        {"a river through the picture, large",
         41,
         {{0, 1500}, {0, -1500}},
         {-1, 1500, 1, -1500},
         {50, 50},
         Blue},
    };
    for (const auto& c : cases) {
        MapWriter map;
        map.Figure(c.Style, c.Points, kkArea, c.Box);
        TByteBuffer large, small, labels;
        SortKartRecords(map.Bytes(), large, small, labels);
        // Guards the table itself: the river has to land in the large layer and the streets
        // outside it, or a case could pass without exercising the pass it is meant for.
        ASSERT_EQ(large.Size() > 0, c.Style == 41) << c.Name << ": the layer the case is about";
        EXPECT_EQ(At(Render(map), c.Probe.x(), c.Probe.y()), c.Colour) << c.Name;
    }
}

TEST_F(KartRenderTest, ALargeAreaIsDrawnUnlessItsBoxReachesAllFourBorders) {
    MapWriter covering;
    // The points cover the picture in this map and the next, so the box alone decides. Its edges
    // at ±50 fall on pixels 0 and 100, reaching every border; with the right edge at 49, pixel 99,
    // the figure is drawn.
    covering.Figure(36, Rect(-60, 60, 60, -60), kkArea, {-50, 50, 50, -50});
    EXPECT_EQ(At(Render(covering), 50, 50), White) << "covers the whole picture: skipped";

    MapWriter inside;
    inside.Figure(36, Rect(-60, 60, 60, -60), kkArea, {-50, 50, 49, -50});
    EXPECT_EQ(At(Render(inside), 50, 50), Green) << "ends one pixel inside the right border";

    MapWriter far;
    // Runs from pixel -450 to pixel 10 across, so a strip at the left is all that shows, and the
    // probe at column 5 is in it.
    far.Figure(36, Rect(-500, 500, -40, -500));
    EXPECT_EQ(At(Render(far), 5, 50), Green) << "far outside, still drawn and clipped";

    // 3·10^9 pixels wide: beyond 32 bits, its corners are taken at ±2^24 pixels.
    MapWriter wide;
    // The band covers rows 40 to 60. The probes at both side borders show that its ends still lie
    // outside the picture, and row 30 shows that pulling in the corners did not spread it up or
    // down.
    wide.Figure(36, Rect(-1.5e9f, 10, 1.5e9f, -10));
    const QImage band = Render(wide);
    EXPECT_EQ(At(band, 50, 50), Green) << "a band wider than 32 bits is drawn";
    EXPECT_EQ(At(band, 0, 45), Green);
    EXPECT_EQ(At(band, 99, 55), Green);
    EXPECT_EQ(At(band, 50, 30), White) << "and only where it is";
}

TEST_F(KartRenderTest, StylesSwitchAndStyles26And30KeepTheBrushColour) {
    // The order of the squares is the test: a style that keeps the brush is filled with whatever
    // the square before it left. Moving or removing one changes the expected colour of the next.
    MapWriter map;
    Square(map, 26, -45, 45, -25, 25);  // first of the pass: the white of the cleared picture
    Square(map, 7, -20, 45, 0, 25);
    Square(map, 26, 5, 45, 25, 25);  // kept: the pale green of style 7
    Square(map, 36, -45, 0, -25, -20);
    Square(map, 30, -20, 0, 0, -20);  // kept: the green of style 36
    Square(map, 28, 5, 0, 25, -20);   // not filled at all
    const QImage picture = Render(map, 1, QSize(100, 100));
    // Probes sit at the middle of each 20-pixel square, 10 pixels from its edges, because style 26
    // has a pen 8 pixels wide that reaches about 4 pixels inwards.
    EXPECT_EQ(At(picture, 15, 15), White);
    EXPECT_EQ(At(picture, 40, 15), PaleGreen);
    EXPECT_EQ(At(picture, 65, 15), PaleGreen);
    EXPECT_EQ(At(picture, 40, 60), Green);
    EXPECT_EQ(At(picture, 65, 60), White);
    EXPECT_EQ(At(picture, 55, 50), Black) << "style 28's outline";
}

TEST(KartStyle, EveryGroupOfTheStyleTableFromItsFirstToItsLastCode) {
    using Fill = TKartStyle::Fill;
    const QColor Water(166, 202, 240), Navy(0, 0, 128), Blue(0, 0, 255), Red(255, 0, 0);
    // Each group lists its first and last code, so a range boundary shifted by one shows up in one
    // of two neighbouring groups. The last row takes codes outside the ranges, 0 and 61 next to
    // them and 65535 as the largest 16-bit value.
    const struct {
        std::vector<int> Codes;
        Fill Brush;
        QColor BrushColour, PenColour;
        int PenWidth;  // at scale 1
    } groups[] = {
        {{1, 6}, Fill::Colour, Water, Navy, 1},    {{7, 25}, Fill::Colour, PaleGreen, Black, 1},
        {{26, 27}, Fill::Kept, {}, Silver, 8},     {{28, 29}, Fill::None, {}, Black, 1},
        {{30, 34}, Fill::Kept, {}, Black, 2},      {{35}, Fill::Colour, Blue, Navy, 2},
        {{36, 40}, Fill::Colour, Green, Black, 1}, {{41, 56}, Fill::Colour, Blue, Blue, 6},
        {{57, 60}, Fill::Colour, Red, Red, 4},     {{0, 61, 65535}, Fill::Colour, White, Black, 1}};
    for (const auto& group : groups) {
        for (const int code : group.Codes) {
            const TKartStyle style = KartStyle(code, 1);
            EXPECT_EQ(style.Brush, group.Brush) << code;
            // Styles that keep the brush or have none carry no brush colour of their own; their
            // table entry is an empty QColor, which is not compared.
            if (group.Brush == Fill::Colour) {
                EXPECT_EQ(style.BrushColour, group.BrushColour) << code;
            }
            EXPECT_EQ(style.PenColour, group.PenColour) << code;
            EXPECT_EQ(style.PenWidth, group.PenWidth) << code;
        }
    }
}

TEST_F(KartRenderTest, PensAreAsWideAsTheirStyleAndStreetsAndRailwaysFollowTheScale) {
    const QColor Blue(0, 0, 255), Red(255, 0, 0);
    const struct {
        uint16_t Style;
        float Scale;
        QColor Colour;
        int Rows;
    } cases[] = {{26, 0.02f, Silver, 1}, {26, 1, Silver, 8},   {30, 0.02f, Black, 1},
                 {30, 1, Black, 2},      {41, 0.02f, Blue, 6}, {57, 0.02f, Red, 4},
                 {60, 1, Red, 4}};
    for (const auto& c : cases) {
        MapWriter map;
        const float reach = 40 / c.Scale;
        map.Figure(c.Style, {{-reach, 0}, {reach, 0}}, kkLine);
        EXPECT_EQ(Thickness(Render(map, c.Scale), 50, c.Colour), c.Rows)
            << c.Style << " at " << c.Scale;
    }
}

// A stream that the map gives a pen of 2 pixels from scale 0.08 on: so drawn where the
// map says that figures carry their looks; by its style alone, 6 pixels at every
// scale, where it does not.
TEST_F(KartRenderTest, AFigureHasItsOwnPenWidthAndSmallestScaleWhenTheMapSaysSo) {
    const QColor Blue(0, 0, 255);
    MapWriter map;
    // The last argument is the figure's own look: pen width 2 and smallest scale 0.08. The river
    // below is given none, so it must appear at both scales even when looks are switched on.
    map.Figure(42, {{-2000, 0}, {2000, 0}}, kkLine, {-2000, 40, 2000, -40}, {2, 0.08f});
    map.Figure(41, {{-2000, -500}, {2000, -500}}, kkLine, {-2000, -460, 2000, -540});
    // Width 0 means the stream is not drawn: 0.04 is below its smallest scale. At 0.08 itself it
    // is drawn, so the limit is inclusive.
    const struct {
        float Scale;
        bool Looks;
        int Width;
    } cases[] = {{0.08f, true, 2}, {0.04f, true, 0}, {0.08f, false, 6}, {0.04f, false, 6}};
    for (const auto& c : cases) {
        const QImage picture = Render(map, c.Scale, QSize(100, 100), false, nullptr, c.Looks);
        // At 0.08 the 500 units are 40 pixels, row 90; at 0.04 they are 20 pixels, row 70.
        // Comparing floats exactly works here because both sides come from the same literal.
        const int river = c.Scale == 0.08f ? 90 : 70;  // 500 units south of the stream
        int stream = 0;
        // Stream and river are both blue, so the count is confined to rows 40 to 59 around the
        // stream; the river at row 70 or 90 stays out of it.
        for (int y = 40; y < 60; ++y) {
            stream += At(picture, 50, y) == Blue;
        }
        EXPECT_EQ(stream, c.Width) << c.Scale << (c.Looks ? " with looks" : " by style");
        EXPECT_EQ(At(picture, 50, river), Blue) << "a river at every scale, " << c.Scale;
    }
}

TEST_F(KartRenderTest, ALineWhoseEndsMeetOnOnePixelIsFilled) {
    MapWriter closing, open;
    // The last point is at (29.7, 69.8) in pixels, which rounds to (30, 70), the pixel of the
    // first point, though the map coordinates differ. The open line ends at (30, 60), ten pixels
    // away.
    closing.Figure(36, {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}, {-20.3f, -19.8f}}, kkLine);
    open.Figure(36, {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}, {-20, -10}}, kkLine);
    EXPECT_EQ(At(Render(closing), 50, 50), Green);
    EXPECT_EQ(At(Render(open), 50, 50), White);
}

// A lake with two islands as the importer writes it: the outer ring from its south-west
// corner, then each island followed by that corner again.
TEST_F(KartRenderTest, AnAreaWithHolesIsFilledWithTheHolesOpenAndOutlinedRingByRing) {
    const QColor Water(166, 202, 240), Navy(0, 0, 128);
    const QList<QPointF> shore = Rect(-40, -40, 40, 40), east = Rect(0, 0, 10, 10),
                         west = Rect(-30, 20, -20, 30);
    MapWriter lake;
    lake.Area(1, shore, {east, west});
    const QImage picture = Render(lake);
    // The east island covers pixels 50 to 60 across and 40 to 50 down, the west one 20 to 30 both
    // ways.
    EXPECT_EQ(At(picture, 55, 45), White) << "an island is open";
    EXPECT_EQ(At(picture, 25, 25), White);
    EXPECT_EQ(At(picture, 50, 45), Navy) << "an island's shore is outlined";
    EXPECT_EQ(At(picture, 25, 30), Navy);
    EXPECT_EQ(At(picture, 10, 50), Navy) << "the lake's shore is outlined";
    // The lake's corner is pixel (10, 90) and the east island begins at (50, 50), so a stroked
    // step between them would pass exactly through (30, 70). The step to the west island, from
    // (10, 90) to (20, 30), would pass through (15, 60).
    EXPECT_EQ(At(picture, 30, 70), Water) << "no line from the corner to an island";
    EXPECT_EQ(At(picture, 15, 60), Water);
    // Column 35 runs between the two islands, so it meets the lake's top and bottom shore, 1 pixel
    // each. A step to the east island would add a third at row 65.
    EXPECT_EQ(Thickness(picture, 35, Navy), 2) << "only the shores cross column 35";

    // The same points laid out otherwise (the island not followed by the corner) are one
    // outline, the step to the island stroked, as a map that means no hole draws them.
    MapWriter other;
    other.Figure(1, shore + east);
    EXPECT_EQ(At(Render(other), 30, 70), Navy);
}

TEST(KartRings, APointListIsSplitIntoRingsOnlyWhenLaidOutAsAnAreaWithHoles) {
    using Points = std::vector<float>;  // x, y, x, y...
    const Points square = {0, 0, 4, 0, 4, 4, 0, 0}, hole = {1, 1, 2, 1, 1, 2, 1, 1};
    const auto join = [](std::initializer_list<Points> parts) {
        Points all;
        for (const Points& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const Points corner = {0, 0};
    const struct {
        const char* Name;
        Points List;
        // First point and number of points of each ring, counted in points and not in floats. With
        // two holes the square is 0 to 3, the first hole 4 to 7 and the repeated corner 8, which
        // belongs to no ring, so the second hole starts at 9. A list that breaks the layout
        // anywhere comes back as one ring of all its points.
        std::vector<std::pair<qsizetype, qsizetype>> Rings;
    } cases[] = {
        {"one ring", square, {{0, 4}}},
        {"an open line", {0, 0, 4, 0, 4, 4}, {{0, 3}}},
        {"one hole", join({square, hole, corner}), {{0, 4}, {4, 4}}},
        {"two holes", join({square, hole, corner, hole, corner}), {{0, 4}, {4, 4}, {9, 4}}},
        {"a hole not followed by the corner", join({square, hole}), {{0, 8}}},
        {"a hole that does not close", join({square, {1, 1, 2, 1}, corner}), {{0, 7}}},
        {"a spur out and back", join({square, {2, 2}, corner}), {{0, 6}}},
    };
    for (const auto& c : cases) {
        std::vector<TKartRing> rings;
        // The splitter takes raw bytes, as points lie in a map record, and a count of points: two
        // floats make one, hence the halving.
        FigureRings(reinterpret_cast<const char*>(c.List.data()), qsizetype(c.List.size() / 2),
                    rings);
        std::vector<std::pair<qsizetype, qsizetype>> found;
        for (const TKartRing& ring : rings) {
            found.emplace_back(ring.First, ring.Count);
        }
        EXPECT_EQ(found, c.Rings) << c.Name;
    }
}

TEST_F(KartRenderTest, ShortPointListsDrawNothing) {
    MapWriter none;
    // The box is large enough to pass the size limit and lies inside the picture, so the lack of
    // points is what leaves it white.
    none.Figure(36, {}, kkArea, {-20, 20, 20, -20});
    EXPECT_EQ(Render(none).pixelColor(50, 50), White);

    // Seven bytes of points: fewer than one point.
    MapWriter one;
    one.Figure(36, {{0, 0}}, kkArea, {-20, 20, 20, -20});
    QByteArray bytes = one.Bytes().chopped(1);
    const int32_t length = 36 + 7;
    // The record's own length has to shrink along with the bytes, otherwise it would claim one
    // byte more than the data holds and the test would be about a truncated file instead of a
    // short point list.
    std::memcpy(bytes.data() + KartFileHeaderSize + offsetof(TKartHeader, Length), &length, 4);
    MapWriter cut;
    // The file header is cut off first, so the second writer receives the bare record.
    cut.Raw(bytes.mid(KartFileHeaderSize));
    EXPECT_EQ(Render(cut).pixelColor(50, 50), White);
}

namespace {

// The label as the renderer must draw it: the face at the given pixel size, the
// cell's top left at the reference point, turned counter-clockwise.
QImage Expected(QSize size, QPoint reference, int pixels, bool bold, double degrees,
                const QString& text) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    // Starts from the application's font, so the comparison holds whichever face the machine
    // running the tests has.
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    painter.setFont(font);
    // Moving before turning makes the reference point the centre of the rotation; the other way
    // round the text would swing about the picture's corner.
    painter.translate(reference);
    // QPainter turns clockwise for positive angles because y grows downwards, hence the minus
    // sign.
    painter.rotate(-degrees);
    // drawText places the baseline, so the ascent is added to bring the top of the cell to the
    // reference point. An empty text leaves the picture white, which the tests use as their blank.
    painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), text);
    return picture;
}

MapWriter OneLabel(double angle, float size, const QString& text) {
    MapWriter map;
    // With height 0 the text's corner is the anchor itself. The box of ±90 suits a 200 × 200
    // picture, where it spans pixels 10 to 190 and so passes both the size limit and the border
    // check.
    map.Label({0, 0}, angle, size, 0, Cp1251::Encode(text), {-90, 90, 90, -90});
    return map;
}

}  // namespace

TEST_F(KartRenderTest, LabelsAreTurnedByTheirAngle) {
    const QSize size(200, 200);
    const struct {
        double Angle;
        double Degrees;
    } cases[] = {{90, 90}, {-90, -90}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Render(OneLabel(c.Angle, 10, QStringLiteral("Волга")), 1, size),
                  Expected(size, {100, 100}, 15, false, c.Degrees, QStringLiteral("Волга")))
            << c.Angle;
    }
}

TEST_F(KartRenderTest, LabelsFromTheCacheAreTheTextDrawnEachTimeAndTooLongOnesAreDrawnDirectly) {
    const QSize size(200, 200);
    // One cache serves the whole test, so the counts below add up: four angles of one text make
    // four entries, and drawing a label again adds none.
    TKartLabelCache cache(MaxLabelCacheBytes);
    for (const double angle : {0.0, 30.0, 90.0, -135.0}) {
        const MapWriter map = OneLabel(angle, 10, QStringLiteral("Волга"));
        const QImage direct = Render(map, 1, size);
        const QImage made = Render(map, 1, size, false, &cache);
        // True for 0 and 90, where the cached picture must match to the pixel; 30 and -135 leave a
        // remainder and take the tolerant comparison.
        if (std::fmod(angle, 90) == 0) {
            EXPECT_EQ(made, direct) << angle << ": along a side, the text drawn";
        } else {
            // Filled from the glyph outlines: the same text, its edges smoothed a little
            // differently.
            const TTextApart apart = TextApart(direct, made);
            // Some difference is required: it shows that the label really came through the cache
            // and was not simply drawn directly.
            EXPECT_GT(apart.Differing, 0) << angle;
            EXPECT_TRUE(apart.Alike(8, 3))
                << angle << ": " << apart.Differing << " differ, " << apart.FarApart
                << " far apart, ink " << apart.InkA << " against " << apart.InkB;
        }
        EXPECT_EQ(Render(map, 1, size, false, &cache), made) << angle << ", kept";
    }
    EXPECT_EQ(cache.Count(), 4u);
    // A damaged record's text far longer than any street's: no cover of its size.
    const MapWriter map = OneLabel(45, 10, QString(20000, QChar(u'Ж')));
    // Equality with the direct drawing and an unchanged count together show that the long text
    // bypassed the cache.
    EXPECT_EQ(Render(map, 1, size, false, &cache), Render(map, 1, size));
    EXPECT_EQ(cache.Count(), 4u);
    // A script whose text needs shaping and another direction: the cover is the text drawn.
    MapWriter hebrew;
    hebrew.Label({0, 0}, 30, 10, 0, QStringLiteral("שלום").toUtf8(), {-90, 90, 90, -90});
    // At 30 degrees a cached label may differ slightly, yet here the match must be exact, and the
    // count rising to 5 shows that it was cached all the same.
    EXPECT_EQ(Render(hebrew, 1, size, true, &cache), Render(hebrew, 1, size, true));
    EXPECT_EQ(cache.Count(), 5u);
}

TEST_F(KartRenderTest, TheTextStartsHeightAboveTheAnchorAlongItsUpwardDirection) {
    const QSize size(200, 200);
    const struct {
        double Angle;
        QPoint Reference;  // anchor (0, 0) is pixel (100, 100); height 10 at scale 1
    } cases[] = {{0, {100, 90}}, {90, {90, 100}}, {-90, {110, 100}}};
    // Upward is the text's own direction, so it turns with the angle. Unturned, 10 pixels up gives
    // (100, 90); turned by 90 the text runs up the picture and its top faces left, giving (90,
    // 100); by -90 it faces right.
    for (const auto& c : cases) {
        MapWriter map;
        map.Label({0, 0}, c.Angle, 10, 10, Cp1251::Encode(u"Волга"), {-90, 90, 90, -90});
        EXPECT_EQ(Render(map, 1, size),
                  Expected(size, c.Reference, 15, false, c.Angle, QStringLiteral("Волга")))
            << c.Angle;
    }
}

TEST_F(KartRenderTest, LabelsAbove18PointsAreDrawnAt18Bold) {
    const QSize size(200, 200);
    // Size 20 at scale 1: 22 points, so 18 points (24 pixels) bold.
    EXPECT_EQ(Render(OneLabel(0, 20, QStringLiteral("Дон")), 1, size),
              Expected(size, {100, 100}, 24, true, 0, QStringLiteral("Дон")));
    // At scale 0.5: 11 points (15 pixels), plain. The box is then 90 pixels wide.
    EXPECT_EQ(Render(OneLabel(0, 20, QStringLiteral("Дон")), 0.5f, size),
              Expected(size, {100, 100}, 15, false, 0, QStringLiteral("Дон")));
}

TEST_F(KartRenderTest, LabelsAreDrawnOnlyWiderOrTallerThan8PixelsAndInsideThePicture) {
    const QSize size(100, 100);
    const QImage blank = Expected(size, {0, 0}, 1, false, 0, QString());
    const QImage drawn = Expected(size, {50, 50}, 15, false, 0, QStringLiteral("Ока"));
    const struct {
        const char* Name;
        MapWriter::Box Box;
        bool Drawn;
    } cases[] = {{"8 pixels wide", {-4, 4, 4, -4}, false},
                 {"9 pixels wide", {-4, 4, 5, -4}, true},
                 {"9 pixels tall", {-4, 5, 4, -4}, true},
                 {"one pixel inside every border", {-49, 49, 49, -49}, true},
                 {"touching the left border", {-50, 49, 49, -49}, false},
                 {"touching the top border", {-49, 50, 49, -49}, false},
                 {"touching the right border", {-49, 49, 50, -49}, false},
                 {"touching the bottom border", {-49, 49, 49, -50}, false}};
    for (const auto& c : cases) {
        MapWriter map;
        map.Label({0, 0}, 0, 10, 0, Cp1251::Encode(u"Ока"), c.Box);
        EXPECT_EQ(Render(map, 1, size), c.Drawn ? drawn : blank) << c.Name;
    }
}

TEST_F(KartRenderTest, LabelsTooSmallToReadAreNotDrawn) {
    MapWriter tiny;
    // The box is 80 pixels each way, well past the size limit, so the font size is what keeps the
    // label out.
    tiny.Label({0, 0}, 0, 0.4f, 0, Cp1251::Encode(u"Ока"), {-40, 40, 40, -40});  // 0 points
    EXPECT_EQ(Render(tiny), Expected(QSize(100, 100), {0, 0}, 1, false, 0, QString()));
}

// A map that says its labels are UTF-8 shows letters Windows-1251 lacks, in one piece
// and in bands; the same bytes read as Windows-1251 show other letters.
TEST_F(KartRenderTest, UTF8LabelsShowTheirLettersWhenTheMapSaysSo) {
    const QSize size(200, 200);
    const QString text = QStringLiteral("Königsallee Bärenstraße Übergang ö");
    MapWriter map;
    map.Label({-95, 0}, 0, 10, 0, text.toUtf8(), {-99, 99, 99, -99});
    const QImage expected = Expected(size, {5, 100}, 15, false, 0, text);
    EXPECT_EQ(Render(map, 1, size, true), expected);
    EXPECT_NE(Render(map, 1, size), expected) << "read as Windows-1251";

    TByteBuffer large, small, labels;
    SortKartRecords(map.Bytes(), large, small, labels);
    TKartBands bands(3);
    QImage banded(size, QImage::Format_RGB32);
    // The flag marks the labels as UTF-8, and the view matches the one the fixture uses for this
    // size, so both pictures must agree to the pixel.
    DrawKartBands(banded, {large, small, labels, true}, {QPoint(0, 0), 1, QPoint(100, 100)}, bands,
                  {0, 97, 103, 200});
    EXPECT_EQ(banded, expected);
}
