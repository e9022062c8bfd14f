/*
 * Tests how the map is fitted into its view, at two levels. The plain tests call the fitting
 * functions directly with boxes and view sizes given as numbers. The window tests build a main
 * window around a square map 10000 units wide, trigger its actions by name and compare the
 * resulting centre and scale with what those functions give. The places of drawn vehicles come
 * from the last redraw, so a redraw has to be finished before they are read.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QScrollArea>

#include <cmath>

#include "fleet/uAvtoList.h"
#include "map/KartFit.h"
#include "support/MainWindow.h"
#include "support/Printers.h"
#include "trace/uKlientBase.h"

namespace {

// The steps used here double, so a box that just misses one step falls to half the scale. The demo
// city is 10000 units high: 400 pixels at 0.04, but 800 at 0.08, more than the 705 there are. A
// width of 25600 at 0.04 is exactly 1024 and still fits; a margin of 1 is taken from both sides,
// leaves 1022 and forces 0.02. With no room, 10 units go into one pixel: 0.8 at 0.08, but 1.6 at
// 0.16.
TEST(KartFit, TheScaleIsTheLargestZoomStepAtWhichTheBoxFits) {
    const struct {
        const char* Name;
        TKartBox Box;
        QSize Viewport;
        int Margin;
        float Scale;
    } cases[] = {
        {"the demo city in a full-screen view", {0, 0, 10000, 10000}, {1024, 705}, 0, 0.04f},
        {"exactly the width at a step", {0, 0, 25600, 100}, {1024, 705}, 0, 0.04f},
        {"one unit wider takes the step below", {0, 0, 25601, 100}, {1024, 705}, 0, 0.02f},
        {"the height decides", {0, 0, 100, 20000}, {1024, 705}, 0, 0.02f},
        {"a margin on both sides", {0, 0, 25600, 100}, {1024, 705}, 1, 0.02f},
        {"a point: the closest step", {500, 500, 500, 500}, {800, 600}, 40, MaxKartScale},
        {"larger than any step: the farthest", {-1e9, -1e9, 1e9, 1e9}, {800, 600}, 0, MinKartScale},
        {"a viewport with no room counts one pixel", {0, 0, 10, 10}, {0, 0}, 40, 0.08f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitScale(c.Box, c.Viewport, c.Margin), c.Scale) << c.Name;
    }
}

// Checked by going back: the computed centre is put into a projection, which must show the map
// point at the wanted pixel. In the second row that pixel lies 256 left of the picture's centre,
// which is 6400 units at 0.04, so the view has to centre on x = 11400 for 5000 to appear there.
TEST(KartFit, TheCentrePutsTheMapPointAtThePixel) {
    const struct {
        QPoint MapPoint;
        float Scale;
        QPoint Pixel;
        QPoint PicCenter;
    } cases[] = {{{5000, 5000}, 0.04f, {1024, 768}, {1024, 768}},
                 {{5000, 5000}, 0.04f, {768, 505}, {1024, 768}},
                 {{-7000, 12000}, 2.56f, {300, 900}, {1024, 768}},
                 {{123, -456}, 0.0025f, {2000, 100}, {1024, 768}}};
    for (const auto& c : cases) {
        const QPoint centre = CentreFor(c.MapPoint, c.Scale, c.Pixel, c.PicCenter);
        const TKartProjection view{centre, c.Scale, c.PicCenter};
        const QPoint at = view.ToPixel(double(c.MapPoint.x()), double(c.MapPoint.y()));
        // Both the centre and the pixel are whole numbers, so the way there and back may be off by
        // one pixel.
        EXPECT_LE((at - c.Pixel).manhattanLength(), 1)
            << ::testing::PrintToString(c.MapPoint) << " at " << ::testing::PrintToString(at);
    }
}

TEST(KartFit, BoxesOfRecordsRoutesAndFleets) {
    MapWriter map;
    map.Figure(1, {{-200, 300}, {900, 300}, {900, 4000}});
    map.Figure(2, {{100, 100}, {200, 5000}}, kkLine);
    // The layer holds records only, so the file header is cut off before the bounds are taken.
    TByteBuffer layer(map.Bytes().mid(KartFileHeaderSize));
    const TKartBounds bounds = LayerBounds(layer);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->Left, -200);
    EXPECT_EQ(bounds->Right, 900);
    EXPECT_EQ(bounds->Bottom, 100);
    EXPECT_EQ(bounds->Top, 5000);
    EXPECT_EQ(bounds->Centre(), QPoint(350, 2550));
    EXPECT_FALSE(LayerBounds(TByteBuffer()));

    TAvtoList avtos;
    EXPECT_FALSE(FleetBounds(avtos)) << "no vehicles";
    TByteBuffer directory(
        QByteArray("1%7%Bus 7%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"
                   "2%8%No fix%nothing\r\n"
                   "3%9%Van 9%$GPRMC,083015,A,4843.0,N,04431.0,E,0.0,0,150308,,\r\n"));
    avtos.LoadDirectory(directory);
    // The record without a fix keeps its place in the table, so the western van is record 2 and
    // the eastern bus record 0.
    const TKartBounds fleet = FleetBounds(avtos);
    ASSERT_TRUE(fleet);
    EXPECT_NEAR(fleet->Left, avtos.GetAvto(2).MapX, 1e-9)
        << "the vehicle without a fix is left out";
    EXPECT_NEAR(fleet->Right, avtos.GetAvto(0).MapX, 1e-9);

    TKlientBase traces(QStringLiteral("/nonexistent/"));
    EXPECT_FALSE(RouteBounds(traces, avtos));
    for (const TTracePoint point :
         {TTracePoint{46000, 48.72, 44.52, 10}, TTracePoint{46000.1, 48.78, 44.60, 20}}) {
        traces.PointBuf.Write(&point, sizeof(point));
    }
    // The number of points is kept apart from the buffer, so writing records by hand also means
    // setting it.
    traces.PointCount = 2;
    const TKartBounds route = RouteBounds(traces, avtos);
    ASSERT_TRUE(route);
    double x = 48.78, y = 44.60;
    // GeoToMap works in place: latitude and longitude go in, map x and y come out in the same two
    // variables.
    avtos.GeoToMap(x, y);
    EXPECT_NEAR(route->Right, x, 1e-6);
    EXPECT_NEAR(route->Top, y, 1e-6);
}

class KartFitViewTest : public ::testing::Test {
protected:
    static MapWriter City() {
        MapWriter map;
        map.Figure(1, {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
        return map;
    }
    KartFitViewTest() : Fixture(City()) {
        W().resize(TestScreen);
        W().show();
    }
    TMeinKarte& W() { return *Fixture.Window; }
    // The name must be that of an action in the window, because the lookup's result is used
    // unchecked. Finishing the redraw here lets callers read the drawn vehicles straight away.
    void Trigger(const char* name) {
        W().findChild<QAction*>(QString::fromLatin1(name))->trigger();
        W().Kart->FinishRedraw();
    }
    // The visible part in pixels of the map picture, the same coordinates that the projection
    // gives, so the two can be compared directly.
    QRect Visible() {
        const QScrollArea* box = W().findChild<QScrollArea*>(QStringLiteral("ScrollBox1"));
        return QRect(W().Kart->VisibleCentre() -
                         QPoint(box->viewport()->width() / 2, box->viewport()->height() / 2),
                     box->viewport()->size());
    }
    // Whether a map box lies within the visible area at the view's scale.
    bool Shows(const TKartBox& box) {
        const TKartProjection view = W().Kart->Projection();
        return Visible().contains(view.ToPixel(box.Left, box.Top)) &&
               Visible().contains(view.ToPixel(box.Right, box.Bottom));
    }

    MainWindowFixture Fixture;
};

// The unfolded fleet panel covers the window's top left: the map fits the rest.
TEST_F(KartFitViewTest, TheWholeMapFitsTheAreaThePanelLeavesAtTheLargestStepAndInItsMiddle) {
    // A view far from the city and much too close: the action has to change both the centre and
    // the scale to pass.
    W().Kart->KartCenter = QPoint(-90000, 70000);
    W().Kart->KartScale = 5.12f;
    // The free area is measured from the corner of the visible part, so it is shifted by that
    // corner wherever it meets projected pixels below.
    const QRect free = W().Kart->FreeArea();
    const QRect panel = W().Kart->CoveredArea();
    ASSERT_FALSE(panel.isEmpty()) << "the panel is unfolded";
    EXPECT_FALSE(free.intersects(panel));
    EXPECT_LT(free.width() * free.height(),
              W().Kart->VisibleSize().width() * W().Kart->VisibleSize().height());
    Trigger("WholeKart");
    const TKartBox city{0, 0, 10000, 10000};
    EXPECT_TRUE(Shows(city));
    EXPECT_EQ(W().Kart->KartScale, FitScale(city, free.size()));
    const QPoint middle = W().Kart->Projection().ToPixel(5000.0, 5000.0);
    EXPECT_LE((middle - (Visible().topLeft() + free.center())).manhattanLength(), 2);
    const TKartProjection view = W().Kart->Projection();
    // Map y grows upwards and pixel y downwards, so map corner (0, 10000) is the top left of the
    // rectangle and (10000, 0) the bottom right.
    const QRect shown(view.ToPixel(0.0, 10000.0), view.ToPixel(10000.0, 0.0));
    EXPECT_TRUE(free.translated(Visible().topLeft()).contains(shown)) << "not under the panel";
    TByteBuffer directory(
        QByteArray("1%7%Bus 7%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"));
    W().AvtoList->LoadDirectory(directory);
    // Loading the fleet leaves the drawn places as they were; they are filled by a redraw.
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    ASSERT_EQ(W().Kart->DrawnAvtos().size(), 1u);
    const TPixelRect hit = W().Kart->DrawnAvtos()[0].Hit;
    EXPECT_EQ(hit.Right - hit.Left, 15) << "a small marker where the whole map is seen";
    W().Kart->Zoom(true);
    W().Kart->FinishRedraw();
    const TPixelRect closer = W().Kart->DrawnAvtos().at(0).Hit;
    EXPECT_EQ(closer.Right - closer.Left, 80) << "the car a step closer";
    W().Kart->KartScale *= 2;
    EXPECT_FALSE(free.translated(Visible().topLeft())
                     .contains(QRect(W().Kart->Projection().ToPixel(0.0, 10000.0),
                                     W().Kart->Projection().ToPixel(10000.0, 0.0))))
        << "the next step does not fit";
}

TEST_F(KartFitViewTest, TheRouteAndTheFleetFitTheSameWayAndNothingToFitChangesNothing) {
    // Values that no fit would give by chance, so any change by the two actions below would be
    // seen.
    W().Kart->KartCenter = QPoint(123, 456);
    W().Kart->KartScale = 0.08f;
    Trigger("WholeTrace");
    Trigger("WholeFleet");
    EXPECT_EQ(W().Kart->KartCenter, QPoint(123, 456)) << "no route, no vehicles";
    EXPECT_EQ(W().Kart->KartScale, 0.08f);

    for (const TTracePoint point :
         {TTracePoint{46000, 48.71, 44.515, 10}, TTracePoint{46000.1, 48.73, 44.53, 20}}) {
        W().KlientBase->PointBuf.Write(&point, sizeof(point));
    }
    W().KlientBase->PointCount = 2;
    Trigger("WholeTrace");
    const TKartBounds route = RouteBounds(*W().KlientBase, *W().AvtoList);
    EXPECT_TRUE(Shows(*route));
    EXPECT_GT(W().Kart->KartScale, 0.08f);

    TByteBuffer directory(
        QByteArray("1%7%Bus 7%$GPRMC,083015,A,4845.0,N,04435.0,E,20.0,100,150308,,\r\n"
                   "3%9%Van 9%$GPRMC,083015,A,4843.0,N,04431.0,E,0.0,0,150308,,\r\n"));
    W().AvtoList->LoadDirectory(directory);
    Trigger("WholeFleet");
    EXPECT_TRUE(Shows(*FleetBounds(*W().AvtoList)));
    // Stops here if a vehicle was not drawn, since the loop would otherwise pass without checking
    // it.
    ASSERT_EQ(W().Kart->DrawnAvtos().size(), 2u);
    for (const TPlacedAvto& avto : W().Kart->DrawnAvtos()) {
        const TPixelRect r = avto.Hit;
        // A fit of the bare positions would not do: a picture reaches well beyond its vehicle's
        // point and has to be inside the view too.
        EXPECT_TRUE(Visible().contains(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top)))
            << "the whole picture of vehicle " << avto.Entry;
    }
}

}  // namespace
