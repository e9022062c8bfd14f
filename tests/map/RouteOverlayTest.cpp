// The route as the overlay draws it: arrows from the last drawn point, gaps, stops,
// the labels that are drawn and what lies off the picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <cmath>
#include <random>

#include "PaintRecorder.h"
#include "fleet/uAvtoList.h"
#include "gui/Screen.h"
#include "map/KartOverlay.h"
#include "map/TraceLayout.h"
#include "platform/RegionalFormat.h"
#include "support/PixelCount.h"
#include "support/Printers.h"
#include "support/TextApart.h"
#include "trace/uKlientBase.h"

namespace {

const QColor White(255, 255, 255), Navy(0, 0, 128), Green(0, 255, 0), Red(255, 0, 0),
    Yellow(255, 255, 0);
// A function, not a constant: made after the date-time unit's own constants.
TDateTime Morning() { return DateTime::Encode(QDate(2026, 12, 31), QTime(14, 5)); }
constexpr double Second = 1.0 / 86400;

QFont LabelFont(float scale) {
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(TraceLabelPoints(scale)));
    font.setBold(true);
    return font;
}

// A route over a white picture whose pixel (100, 100) shows map point (0, 0); points
// are placed in pixels from there, y down, each a second after the one before.
class RouteOverlayTest : public ::testing::Test {
protected:
    QImage Picture = QImage(QSize(200, 200), QImage::Format_RGB32);
    TKartProjection View{QPoint(0, 0), 0.5f, QPoint(100, 100)};  // no labels
    TAvtoList Avtos;
    std::vector<TTracePoint> Points;

    RouteOverlayTest() { Picture.fill(White); }

    // A point at pixel offset (dx, dy) from the picture's centre.
    TTracePoint At(double dx, double dy, TDateTime time, int speed = 30) const {
        const double x = dx / View.Scale, y = -dy / View.Scale;
        const TGeoReference& geo = Avtos.Reference();
        return {time, geo.Lat0 + y * geo.LatPerUnit, geo.Lon0 + x * geo.LonPerUnit, speed};
    }
    void Add(double dx, double dy, double seconds = 1, int speed = 30) {
        const TDateTime time =
            Points.empty() ? Morning() : Points.back().FixTime + seconds * Second;
        Points.push_back(At(dx, dy, time, speed));
    }
    TByteBuffer Buffer() const {
        TByteBuffer buffer;
        for (const TTracePoint& point : Points) {
            buffer.Write(&point, sizeof(point));
        }
        buffer.SetPosition(0);
        return buffer;
    }
    void Draw(QPaintDevice& device, int hours = 0) {
        TByteBuffer buffer = Buffer();
        QPainter canvas(&device);
        TKartOverlay(canvas, View).DrawTrace(buffer, int32_t(Points.size()), Avtos, hours);
    }
    void Draw() { Draw(Picture); }
    std::vector<PaintRecording::Call> Recorded() {
        PaintRecording::Device device(Picture.size());
        Draw(device);
        return device.TakeCalls();
    }
    QPoint Pixel(size_t i) const {
        double x = Points[i].Lat, y = Points[i].Lon;
        Avtos.GeoToMap(x, y);
        return View.ToPixel(x, y);
    }
    QColor Colour(QPoint at) const { return Picture.pixelColor(at); }

