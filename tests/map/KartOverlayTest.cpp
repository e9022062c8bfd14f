/*
 * Tests what is drawn over the map, namely vehicles, their names, the route and the marker, and
 * how the mouse finds vehicles. Vehicles are drawn in two steps: they are first placed, which
 * settles pictures, rectangles and what is hidden, and then painted from that list. The overlay
 * tests paint on a small picture and often compare it with a slower, plainer way of drawing the
 * same thing. The hover tests use a window, where hits and centring go by the places kept from the
 * last redraw.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QtTest/QTest>

#include <cmath>
#include <limits>
#include <random>

#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "gui/PictureView.h"
#include "gui/Resources.h"
#include "gui/Screen.h"
#include "map/KartBands.h"
#include "map/KartOverlay.h"
#include "platform/RegionalFormat.h"
#include "support/MainWindow.h"
#include "support/Mouse.h"
#include "support/Panel.h"
#include "support/PixelCount.h"
#include "support/Printers.h"
#include "support/TextApart.h"
#include "trace/uKlientBase.h"

namespace {

const QColor White(255, 255, 255), Blue(0, 0, 255), Navy(0, 0, 128), Green(0, 255, 0),
    Red(255, 0, 0), Yellow(255, 255, 0);

// A route point at map (x, y), written in degrees as the trace store holds it.
TTracePoint PointAt(const TAvtoList& avtos, double x, double y, TDateTime time = 0, int speed = 0) {
    const TGeoReference& reference = avtos.Reference();
    return {time, reference.Lat0 + y * reference.LatPerUnit,
            reference.Lon0 + x * reference.LonPerUnit, speed};
}

// An overlay on a white picture whose pixel `centre` shows map point (0, 0).
class KartOverlayTest : public ::testing::Test {
protected:
    QImage Picture = QImage(QSize(200, 200), QImage::Format_RGB32);
    // At scale 1 a map unit is a pixel, with y turned over: map point (10, -5) is shown at pixel
    // (110, 105).
    TKartProjection View{QPoint(0, 0), 1, QPoint(100, 100)};
    TAvtoList Avtos;
    std::vector<TPlacedAvto> Placed;

    KartOverlayTest() { Picture.fill(White); }

    // Changes a copy of the record and writes it back. The count is only raised, so vehicles may
    // be placed in any order, though a gap leaves records without a position.
    void PlaceAvto(int i, double x, double y) {
        TAvtoRec rec = Avtos.GetAvto(i);
        rec.MapX = x;
        rec.MapY = y;
        rec.HasPosition = true;
        Avtos.SetAvto(i, rec);
        Avtos.Count = std::max(Avtos.Count, i + 1);
    }
    // The vehicles as the window draws them: placed, then drawn; the places kept.
    void DrawAvtos(TAvtoLook look = {}) {
        Placed = PlaceAvtos(Avtos, View, look);
        QPainter canvas(&Picture);
        DrawPlacedAvtos(canvas, Placed);
    }
    // The overlay and then the painter end with this function, so the picture may be read as soon
    // as it returns.
    template <class Draw>
    void Paint(Draw draw) {
        QPainter canvas(&Picture);
        TKartOverlay overlay(canvas, View);
        draw(overlay, canvas);
    }
    void DrawRoute(const std::vector<TTracePoint>& points, int hours = 0) {
        TByteBuffer buffer;
        for (const TTracePoint& point : points) {
            buffer.Write(&point, sizeof(point));
        }
        // Writing leaves the position at the end, so the buffer is wound back for the route to be
        // read from its first point.
        buffer.SetPosition(0);
        Paint([&](TKartOverlay& overlay, QPainter&) {
            overlay.DrawTrace(buffer, int32_t(points.size()), Avtos, hours);
        });
    }
    QColor At(int x, int y) const { return Picture.pixelColor(x, y); }
};

}  // namespace

// The vehicle is at pixel (110, 105) and the car is 80 by 61, so its corner is 40 left and 30 up,
// at (70, 75). The hit rectangle is one row shorter than the picture. On a blue ground, a white
// pixel that was wrongly copied would show.
TEST_F(KartOverlayTest, AVehicleIsTheCarPictureCentredOnItWithWhiteLeftOut) {
    Picture.fill(Blue);
    PlaceAvto(0, 10, -5);
    DrawAvtos();

    const QImage car = LoadResourcePicture(QStringLiteral("BIP"));
    ASSERT_EQ(car.size(), QSize(80, 61));
    int white = 0;
    for (int y = 0; y < car.height(); ++y) {
        for (int x = 0; x < car.width(); ++x) {
            const bool transparent = car.pixel(x, y) == qRgb(255, 255, 255);
            white += transparent;
            ASSERT_EQ(At(70 + x, 75 + y), transparent ? Blue : car.pixelColor(x, y))
                << x << "," << y;
        }
    }
    // Without a white pixel in the car, the loop above would prove nothing about leaving white
    // out.
    EXPECT_GT(white, 0);
    ASSERT_EQ(Placed.size(), 1u);
    EXPECT_EQ(Placed[0].At, QPoint(110, 105));
    const TPixelRect r = Placed[0].Hit;
    EXPECT_EQ(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)),
              QRect(QPoint(70, 75), QPoint(150, 135)))
        << "80 × 60 around the vehicle";
}

TEST_F(KartOverlayTest, VehiclesAreCopiedWithThePixelsOfBlendingTheCarPicture) {
    // Many of them, over one another, across the edges and wholly outside.
    std::mt19937 random(3);
    // At scale 1 this gives pixels from -60 to 260, so some cars lie across an edge and others
    // miss the 200 pixel picture completely.
    std::uniform_int_distribution<int> at(-160, 160);
    for (int i = 0; i < 100; ++i) {  // the table's room without a directory
        PlaceAvto(i, at(random), at(random));
    }
    // The plain way to compare with: the same car with its white pixels made fully transparent,
    // for the painter to blend.
    QImage car = LoadResourcePicture(QStringLiteral("BIP"))
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < car.height(); ++y) {
        for (int x = 0; x < car.width(); ++x) {
            if (car.pixel(x, y) == qRgb(255, 255, 255)) {
                car.setPixel(x, y, 0);
            }
        }
    }
    // Whole, as a band, and clipped to two rectangles, which goes through the painter.
    const QRegion band(0, 37, 200, 85), two = QRegion(0, 0, 90, 90) + QRegion(100, 100, 60, 60);
    // The cast gives the null pointer the type of the other two, so that the list has one element
    // type.
    for (const QRegion* clip : {static_cast<const QRegion*>(nullptr), &band, &two}) {
        const char* name = clip == nullptr ? "whole" : clip == &band ? "in a band" : "two";
        Picture.fill(Blue);
        QImage blended = Picture.copy();
        {
            QPainter canvas(&Picture);
            if (clip != nullptr) {
                canvas.setClipRegion(*clip);
            }
            // Pixels can be written straight into the picture when the clip is absent or one
            // rectangle. Two rectangles must go through the painter, and both ways have to give
            // the same picture.
            EXPECT_EQ(TSpriteCanvas(canvas).Direct(), clip != &two) << name;
            // Names are left out because the picture to compare with holds cars alone.
            Placed = PlaceAvtos(Avtos, View, {.Names = false});
            ASSERT_TRUE(Placed.at(0).Body->Copied());
            DrawPlacedAvtos(canvas, Placed);
        }
        QPainter canvas(&blended);
        if (clip != nullptr) {
            canvas.setClipRegion(*clip);
        }
        ASSERT_EQ(Placed.size(), size_t(Avtos.Count));
        for (const TPlacedAvto& avto : Placed) {
            canvas.drawImage(avto.At - QPoint(40, 30), car);
        }
        // The painter has to let go of the picture before it is compared.
        canvas.end();
        EXPECT_EQ(Picture, blended) << name;
        // Two untouched pictures would be equal too, so some pixel must have been drawn.
        EXPECT_NE(Count(Picture, Blue), Picture.width() * Picture.height());
    }
}

// Later vehicles lie over earlier ones. The direct way may begin with the topmost and skip what is
// covered, but the result has to be that of painting from first to last, however many bands the
// picture is cut into.
TEST_F(KartOverlayTest, VehiclesDrawnTopmostFirstInBandsGiveThePixelsOfDrawingThemInOrder) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> at(-50, 50);  // the picture's last pixel left free
    for (int i = 0; i < 100; ++i) {
        PlaceAvto(i, at(random), at(random));
        TAvtoRec rec = Avtos.GetAvto(i);
        rec.AvtoID = ShortString<16>::FromText(QStringLiteral("В%1АХ").arg(i));
        Avtos.SetAvto(i, rec);
    }
    const std::vector<TPlacedAvto> placed = PlaceAvtos(Avtos, View);
    // In order, each through the painter: a clip of more than one rectangle.
    Picture.fill(Blue);
    {
        QPainter canvas(&Picture);
        // Leaving out a single corner pixel makes the clip more than one rectangle and so forces
        // the painter's way. That pixel stays blue in both pictures, so the clip makes no
        // difference to the comparison.
        canvas.setClipRegion(QRegion(0, 0, 200, 200) - QRegion(199, 199, 1, 1));
        ASSERT_FALSE(TSpriteCanvas(canvas).Direct());
        DrawPlacedAvtos(canvas, placed);
    }
    const QImage inOrder = Picture.copy();
    ASSERT_EQ(At(199, 199), Blue);
    for (const int count : {1, 3}) {
        TKartBands bands(count);
        Picture.fill(Blue);
        DrawOverBands(Picture, bands, [&](QPainter& band) {
            EXPECT_TRUE(TSpriteCanvas(band).Direct());
            DrawPlacedAvtos(band, placed);
        });
        EXPECT_EQ(Picture, inOrder) << count << " bands";
    }
}

TEST_F(KartOverlayTest, EachVehicleIsNamedUnderItsPictureInBlackOnWhiteWhenAsked) {
    Picture.fill(Blue);
    PlaceAvto(0, 0, 0);
    TAvtoRec rec = Avtos.GetAvto(0);
    rec.AvtoID = ShortString<16>::FromText(u"Ж123ХК");
    Avtos.SetAvto(0, rec);
    // The car's rows run from 70 to 130, so row 131 is the first where the name is seen free of
    // the car.
    const QRect under(40, 131, 120, 20);  // below the car's 61 rows, around its centre
    for (const bool names : {true, false}) {
        Picture.fill(Blue);
        DrawAvtos({.Names = names});
        if (names) {
            EXPECT_TRUE(PlaceAvtos(Avtos, View).at(0).Name->Copied());
        }
        const QImage below = Picture.copy(under);
        const int area = under.width() * under.height();
        if (names) {
            EXPECT_GT(Count(below, Qt::black), 20) << "the text";
            EXPECT_GT(Count(below, White), Count(below, Qt::black)) << "its halo";
            // With text that is not smoothed, black, white and the blue ground make up the whole
            // area. Any fourth colour would break the sum.
            EXPECT_EQ(Count(below, Qt::black) + Count(below, White) + Count(below, Blue), area)
                << "no smoothing: copied as the car is";
        } else {
            EXPECT_EQ(Count(below, Blue), area);
        }
    }
}

// A name is what drawing its text in white at the eight places around it and then in
// black at its place gives, whatever its letters reach.
TEST_F(KartOverlayTest, ANamesHaloIsItsTextDrawnInWhiteAroundItThenInBlack) {
    // The font has to match the one used for names in size and in having no smoothing, or the
    // comparison by pixel fails.
    QFont font = QApplication::font();
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    PlaceAvto(0, 0, 0);
    for (const QString name : {u"Ж123ХК"_qs, u"Wjgy_|"_qs, u"ЁЙЩШ1234567890QW"_qs, u"ff"_qs}) {
        TAvtoRec rec = Avtos.GetAvto(0);
        rec.AvtoID = ShortString<16>::FromText(name);
        Avtos.SetAvto(0, rec);
        Picture.fill(Blue);
        DrawAvtos();
        const QPoint at = Placed.at(0).NameAt;
        QImage expected(Picture.size(), QImage::Format_RGB32);
        expected.fill(Blue);
        QPainter canvas(&expected);
        canvas.setFont(font);
        // The name's picture leaves three pixels at the left and one at the top around the text.
        // The painter takes the baseline, so the ascent is added as well.
        const QPoint origin = at + QPoint(3, 1 + metrics.ascent());
        canvas.setPen(Qt::white);
        // The middle step, with both offsets 0, is white as well, but the black text drawn last
        // covers it.
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                canvas.drawText(origin + QPoint(dx, dy), name);
            }
        }
        canvas.setPen(Qt::black);
        canvas.drawText(origin, name);
        canvas.end();
        // Three pixels on both sides of the text and one above and below it, the same margins as
        // in the origin.
        const int width = metrics.horizontalAdvance(name) + 6, height = metrics.height() + 2;
        // Below the car, within the name's picture; a clipped halo only there.
        const QRect under(at.x(), 131, width, at.y() + height - 131);
        EXPECT_EQ(Picture.copy(under), expected.copy(under)) << name.toStdString();
        EXPECT_GT(Count(Picture.copy(under), Qt::black), 10) << name.toStdString();
    }
}

// A dense fleet with names, cars and markers: the vehicles and names that the ones above
// them hide wholly are neither made nor drawn, and the picture is that of drawing each
// vehicle with its name on its own, in table order.
TEST_F(KartOverlayTest, WhatTheVehiclesAboveHideIsSkippedWithoutChangingAPixel) {
    std::mt19937 random(9);
    std::uniform_int_distribution<int> at(-110, 110);  // across the edges too
    const int fleet = 400;
    TAvtoList table;
    // One line for each vehicle, which gives the table room for all 400. The records are then
    // filled in by hand.
    TByteBuffer directory(QByteArray("1%X%%\r\n").repeated(fleet));
    table.LoadDirectory(directory);
    for (int i = 0; i < fleet; ++i) {
        TAvtoRec rec = table.GetAvto(i);
        rec.AvtoID = ShortString<16>::FromText(QStringLiteral("Ж%1").arg(i * 37));
        rec.MapX = at(random);
        rec.MapY = at(random);
        rec.Course = i;
        // Every seventh vehicle has no position and so must not appear in either picture.
        rec.HasPosition = i % 7 != 0;
        table.SetAvto(i, rec);
    }
    for (const bool markers : {false, true}) {
        const TAvtoLook look{.Names = true, .Overview = markers};
        const std::vector<TPlacedAvto> placed = PlaceAvtos(table, View, look);
        const auto hidden = std::count_if(placed.begin(), placed.end(),
                                          [](const TPlacedAvto& avto) { return avto.Hidden; });
        const auto unnamed = std::count_if(placed.begin(), placed.end(),
                                           [](const TPlacedAvto& avto) { return !avto.Name; });
        // Makes sure that the case occurs at all: without hidden vehicles the comparison would say
        // nothing about skipping them.
        EXPECT_GT(hidden, 50) << "the fixture hides vehicles, markers " << markers;
        EXPECT_GT(unnamed, 10) << "and names";
        Picture.fill(Blue);
        {
            QPainter canvas(&Picture);
            ASSERT_TRUE(TSpriteCanvas(canvas).Direct());
            DrawPlacedAvtos(canvas, placed);
        }
        // Each vehicle alone in a table of its own, on a picture so large that nothing
        // of it is ever hidden, seen through the window of the picture drawn above.
        QImage expected(Picture.size(), QImage::Format_RGB32);
        expected.fill(Blue);
        QPainter canvas(&expected);
        const QPoint margin(900, 900);
        // Shifting the painter back by the margin cancels the shift in the projection, so a
        // vehicle lands on the same pixel as in the first picture. For the placing it lies 900
        // pixels further in, away from the edges.
        canvas.translate(-margin);
        const TKartProjection large{View.Center, View.Scale, View.PicCenter + margin};
        for (int i = 0; i < fleet; ++i) {
            TAvtoList one;
            // A table of one, so that no other vehicle can hide this one or its name.
            one.SetAvto(0, table.GetAvto(i));
            one.Count = 1;
            const std::vector<TPlacedAvto> alone = PlaceAvtos(one, large, look);
            // The list is empty for a vehicle without a position. Otherwise both the picture and
            // the name must be there, or the expected picture would itself lack something.
            ASSERT_TRUE(alone.empty() || (alone[0].Name && !alone[0].Hidden)) << i;
            DrawPlacedAvtos(canvas, alone);
        }
        canvas.end();
        EXPECT_EQ(Picture, expected) << "markers " << markers;
    }
}

// The mask of what is drawn against the pixels laid on it, on an area more than 64
// words wide (its flags of full blocks take two words a group of rows), with boxes
// across its edges.
TEST(DrawnMask, HidesABoxJustWhenEveryPixelOfItInTheAreaIsLaid) {
    // 4396 pixels wide, which takes 69 words of 64 bits. The corner is not at zero, so a mask that
    // forgot to subtract it would fail.
    const QRect area(-3, 5, 64 * 64 + 300, 40);
    TDrawnMask mask(area);
    // The plain model: one flag for each pixel of the area, row by row. Flags are only ever set,
    // just as nothing laid on the mask is taken off again.
    std::vector<bool> laid(size_t(area.width() * area.height()));
    std::mt19937 random(3);
    const auto uniform = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    int hidden = 0, shown = 0;
    for (int n = 0; n < 2000; ++n) {
        QImage picture(uniform(1, 200), uniform(1, 12), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        // One picture in three has a transparent pixel in the middle. It must not count as laid,
        // so a box over it stays visible unless another picture covers that place.
        if (n % 3 == 0) {
            picture.setPixel(picture.width() / 2, picture.height() / 2, 0);
        }
        const TKartSprite sprite(picture);
        const QPoint at(uniform(area.left() - 100, area.right()),
                        uniform(area.top() - 6, area.bottom()));
        mask.Lay(sprite, at);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Parts outside the area are ignored, and so are transparent pixels.
                if (area.contains(at + QPoint(x, y)) && qAlpha(picture.pixel(x, y)) != 0) {
                    laid[size_t((at.y() + y - area.top()) * area.width() + at.x() + x -
                                area.left())] = true;
                }
            }
        }
        for (int k = 0; k < 5; ++k) {
            const QRect box(uniform(area.left() - 20, area.right()),
                            uniform(area.top() - 4, area.bottom()), uniform(1, 600),
                            uniform(1, 40));
            const QRect inside = box & area;
            // Only the part of the box inside the area counts. A box wholly outside has no pixel
            // to be seen, so it starts and stays as hidden.
            bool all = true;
            for (int y = inside.top(); y <= inside.bottom() && all && !inside.isEmpty(); ++y) {
                for (int x = inside.left(); x <= inside.right() && all; ++x) {
                    all = laid[size_t((y - area.top()) * area.width() + x - area.left())];
                }
            }
            ASSERT_EQ(mask.Hides(box), all) << n << ": " << box.x() << "," << box.y() << " "
                                            << box.width() << "x" << box.height();
            (all ? hidden : shown)++;
        }
    }
    // Both answers must have come up often, otherwise a mask that gave one fixed answer could
    // pass.
    EXPECT_GT(hidden, 500) << "the area fills up";
    EXPECT_GT(shown, 500);
}

// With small markers asked for, two car pictures that would overlap at any scale make
// every vehicle a marker; apart, the cars stay.
TEST_F(KartOverlayTest, AskedForSmallMarkersReplaceCarsWhosePicturesWouldOverlap) {
    // This scale is far above the one below which markers are used anyway, so the overlap alone
    // can bring them on. A car is 80 pixels wide: 50 pixels apart they overlap, 100 apart they do
    // not.
    View = {QPoint(0, 0), 1.28f, QPoint(100, 100)};
    for (const auto& [dx, markers] : {std::pair(50.0, true), {100.0, false}}) {
        PlaceAvto(0, 0, 0);
        // Divided by the scale, so that dx is the distance in pixels.
        PlaceAvto(1, dx / 1.28, 0);
        for (const bool asked : {true, false}) {
            DrawAvtos({.Names = false, .SmallMarkers = asked});
            const TPixelRect r = Placed.at(0).Hit;
            EXPECT_EQ(r.Right - r.Left, asked && markers ? 15 : 80)
                << dx << " pixels apart" << (asked ? ", asked" : "");
        }
    }
}

// The vehicle chosen in the panel has an orange ring under it, car or marker.
TEST_F(KartOverlayTest, TheChosenVehicleIsRingedAtEveryScale) {
    const QColor Orange(255, 140, 0);
    PlaceAvto(0, 0, 0);
    PlaceAvto(1, 300, 300);
    // At 1 the vehicle is a car with a ring of radius 44, at 0.02 a marker with one of radius 11.
    // The second vehicle is there to be chosen instead, and then the first must have no ring.
    for (const float scale : {1.0f, 0.02f}) {
        View = {QPoint(0, 0), scale, QPoint(100, 100)};
        for (const int chosen : {0, 1, -1}) {
            Picture.fill(White);
            DrawAvtos({.Names = false, .SmallMarkers = true, .Chosen = chosen});
            const int radius = scale == 1.0f ? 44 : 11;
            EXPECT_EQ(Placed.at(0).Chosen, chosen == 0);
            EXPECT_EQ(At(100 + radius, 100) == Orange, chosen == 0) << scale << ", " << chosen;
            EXPECT_EQ(At(100, 100 - radius) == Orange, chosen == 0) << scale << ", " << chosen;
        }
    }
}

TEST_F(KartOverlayTest, SmallMarkersTurnedToTheCourseReplaceTheCarBelowTheirScaleWhenAsked) {
    PlaceAvto(0, 0, 0);
    TAvtoRec rec = Avtos.GetAvto(0);
    rec.Course = 90;  // east
    Avtos.SetAvto(0, rec);
    // A marker is drawn with the overview on at any scale, or when small markers are asked for and
    // the scale is below 0.08. The limit itself, 0.08, still gives the car.
    const struct {
        float Scale;
        bool Asked, Overview, Marker;
    } cases[] = {{0.04f, true, false, true},  {0.0799f, true, false, true},
                 {0.08f, true, false, false}, {0.04f, false, false, false},
                 {0.32f, false, true, true},  {0.32f, true, true, true}};
    for (const auto& c : cases) {
        Picture.fill(Blue);
        View = {QPoint(0, 0), c.Scale, QPoint(100, 100)};
        DrawAvtos({.Names = false, .SmallMarkers = c.Asked, .Overview = c.Overview});
        const TPixelRect r = Placed.at(0).Hit;
        const QRect hit(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom));
        if (c.Marker) {
            // The box runs from 93 to 108, so it is 15 across by its edges. QRect built from two
            // points counts both of them, which makes 16 pixels in a row for the count below.
            EXPECT_EQ(hit, QRect(QPoint(93, 93), QPoint(108, 108))) << c.Scale << ": its box";
            EXPECT_EQ(At(102, 100), QColor(170, 0, 200)) << c.Scale << ": the head points east";
            EXPECT_EQ(At(96, 100), Blue) << c.Scale << ": a notch at the back";
            const int drawn = hit.width() * hit.height() - Count(Picture.copy(hit), Blue);
            EXPECT_GT(drawn, 30);
            EXPECT_EQ(Count(Picture, Blue), 200 * 200 - drawn) << "nothing beyond the marker";
        } else {
            EXPECT_EQ(hit, QRect(QPoint(60, 70), QPoint(140, 130))) << c.Scale << ": the car";
        }
    }
}

// Taking the third case: the direction is (0.6, 0.8), and 2.5 times that is (1.5, 2), rounded to a
// step of (2, 2). The base lies four steps back from the tip, at (40 - 8, 50 - 8) = (32, 42), and
// the wings two steps to either side of it, at (28, 46) and (36, 38). Halves go to the even
// number, so 2.5 becomes 2 in the first case and the base is at 92.
TEST(ArrowPolygon, IsBaseWingTipWingBaseTailWithTheOffsetsRounded) {
    using Polygon = std::array<QPoint, 6>;
    const struct {
        const char* Name;
        QPoint From, To;
        Polygon Points;
    } cases[] = {
        {"east, 2.5 rounds to 2",
         {0, 0},
         {100, 0},
         Polygon{{{92, 0}, {92, 4}, {100, 0}, {92, -4}, {92, 0}, {0, 0}}}},
        {"north on the picture",
         {0, 0},
         {0, -100},
         Polygon{{{0, -92}, {4, -92}, {0, -100}, {-4, -92}, {0, -92}, {0, 0}}}},
        {"3-4-5, 1.5 rounds to 2",
         {10, 10},
         {40, 50},
         Polygon{{{32, 42}, {28, 46}, {40, 50}, {36, 38}, {32, 42}, {10, 10}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArrowPolygon(c.From.x(), c.From.y(), c.To.x(), c.To.y(), 5), c.Points) << c.Name;
    }
}

TEST_F(KartOverlayTest, AnArrowsHeadEndsAtTheLaterPointYellowInsideWithARedEdge) {
    Paint([](TKartOverlay&, QPainter& canvas) {
        // The arrow is drawn with the painter's current pen and brush, so the caller has to set
        // them: the pen gives the shaft and the edge, the brush the inside of the head.
        canvas.setPen(QPen(Red, 2));
        canvas.setBrush(Yellow);
        TKartOverlay::DrawArrow(canvas, 50, 100, 150, 100, 5);
    });
    // The head's base is at x = 142 and the tip at 150, so 145 is well inside.
    EXPECT_EQ(At(145, 100), Yellow) << "inside the head";
    EXPECT_EQ(At(145, 97), Red) << "its edge";
    EXPECT_EQ(At(149, 100), Red) << "its tip";
    EXPECT_EQ(At(153, 100), White) << "beyond the later point";
    EXPECT_EQ(At(100, 100), Red) << "the shaft";
    EXPECT_EQ(At(100, 96), White);
}

TEST_F(KartOverlayTest, RoutesOfOnePointOrShorterSegmentsThanTheArrowDrawLittle) {
    View.Scale = 0.5f;  // no labels
    DrawRoute({PointAt(Avtos, 0, 0)});
    EXPECT_EQ(Count(Picture, White), 200 * 200) << "one point: nothing at all";

    // The picture was just shown to be still white, so it needs no new fill before the second
    // route.
    DrawRoute({PointAt(Avtos, 0, 0), PointAt(Avtos, 6, 0)});  // 3 pixels apart
    EXPECT_GT(Count(Picture, Green), 0) << "start marker, under the end marker";
    EXPECT_GT(Count(Picture, Navy), 0) << "its ring";
    EXPECT_EQ(At(106, 100), Red) << "end marker";
    EXPECT_EQ(Count(Picture, Yellow), 0) << "no arrow";
}

TEST_F(KartOverlayTest, ASegmentTowardsAPlaceFarBeyondThirtyTwoBitPixelsKeepsItsDirection) {
    View.Scale = 0.5f;
    // 6e9 units at 0.5 are 3e9 pixels, more than the 2147483647 that an int holds. Wrapped round,
    // the end would be negative and the line would run to the left.
    DrawRoute({PointAt(Avtos, 0, 0), PointAt(Avtos, 6e9, 0)});  // 3e9 pixels to the right
    // Three rows are looked at, since the line is more than a pixel thick and may lean to either
    // side of row 100.
    const auto redIn = [this](int x) {
        return At(x, 99) == Red || At(x, 100) == Red || At(x, 101) == Red;
    };
    EXPECT_TRUE(redIn(199)) << "runs off the right edge";
    EXPECT_FALSE(redIn(60)) << "not to the left";
}

// Labels start above 0.65, not at it, and then grow with the scale: 6 points at 1.28, and twice as
// many each time the scale doubles.
TEST(TraceLabels, AppearAtSixPointsAStepAboveTheScaleOf065) {
    const struct {
        float Scale;
        int Points;
    } cases[] = {{0.02f, 0}, {0.64f, 0}, {0.65f, 0}, {1.28f, 6}, {2.56f, 12}, {5.12f, 24}};
    for (const auto& c : cases) {
        EXPECT_EQ(TraceLabelPoints(c.Scale), c.Points) << c.Scale;
    }
}

TEST(TraceLabels, ShowTheShiftedTimeAsTheRegionalSettingsDoAndTheSpeed) {
    // The same writer serves several labels in a row, so the last case also shows that an earlier
    // date is not carried over to another day.
    TRegionalDateTimeWriter times;  // one for the route's labels, as a redraw has
    const TDateTime day = DateTime::Encode(QDate(2008, 3, 15), QTime(0, 0));
    const TTracePoint morning{DateTime::Encode(QDate(2008, 3, 15), QTime(10, 0)), 48, 44, 42};
    // The stored time is shifted by the given hours before it is written: 10:00 and 3 hours make
    // 13:00. The expected text goes through the regional settings too, so the test holds under any
    // of them.
    EXPECT_EQ(TraceLabelText(morning, 3, times),
              RegionalDateTimeText(DateTime::Encode(QDate(2008, 3, 15), QTime(13, 0))) +
                  QStringLiteral(" (42 км/ч)"));

    // 21:00 the evening before plus half a second, as a fraction of a day's 86400 seconds. Three
    // hours later it is just past midnight, where the time of day is dropped from the text.
    const TTracePoint lateEvening{DateTime::IncHours(day, -3) + 0.5 / 86400, 48, 44, 7};
    EXPECT_EQ(TraceLabelText(lateEvening, 3, times),
              RegionalDateTimeText(day) + QStringLiteral(" (7 км/ч)"))
        << "half a second after midnight: the date alone";
    EXPECT_FALSE(RegionalDateTimeText(day).contains(u' '));

    // A day and a quarter later is 6:00 on 16 March.
    const TTracePoint nextDay{day + 1.25, 48, 44, 0};
    EXPECT_EQ(TraceLabelText(nextDay, 0, times),
              RegionalDateTimeText(day + 1.25) + QStringLiteral(" (0 км/ч)"))
        << "another day, another date";
}

// Drawn as text where the painter does not write the picture plainly (here one whose
// pixels are not premultiplied); blended from covers on the window's pictures, which
// differ from the text only a little at glyph edges.
TEST_F(KartOverlayTest, LabelsAreBoldNavyTextTurned30DegreesAboveEachPoint) {
    const TTracePoint morning{DateTime::Encode(QDate(2008, 3, 15), QTime(10, 0)), 0, 0, 42};
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_RGB32}) {
        for (const float scale : {0.64f, 1.28f, 2.56f}) {
            Picture = QImage(QSize(400, 300), format);
            Picture.fill(White);
            View = {QPoint(0, 0), scale, QPoint(30, 250)};
            // Divided by the scale, so the second point is 100 pixels to the right at any of the
            // scales, at x = 130.
            TTracePoint first = PointAt(Avtos, 0, 0), second = PointAt(Avtos, 100 / scale, 0);
            first.FixTime = second.FixTime = morning.FixTime;
            first.Speed = second.Speed = morning.Speed;
            DrawRoute({first, second}, 3);

            QImage expected(Picture.size(), format);
            expected.fill(White);
            if (const int points = TraceLabelPoints(scale); points > 0) {
                TRegionalDateTimeWriter times;
                QPainter canvas(&expected);
                QFont font = QApplication::font();
                font.setPixelSize(PointsToPixels(points));
                font.setBold(true);
                canvas.setFont(font);
                canvas.setPen(Navy);
                for (const int x : {30, 130}) {
                    canvas.save();
                    // Labels start five pixels above their point, which is in row 250.
                    canvas.translate(x, 245);
                    canvas.rotate(-30);
                    // Text is drawn from its baseline, so the ascent moves the top of the letters
                    // to the turned origin.
                    canvas.drawText(QPointF(0, QFontMetricsF(font).ascent()),
                                    TraceLabelText(morning, 3, times));
                    canvas.restore();
                }
            }
            // Above the markers and arrows only the labels are drawn.
            const QRect above(0, 0, 400, 242);
            // Both are brought to one format, so that the comparison is about colours and not
            // about how they are stored.
            const QImage shown = Picture.copy(above).convertToFormat(QImage::Format_RGB32);
            const QImage text = expected.copy(above).convertToFormat(QImage::Format_RGB32);
            if (format == QImage::Format_ARGB32) {
                EXPECT_EQ(shown, text) << scale;
            } else {
                const TTextApart apart = TextApart(text, shown);
                EXPECT_TRUE(apart.Alike(8, 3))
                    << scale << ": " << apart.Differing << " differ, " << apart.FarApart
                    << " far apart, ink " << apart.InkA << " against " << apart.InkB;
            }
            // At 0.64 there must be no label at all, and at the larger scales there must be one,
            // so two empty pictures cannot pass for equal.
            EXPECT_EQ(Count(shown, White) == 400 * 242, scale < 0.65f) << scale;
        }
    }
}

// A zero in either coordinate means that there is no marker, and negative zero compares equal to
// it. Infinite and undefined coordinates, which have no pixel, draw nothing either.
TEST_F(KartOverlayTest, TheMarkerIsDrawnUnlessACoordinateIsExactlyZero) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        TMarkPoint Mark;
        bool Drawn;
    } cases[] = {{{0, 5000}, false}, {{5000, 0}, false},          {{-0.0f, 1}, false},
                 {{inf, 1}, false},  {{std::nanf(""), 1}, false}, {{1, 1}, true}};
    for (const auto& c : cases) {
        Picture.fill(White);
        Paint([&](TKartOverlay& overlay, QPainter&) { overlay.DrawMarker(c.Mark); });
        EXPECT_EQ(Count(Picture, White) < 200 * 200, c.Drawn) << c.Mark.X << " " << c.Mark.Y;
    }
    EXPECT_EQ(At(101, 99), Yellow) << "(1, 1) at its place";
    EXPECT_EQ(At(101, 93), Red) << "in a red ring of radius 6";
}

namespace {

// The main window with a fleet of three: two standing at one place, the third
// moving elsewhere.
class HoverTest : public ::testing::Test {
protected:
    HoverTest() {
        TByteBuffer reply(
            QByteArray("1%7%ПАЗ%$GPRMC,083015,A,4845.0,N,04435.0,E,0,100,150308,,\r\n"
                       "1%8%ЗИЛ%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"
                       "1%9%УАЗ%$GPRMC,083015,A,4848.0,N,04440.0,E,5.0,200,150308,,\r\n"));
        W().AvtoList->LoadDirectory(reply);
        // The list is filled from the table's names in the same order, so a row in it is the
        // number of a record. The tests rely on that when they compare rows.
        List()->addItems(W().AvtoList->Names);
    }
    TMeinKarte& W() { return *Fixture.Window; }
    QListWidget* List() { return W().Fleet->SmartList->GetListBox(); }
    // Where the window's last redraw drew the table's record i.
    TPlacedAvto Drawn(int i) {
        for (const TPlacedAvto& avto : W().Kart->DrawnAvtos()) {
            if (avto.Entry == i) {
                return avto;
            }
        }
        ADD_FAILURE() << "record " << i << " not drawn";
        return {};
    }
    void Move(QPoint at) {
        MoveMouse(W().findChild<PictureView*>(QStringLiteral("Image1")), at, Qt::NoButton);
    }
    // The leading colons pick the helper function; without them this method would be looking at
    // itself.
    QString MoveText() { return ::MoveText(W().Fleet->SmartList); }

    MainWindowFixture Fixture;
};

}  // namespace

TEST_F(HoverTest, TheRedrawDrawsTheFleetTheRouteAndTheMarkerOverTheMap) {
    TKlientBase& store = *W().KlientBase;
    for (const TTracePoint& point :
         {PointAt(*W().AvtoList, -2000, 0), PointAt(*W().AvtoList, -1000, 0)}) {
        store.PointBuf.Write(&point, sizeof(point));
    }
    store.PointCount = 2;
    W().Kart->MarkPoint = {2000, 2000};
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();

    const QImage& shown = W().findChild<PictureView*>(QStringLiteral("Image1"))->Picture();
    const QImage car = LoadResourcePicture(QStringLiteral("BIP"));
    const TPlacedAvto third = Drawn(2);
    // The middle of the car must not be white, or it would be left out and the map would show
    // there instead.
    ASSERT_NE(car.pixelColor(40, 30), White);
    EXPECT_EQ(shown.pixelColor(third.At), car.pixelColor(40, 30)) << "a car";
    EXPECT_EQ(Drawn(0).Hit.Left, Drawn(1).Hit.Left) << "one place, one rectangle";
    EXPECT_EQ(Drawn(0).Hit.Bottom, Drawn(1).Hit.Bottom);
    EXPECT_NE(Drawn(0).Hit.Left, third.Hit.Left);
    // 2000 units are 40 pixels here, a scale of 0.02. The start is therefore 40 left of the centre
    // and the end 20 left. Both are sampled four pixels away from the segment between them, where
    // its arrow does not cover the marker.
    const QPoint centre = W().Kart->PicCenter;
    EXPECT_EQ(shown.pixelColor(centre.x() - 40 - 4, centre.y()), Green) << "the route's start";
    EXPECT_EQ(shown.pixelColor(centre.x() - 20 + 4, centre.y()), Red) << "its end";
    EXPECT_EQ(shown.pixelColor(centre.x() + 40, centre.y() - 40), Yellow) << "the marker";
}

// The left and top edges belong to the rectangle, the right and bottom ones do not. The selection
// is cleared before each try, so that a miss shows as -1 and not as the row chosen before.
TEST_F(HoverTest, OnlyTheInsideOfAPictureRectangleIsAHitAndANeverDrawnVehicleIsNone) {
    W().Kart->SelectAvtoAt(0, 0);
    EXPECT_EQ(List()->currentRow(), -1) << "all rectangles empty before the first drawing";

    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    const TPixelRect r = Drawn(2).Hit;
    const struct {
        int X, Y;
        bool Hit;
    } cases[] = {{r.Left, r.Top, true},      {r.Right - 1, r.Bottom - 1, true},
                 {r.Right, r.Top, false},    {r.Left, r.Bottom, false},
                 {r.Left - 1, r.Top, false}, {r.Left, r.Top - 1, false}};
    for (const auto& c : cases) {
        List()->setCurrentRow(-1);
        W().Kart->SelectAvtoAt(c.X, c.Y);
        EXPECT_EQ(List()->currentRow(), c.Hit ? 2 : -1) << c.X << "," << c.Y;
    }
}

TEST_F(HoverTest, TheVehiclesUnderThePointerAreSelectedInTurnWhileTheWindowGoesOn) {
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    std::vector<int> shownRows;
    QObject::connect(List(), &QListWidget::currentRowChanged, List(),
                     [&](int row) { shownRows.push_back(row); });

    Move(Drawn(0).At);
    EXPECT_EQ(List()->currentRow(), 0) << "the first at once";
    EXPECT_EQ(MoveText(), QStringLiteral("Стоянка"));

    // -2 is not a row, so it would show that the timer never ran.
    int rowMeanwhile = -2;
    QTimer::singleShot(10, List(), [&] { rowMeanwhile = List()->currentRow(); });
    QTRY_COMPARE_WITH_TIMEOUT(List()->currentRow(), 1, 2000);
    EXPECT_EQ(rowMeanwhile, 0) << "events were handled between the two";
    // The second vehicle moves at 20 knots, and 20 * 1.852 is 37 km/h.
    EXPECT_EQ(MoveText(), QStringLiteral("Движение: 37 км/ч")) << "as a click on the entry";

    // Time for a further step: the walk stops at its last vehicle and does not begin again from
    // the first.
    QTest::qWait(120);
    EXPECT_EQ(List()->currentRow(), 1) << "the later one stays selected";
    EXPECT_TRUE(shownRows.empty()) << "the handler is called directly, not by the signal";
}

// Two vehicles stand at the first place, so moving there starts a walk whose second step is still
// to come. Another move or a redraw must cancel that step, or it would later change the selection
// for a place that no longer applies.
TEST_F(HoverTest, AMoveOverOtherVehiclesOrARedrawEndsTheWalkInProgress) {
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    Move(Drawn(0).At);
    EXPECT_EQ(List()->currentRow(), 0);
    Move(Drawn(2).At);
    EXPECT_EQ(List()->currentRow(), 2) << "a single vehicle at once";
    // Events are handled during this wait, so a step left over would have its chance to run.
    QTest::qWait(120);
    EXPECT_EQ(List()->currentRow(), 2) << "the first walk's second vehicle never comes";

    Move(Drawn(0).At);
    W().Kart->RedrawKart();  // a reply moved the fleet: the pointer may be over others now
    W().Kart->FinishRedraw();
    QTest::qWait(120);
    EXPECT_EQ(List()->currentRow(), 0);
}

// While the next picture is drawn, the one on screen stands in moved to the new view:
// the pointer and the centring find each vehicle where that picture shows it.
TEST_F(HoverTest, WhileANewPictureIsDrawnTheMouseAndTheCentringGoByThePictureOnScreen) {
    W().resize(800, 600);
    W().show();
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    const TPlacedAvto third = Drawn(2);
    // Panning starts a redraw and returns before it is done, which leaves the old picture on
    // screen over a view that has already moved.
    W().Kart->Pan(1, 0);
    ASSERT_TRUE(W().Kart->Redrawing());
    const QPoint onScreen = W().Kart->ShownToView(third.At);
    // If both were the same pixel, the two moves below could not tell the old place from the shown
    // one.
    ASSERT_NE(onScreen, third.At);

    List()->setCurrentRow(-1);
    Move(third.At);
    EXPECT_EQ(List()->currentRow(), -1) << "nothing is shown there now";
    Move(onScreen);
    EXPECT_EQ(List()->currentRow(), 2);

    // Centred once from the old picture and once from the finished one. The same centre both times
    // shows that the shift between picture and view was taken into account.
    ASSERT_TRUE(W().Kart->CentreOnAvto(2));
    const QPoint centred = W().Kart->KartCenter;
    W().Kart->FinishRedraw();
    ASSERT_TRUE(W().Kart->CentreOnAvto(2));
    EXPECT_EQ(W().Kart->KartCenter, centred) << "centred on it already";
    // Ends the redraw that the second centring may have started, before the window goes away.
    W().Kart->FinishRedraw();
}

// The window's places come from its own redraw alone: a second drawing of the fleet
// (a thumbnail) moves none of them, and a vehicle without a position has none.
TEST_F(HoverTest, ASecondDrawingLeavesTheWindowsPlacesAndAVehicleWithoutAPositionHasNone) {
    TByteBuffer reply(
        QByteArray("1%9%УАЗ%$GPRMC,083015,A,4848.0,N,04440.0,E,5.0,200,150308,,\r\n"
                   "1%6%ГАЗ%\r\n"));
    W().AvtoList->LoadDirectory(reply);
    // The new directory has other vehicles, so the list is filled again to keep rows and records
    // in step.
    List()->clear();
    List()->addItems(W().AvtoList->Names);
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    ASSERT_EQ(W().Kart->DrawnAvtos().size(), 1u) << "the vehicle without a position is not drawn";
    const TPlacedAvto first = Drawn(0);

    QImage thumbnail(100, 100, QImage::Format_RGB32);
    QPainter canvas(&thumbnail);
    // The places for the thumbnail go into a list of their own, which is gone after this line.
    DrawPlacedAvtos(canvas, PlaceAvtos(*W().AvtoList, {QPoint(0, 0), 0.01f, QPoint(50, 50)}));
    canvas.end();

    EXPECT_EQ(Drawn(0).At, first.At);
    List()->setCurrentRow(-1);
    W().Kart->SelectAvtoAt(first.At.x(), first.At.y());
    EXPECT_EQ(List()->currentRow(), 0);
    const QPoint centre = W().Kart->KartCenter;
    // Record 1 has no drawn place, so the call reports failure and must leave the view where it
    // was.
    EXPECT_FALSE(W().Kart->CentreOnAvto(1)) << "never drawn: nowhere to centre";
    EXPECT_EQ(W().Kart->KartCenter, centre);
}