    // The route as it was always drawn where every segment is 5 pixels or more: the
    // start marker, an arrow from each point to the next, the end marker.
    QImage ArrowByArrow(const QRect& clip) const {
        QImage expected(Picture.size(), QImage::Format_RGB32);
        expected.fill(White);
        QPainter canvas(&expected);
        canvas.setClipRect(clip);
        const auto marker = [&](QPoint p, QColor pen, QColor brush) {
            canvas.setPen(QPen(pen, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            canvas.setBrush(brush);
            canvas.drawEllipse(QRectF(p.x() - 6, p.y() - 6, 12, 12));
        };
        marker(Pixel(0), Navy, Green);
        canvas.setPen(QPen(Red, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        canvas.setBrush(Yellow);
        for (size_t i = 1; i < Points.size(); ++i) {
            TKartOverlay::DrawArrow(canvas, Pixel(i - 1).x(), Pixel(i - 1).y(), Pixel(i).x(),
                                    Pixel(i).y(), 5);
        }
        marker(Pixel(Points.size() - 1), Red, Red);
        return expected;
    }
};

template <class T>
int CountOf(const std::vector<PaintRecording::Call>& calls) {
    return int(std::count_if(calls.begin(), calls.end(), [](const PaintRecording::Call& call) {
        return std::holds_alternative<T>(call);
    }));
}

std::vector<PaintRecording::Text> Texts(const std::vector<PaintRecording::Call>& calls) {
    std::vector<PaintRecording::Text> texts;
    for (const auto& call : calls) {
        if (const auto* text = std::get_if<PaintRecording::Text>(&call)) {
            texts.push_back(*text);
        }
    }
    return texts;
}

}  // namespace

// Where every segment is 5 pixels or longer the route is what it always was: the start
// marker, then an arrow from each point to the next, then the end marker.
TEST_F(RouteOverlayTest, ASparseRouteIsTheStartMarkerUnderItsArrowsAndTheEndMarker) {
    const QPoint steps[] = {{40, 0},   {0, 30}, {3, 4},     {0, 5},
                            {-30, 20}, {5, 0},  {-12, -45}, {4, -3}};
    Add(-40, 0);
    QPoint at(-40, 0);
    for (const QPoint step : steps) {
        at += step;
        Add(at.x(), at.y());
    }
    Draw();

    const QImage expected = ArrowByArrow(Picture.rect());
    EXPECT_EQ(Picture, expected);
    EXPECT_EQ(Colour(Pixel(0) + QPoint(4, 0)), Red) << "the first shaft over the start marker";
    EXPECT_EQ(Colour(Pixel(0) + QPoint(-4, 0)), Green);
    EXPECT_EQ(Colour(Pixel(1) - QPoint(5, 0)), Yellow) << "the first head inside";
    EXPECT_EQ(Colour(Pixel(1) - QPoint(8, 3)), Red) << "and its edge";
}

// Arrows are laid as stamps of what the painter drew for the same offset: a wandering
// route of every length and direction, running off every edge, drawn twice (the second
// time from stamps kept), is what the painter draws arrow by arrow; so is the route on
// a clipped painter, which the stamps leave to the painter.
TEST_F(RouteOverlayTest, StampedArrowsAreThePaintersArrows) {
    Picture = QImage(QSize(640, 480), QImage::Format_RGB32);
    View.PicCenter = QPoint(320, 240);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> step(-180, 180);
    QPoint at(0, 0);
    Add(0, 0);
    while (Points.size() < 600) {  // every segment an arrow: 5 pixels or more
        const int range = Points.size() % 3 == 0 ? 180 : 30;
        const QPoint next(std::clamp(at.x() + step(random) * range / 180, -340, 340),
                          std::clamp(at.y() + step(random) * range / 180, -260, 260));
        if (std::hypot(next.x() - at.x(), next.y() - at.y()) >= 5) {
            at = next;
            Add(at.x(), at.y());
        }
    }
    const QImage expected = ArrowByArrow(Picture.rect());
    for (int round = 0; round < 2; ++round) {
        Picture.fill(White);
        Draw();
        EXPECT_EQ(Picture, expected) << "round " << round;
    }

    const QRect clip(100, 50, 300, 200);
    Picture.fill(White);
    {
        TByteBuffer buffer = Buffer();
        QPainter canvas(&Picture);
        canvas.setClipRect(clip);
        TKartOverlay(canvas, View).DrawTrace(buffer, int32_t(Points.size()), Avtos, 0);
    }
    EXPECT_EQ(Picture, ArrowByArrow(clip)) << "clipped";
}

TEST_F(RouteOverlayTest, ASegmentOfFivePixelsHasItsArrowAndOneOfFourNone) {
    const struct {
        QPoint Step;
        bool Arrow;
    } cases[] = {{{5, 0}, true}, {{3, 4}, true}, {{0, -5}, true}, {{4, 0}, false}, {{3, 3}, false}};
    for (const auto& c : cases) {
        Picture.fill(White);
        Points.clear();
        // Beyond the markers, so that the head is not hidden under the end marker.
        Add(-60, 0);
        Add(-60 + c.Step.x(), c.Step.y());
        Add(40, 0);
        Draw();
        const int red = Count(Picture.copy(QRect(Pixel(0) + QPoint(-7, -7), QSize(15, 15))), Red);
        Picture.fill(White);
        Points.erase(Points.begin() + 1);
        Draw();
        const int redWithout =
            Count(Picture.copy(QRect(Pixel(0) + QPoint(-7, -7), QSize(15, 15))), Red);
        EXPECT_EQ(red != redWithout, c.Arrow) << c.Step.x() << "," << c.Step.y();
    }
}

// A fix a second half a pixel from the one before (3 map units at 0.16, a slow drive):
// no single segment is long enough for an arrow.
TEST_F(RouteOverlayTest, ADenseRouteDrawsItsCourseFromTheLastDrawnPoint) {
    View.Scale = 0.16f;
    for (int i = 0; i <= 320; ++i) {  // east, then south, half a pixel a second
        Add(i <= 160 ? -80 + 0.5 * i : 0, i <= 160 ? -60 : -60 + 0.5 * (i - 160));
    }
    Draw();
    EXPECT_GT(Count(Picture, Yellow), 20) << "arrowheads all along";
    // The course is drawn all along its two legs, not only at the markers.
    for (int x = -70; x <= -10; x += 10) {
        EXPECT_EQ(Colour(QPoint(100 + x, 40)), Red) << "east leg at " << x;
    }
    for (int y = -50; y <= 10; y += 10) {
        EXPECT_EQ(Colour(QPoint(100, 100 + y)), Red) << "south leg at " << y;
    }
    EXPECT_EQ(Colour(QPoint(100 - 40, 100 - 10)), White) << "nothing off the course";
}

TEST_F(RouteOverlayTest, AGapOfMoreThanFiveMinutesIsAThinDashedLineInsteadOfAnArrow) {
    const struct {
        double Seconds;
        bool Gap;
    } cases[] = {{300, false}, {300.5, true}, {3600, true}, {299, false}};
    for (const auto& c : cases) {
        Picture.fill(White);
        Points.clear();
        Add(-80, 0);
        Add(60, 0, c.Seconds);
        Add(60, 40);  // the end marker away from the first segment's head
        Draw();
        int red = 0, white = 0;
        for (int x = 30; x < 150; ++x) {  // beyond the start marker, before the arrowhead
            red += Colour(QPoint(x, 100)) == Red;
            white += Colour(QPoint(x, 100)) == White;
        }
        const int head = Count(Picture.copy(QRect(140, 90, 25, 20)), Yellow);
        EXPECT_EQ(head == 0, c.Gap) << c.Seconds << ": no arrowhead";
        EXPECT_GT(red, 30) << c.Seconds;
        EXPECT_EQ(white > 30, c.Gap) << c.Seconds << ": dashes";
        EXPECT_EQ(Colour(QPoint(100, 99)) == Red || Colour(QPoint(100, 101)) == Red, !c.Gap)
            << c.Seconds << ": one pixel thin";
    }
}

TEST(TraceStops, AreRunsOfSpeedZeroOfThreeMinutesOrMore) {
    const auto route = [](std::initializer_list<std::pair<int, int>> secondsAndSpeeds) {
        std::vector<TTracePoint> points;
        for (const auto& [seconds, speed] : secondsAndSpeeds) {
            points.push_back({Morning() + seconds * Second, 48, 44, speed});
        }
        return points;
    };
    const struct {
        const char* Name;
        std::vector<TTracePoint> Points;
        std::vector<TTraceStop> Stops;
    } cases[] = {
        {"3 minutes", route({{0, 20}, {10, 0}, {100, 0}, {190, 0}, {200, 20}}), {{1, 180}}},
        {"a second short", route({{0, 20}, {10, 0}, {189, 0}, {200, 20}}), {}},
        {"broken by a move",
         route({{0, 0}, {100, 0}, {110, 5}, {120, 0}, {240, 0}, {300, 0}}),
         {{3, 180}}},
        {"two, the last at the end",
         route({{0, 0}, {200, 0}, {210, 30}, {220, 0}, {1600, 0}}),
         {{0, 200}, {3, 1380}}},
        {"one point", route({{0, 0}}), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TraceStops(c.Points), c.Stops) << c.Name;
    }
}

TEST(TraceStops, AreLabelledWithTheShiftedStartTimeAndTheNearestWholeMinutes) {
    TRegionalDateTimeWriter times;
    const TDateTime start = DateTime::IncHours(Morning(), -3);  // 11:05 on the server
    const QString text = TraceStopText(start, 23 * 60 + 29, 3, times);
    EXPECT_EQ(text,
              QStringLiteral("стоянка ") + times.TimeText(Morning()) + QStringLiteral(", 23 мин"));
    EXPECT_TRUE(text.contains(QStringLiteral("14:05"))) << text.toStdString();
    EXPECT_EQ(TraceStopText(Morning(), 180, 0, times).right(7), QStringLiteral(", 3 мин"));
    // 06:20:00 to 06:34:55 is nearer 15 minutes than 14.
    EXPECT_EQ(TraceStopText(Morning(), 14 * 60 + 55, 0, times).right(8),
              QStringLiteral(", 15 мин"));
    EXPECT_EQ(TraceStopText(Morning(), 23 * 60 + 30, 0, times).right(8),
              QStringLiteral(", 24 мин"));
}

// A stop amid a drive east: the sign once at its first point, the label under it.
TEST_F(RouteOverlayTest, AStopIsMarkedOnceWithASignAndLabelledWhenLabelsAreOn) {
    Picture = QImage(QSize(400, 200), QImage::Format_RGB32);
    Add(-80, 0);
    Add(-40, 0, 20);
    for (int i = 0; i < 47; ++i) {  // 23 minutes at 0 km/h, the fixes a pixel apart
        Add(-40 + i % 2, 0, 30, 0);
    }
    Add(200, 0, 20);
    std::vector<TTracePoint> moving = Points;
    for (TTracePoint& point : moving) {
        point.Speed = 30;
    }
    const auto drawn = [this](const std::vector<TTracePoint>& points, float scale) {
        Points = points;
        View.Scale = scale;
        Picture.fill(White);
        Draw();
        return Picture;
    };
    const std::vector<TTracePoint> stopping = Points;

    // Without labels the stop changes the sign's square alone.
    const QImage withStop = drawn(stopping, 0.64f), withoutStop = drawn(moving, 0.64f);
    QPoint sign = Pixel(2);
    QRect changed;
    for (int y = 0; y < Picture.height(); ++y) {
        for (int x = 0; x < Picture.width(); ++x) {
            if (withStop.pixel(x, y) != withoutStop.pixel(x, y)) {
                changed |= QRect(x, y, 1, 1);
            }
        }
    }
    const QRect signBox(sign - QPoint(8, 8), QSize(16, 16));
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(signBox.contains(changed)) << "one sign, at the stop's first point";

    // With labels, the label: level, under the sign, navy in the labels' font.
    const QImage labelled = drawn(stopping, 1.28f);
    sign = Pixel(2);
    TRegionalDateTimeWriter times;
    const QString label = TraceStopText(stopping[2].FixTime, 23 * 60, 0, times);
    const QFont font = LabelFont(1.28f);
    const QFontMetricsF metrics(font);
    const QRect labelBox(sign.x() - 8, sign.y() + 9, int(metrics.horizontalAdvance(label)),
                         int(metrics.height()));
    QImage expected(Picture.size(), QImage::Format_RGB32);
    expected.fill(White);
    {
        QPainter canvas(&expected);
        canvas.setFont(font);
        canvas.setPen(Navy);
        canvas.drawText(QPointF(labelBox.topLeft()) + QPointF(0, metrics.ascent()), label);
    }
    EXPECT_EQ(labelled.copy(labelBox), expected.copy(labelBox)) << label.toStdString();
    EXPECT_GT(Count(expected.copy(labelBox), Navy), 0);
    EXPECT_EQ(Count(drawn(moving, 1.28f).copy(labelBox), Navy), 0);
}

// Stops close together: each stop label drawn overlaps none of the others drawn, and
// each left out overlaps one drawn before it.
TEST_F(RouteOverlayTest, StopLabelsNeverOverlapEachOther) {
    View.Scale = 1.28f;
    Picture = QImage(QSize(600, 300), QImage::Format_RGB32);
    View.PicCenter = QPoint(300, 150);
    Add(-280, -100);
    // Five stops of four minutes, each 50 pixels east of the one before and a few
    // rows lower: their labels, wider than that, would run across one another.
    for (int stop = 0; stop < 5; ++stop) {
        for (int i = 0; i < 9; ++i) {
            Add(-200 + 50 * stop, -60 + 7 * stop, i == 0 ? 20 : 30, i == 0 ? 30 : 0);
        }
    }
    Add(280, 100, 20);
    const std::vector<TTraceStop> stops = TraceStops(Points);
    ASSERT_EQ(stops.size(), 5u) << "the fixture";
    const QFontMetricsF metrics(LabelFont(View.Scale));
    TRegionalDateTimeWriter times;
    std::vector<QRectF> boxes;
    std::vector<QString> texts;
    for (const TTraceStop& stop : stops) {
        texts.push_back(TraceStopText(Points[stop.First].FixTime, stop.Seconds, 0, times));
        boxes.emplace_back(QPointF(Pixel(stop.First) + QPoint(-8, 9)),
                           QSizeF(metrics.horizontalAdvance(texts.back()), metrics.height()));
    }
    ASSERT_TRUE(boxes[0].intersects(boxes[1])) << "the fixture: neighbours' labels overlap";
    std::vector<size_t> drawn;
    for (const auto& text : Texts(Recorded())) {
        const auto found = std::find(texts.begin(), texts.end(), text.Content);
        if (found != texts.end()) {
            drawn.push_back(size_t(found - texts.begin()));
        }
    }
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_LT(drawn.size(), stops.size());
    for (size_t a = 0; a < drawn.size(); ++a) {
        for (size_t b = a + 1; b < drawn.size(); ++b) {
            EXPECT_FALSE(boxes[drawn[a]].intersects(boxes[drawn[b]]))
                << "stops " << drawn[a] << " and " << drawn[b];
        }
    }
    for (size_t j = 0; j < stops.size(); ++j) {
        if (std::find(drawn.begin(), drawn.end(), j) == drawn.end()) {
            EXPECT_TRUE(
                std::any_of(drawn.begin(), drawn.end(),
                            [&](size_t i) { return i < j && boxes[i].intersects(boxes[j]); }))
                << "stop " << j << " left out";
        }
    }
}

// A stop between two labelled points: its label is drawn before the points' other than
// the first and the last, and a point label that would run across it is left out.
TEST_F(RouteOverlayTest, AStopLabelTakesPartInTheLabelsNonOverlap) {
    View.Scale = 1.28f;
    Picture = QImage(QSize(400, 300), QImage::Format_RGB32);
    View.PicCenter = QPoint(200, 150);
    Add(-140, 40);
    Add(-60, 40, 20);  // its label rises to the right across the stop's
    for (int i = 0; i < 10; ++i) {
        Add(-20, 0, 30, 0);
    }
    Add(60, 0, 20);
    Add(140, 0, 20);
    const auto texts = Texts(Recorded());
    const QFontMetricsF metrics(LabelFont(View.Scale));
    TRegionalDateTimeWriter times;
    const TTraceLabelBoxes boxes(Picture.rect(), metrics, 30, 0);
    const QString stopText = TraceStopText(Points[2].FixTime, 9 * 30, 0, times);
    const QRectF stopBox(QPointF(Pixel(2) + QPoint(-8, 9)),
                         QSizeF(metrics.horizontalAdvance(stopText), metrics.height()));
    const auto box = [&](size_t j) {
        return boxes.Make(QPointF(Pixel(j) - QPoint(0, 5)),
                          metrics.horizontalAdvance(TraceLabelText(Points[j], 0, times)));
    };
    ASSERT_TRUE(boxes.Overlap(box(1), stopBox))
        << "the fixture: the second label crosses the stop's";

    bool stopDrawn = false;
    std::vector<size_t> drawn;
    for (const auto& text : texts) {
        if (text.Content == stopText) {
            stopDrawn = true;
            continue;
        }
        for (size_t j = 0; j < Points.size(); ++j) {
            if (text.Content == TraceLabelText(Points[j], 0, times)) {
                drawn.push_back(j);
                EXPECT_FALSE(boxes.Overlap(box(j), stopBox)) << "point " << j;
            }
        }
    }
    EXPECT_TRUE(stopDrawn) << stopText.toStdString();
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 1), 0);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 0), 1) << "the first point's label";
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), Points.size() - 1), 1);
}

// Labels of a dense route at 1.28 that comes back along itself to its start: each drawn
// one overlaps none drawn before it nor the first and last points', every point left
// out would overlap one of them, and the first and last points always have theirs,
// which do not overprint each other either.
TEST_F(RouteOverlayTest, ALabelIsDrawnOnlyWhereItOverlapsNoOtherOfThoseDrawn) {
    View.Scale = 1.28f;
    Picture = QImage(QSize(600, 400), QImage::Format_RGB32);
    View.PicCenter = QPoint(300, 200);
    for (int i = 0; i < 240; ++i) {  // east, then back west lower down
        Add(i < 120 ? -240 + 4 * i : 240 - 4 * (i - 120), i < 120 ? 0 : 6, 1);
    }
    const auto texts = Texts(Recorded());
    const QFontMetricsF metrics(LabelFont(View.Scale));
    TRegionalDateTimeWriter times;
    const TTraceLabelBoxes boxes(Picture.rect(), metrics, 30, 0);
    const auto box = [&](size_t j) {
        return boxes.Make(QPointF(Pixel(j) - QPoint(0, 5)),
                          metrics.horizontalAdvance(TraceLabelText(Points[j], 0, times)));
    };
    // The route ends beside its start: the last label a line lower than its point's.
    const size_t last = Points.size() - 1;
    ASSERT_TRUE(boxes.Overlap(box(0), box(last)));
    const TTraceLabelBoxes::Box lastBox = boxes.LineBelow(box(last));
    EXPECT_FALSE(boxes.Overlap(box(0), lastBox)) << "the first and last labels never overprint";
    std::vector<size_t> drawn;
    for (const auto& text : texts) {
        const QPointF anchor(text.Transform.dx(), text.Transform.dy());
        for (size_t j = 0; j < Points.size(); ++j) {
            const QPointF at = j == last ? lastBox.Anchor : QPointF(Pixel(j) - QPoint(0, 5));
            if ((at - anchor).manhattanLength() < 1e-6 &&
                text.Content == TraceLabelText(Points[j], 0, times)) {
                drawn.push_back(j);
                break;
            }
        }
    }
    ASSERT_EQ(drawn.size(), texts.size()) << "each text a point's label";
    // The first and the last first, then the others in route order.
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn[0], 0u);
    EXPECT_EQ(drawn[1], last);
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end()) << "once each";
    ASSERT_GE(drawn.size(), 4u);
    EXPECT_LT(drawn.size(), Points.size() / 3);

    std::vector<TTraceLabelBoxes::Box> shown{lastBox, box(0)};
    for (size_t j = 1, next = 1; j + 1 < Points.size(); ++j) {
        const bool isDrawn = next < drawn.size() && drawn[next] == j;
        const bool overlaps = std::any_of(shown.begin(), shown.end(), [&](const auto& other) {
            return boxes.Overlap(box(j), other);
        });
        EXPECT_NE(isDrawn, overlaps) << "point " << j;
        if (isDrawn) {
            shown.push_back(box(j));
            ++next;
        }
    }
    // Turned boxes overlap as they look: a label one text width further along its line
    // does not overlap, one just short of it does.
    const auto a = boxes.Make(QPointF(100, 100), 50);
    const QPointF along(std::cos(M_PI / 6), -std::sin(M_PI / 6));
    EXPECT_FALSE(boxes.Overlap(a, boxes.Make(QPointF(100, 100) + 50.5 * along, 50)));
    EXPECT_TRUE(boxes.Overlap(a, boxes.Make(QPointF(100, 100) + 49.5 * along, 50)));
    const QPointF across(std::sin(M_PI / 6), std::cos(M_PI / 6));
    const qreal height = metrics.height();
    EXPECT_FALSE(boxes.Overlap(a, boxes.Make(QPointF(100, 100) + (height + 0.5) * across, 50)));
    EXPECT_TRUE(boxes.Overlap(a, boxes.Make(QPointF(100, 100) + (height - 0.5) * across, 50)));
}

// A long route mostly beside the picture: its arrows and labels there cost no drawing
// calls, while the part on the picture is drawn whole.
TEST_F(RouteOverlayTest, WhatLiesOffThePictureCostsNoDrawingCalls) {
    View.Scale = 1.28f;
    for (int i = 0; i < 400; ++i) {  // from far west into the picture, 20 px a step
        Add(-7900 + 20 * i, 30, 1);
    }
    const auto calls = Recorded();
    // Of the 399 segments 9 lie on the picture; the last one before them comes within
    // reach of its arrowhead.
    EXPECT_GE(CountOf<PaintRecording::Shape>(calls), 9);
    EXPECT_LE(CountOf<PaintRecording::Shape>(calls), 11);
    // Of 400 labels those of the 15 points from 120 pixels west of the picture on.
    EXPECT_GE(Texts(calls).size(), 1u);
    EXPECT_LE(Texts(calls).size(), 16u);

    Draw();
    EXPECT_EQ(Colour(QPoint(1, 130)), Red) << "the route enters at the left edge";
    EXPECT_GT(Count(Picture, Yellow), 0);
}

// Where the painter writes the picture plainly, a label drawn again is blended from a
// cover made once: the painter's text but for a little at glyph edges, the same at
// every later redraw. The first time, and on any other surface (here a picture whose
// pixels are not premultiplied), the text is drawn.
TEST_F(RouteOverlayTest, LabelsDrawnAgainComeFromCoversThatAreThePaintersText) {
    View.Scale = 1.28f;
    View.PicCenter = QPoint(300, 200);
    for (int i = 0; i < 240; ++i) {
        Add(i < 120 ? -240 + 4 * i : 240 - 4 * (i - 120), i < 120 ? 0 : 6, 1, i % 50);
    }
    const auto drawnOn = [&](QImage::Format format) {
        QImage picture(QSize(600, 400), format);
        picture.fill(White);
        Draw(picture);
        return picture.convertToFormat(QImage::Format_RGB32);
    };
    TKartOverlay::ForgetRouteStamps();
    const QImage text = drawnOn(QImage::Format_ARGB32);
    EXPECT_EQ(drawnOn(QImage::Format_RGB32), text) << "drawn the first time";
    const QImage covers = drawnOn(QImage::Format_RGB32);
    const TTextApart apart = TextApart(text, covers);
    EXPECT_GT(apart.Differing, 0) << "the labels came from covers";
    EXPECT_TRUE(apart.Alike(8, 3)) << apart.Differing << " differ, " << apart.FarApart
                                   << " far apart, ink " << apart.InkA << " against " << apart.InkB;
    EXPECT_LT(apart.Differing, Count(text, Navy) + Count(covers, Navy)) << "edges only";
    EXPECT_EQ(drawnOn(QImage::Format_RGB32), covers) << "the covers kept";
    EXPECT_EQ(drawnOn(QImage::Format_ARGB32), text) << "text where covers are not blended";
}

// What is kept of a route from one redraw to the next is the route's: a point changed,
// or another hours offset, shows at once.
TEST_F(RouteOverlayTest, ARouteDrawnAgainWithAPointChangedShowsTheChange) {
    View.Scale = 1.28f;
    Picture = QImage(QSize(600, 400), QImage::Format_RGB32);
    View.PicCenter = QPoint(300, 200);
    for (int i = 0; i < 60; ++i) {
        Add(-240 + 8 * i, 0, 1, 10);
    }
    TRegionalDateTimeWriter times;
    const auto contents = [&](int hours) {
        PaintRecording::Device device(Picture.size());
        Draw(device, hours);
        std::vector<QString> shown;
        for (const auto& text : Texts(device.TakeCalls())) {
            shown.push_back(text.Content);
        }
        return shown;
    };
    const std::vector<QString> before = contents(0);
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ(contents(0), before);
    Points.back().Speed = 123;
    const std::vector<QString> after = contents(0);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[1], TraceLabelText(Points.back(), 0, times)) << "the last point's label";
    EXPECT_TRUE(after[1].contains(QStringLiteral("(123 км/ч)")));
    EXPECT_EQ(contents(3)[0], TraceLabelText(Points.front(), 3, times));
}
