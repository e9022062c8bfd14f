/*
 * Drives the map view through a whole main window, and its parts (the picture widget, the drawing
 * thread, the projection) on their own. A view test changes the centre or scale, by field or by
 * input event, asks for a redraw, and calls FinishRedraw before it looks at the picture, because
 * drawing ends on another thread. Whether a new picture was shown is judged by the image's
 * cacheKey or pixel address or by counting Redrawn signals, not by comparing pixels. The expected
 * numbers all follow from one mapping: pixel = picture centre + (point - map centre) * scale, with
 * y turned over.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <QtTest/QTest>
#include <functional>
#include <new>
#include <set>
#include <vector>

#include "app/uConfigClass.h"
#include "fleet/GeoReference.h"
#include "gui/PictureView.h"
#include "map/KartRedrawWorker.h"
#include "support/MainWindow.h"
#include "support/Mouse.h"
#include "support/Printers.h"
#include "trace/uKlientBase.h"

namespace {

// googletest builds this object anew for each test, so every test starts with its own window and
// nothing of the view carries over. Within one test it does carry over, which matters to the tests
// that loop over cases.
class KartViewTest : public ::testing::Test {
protected:
    TMeinKarte& W() { return *Fixture.Window; }
    // Looked up by object name on each call, so the widget has to keep the name Image1 for these
    // tests to reach it.
    PictureView* Image() { return W().findChild<PictureView*>(QStringLiteral("Image1")); }
    QScrollArea* ScrollBox() { return W().findChild<QScrollArea*>(QStringLiteral("ScrollBox1")); }
    // The position is in the widget's own pixels. The widget lies at the origin and has the
    // picture's size, so these are picture pixels too, whatever part the scroll box shows.
    void Click(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers shift = {}) {
        QTest::mouseClick(Image(), button, shift, at);
    }

    MainWindowFixture Fixture;
};

}  // namespace

TEST_F(KartViewTest, ThePictureIsTwiceTheScreenAndTheViewStartsAtTheOrigin) {
    W().Kart->FinishRedraw();
    EXPECT_EQ(W().Kart->KartBitmap.size(), QSize(2048, 1536));
    EXPECT_EQ(W().Kart->KartBitmap.format(), QImage::Format_RGB32);
    EXPECT_EQ(W().Kart->PicSize, QSize(2048, 1536));
    // Half of 2048 by 1536: the pixel on which KartCenter is drawn, and the point from which click
    // offsets are measured below.
    EXPECT_EQ(W().Kart->PicCenter, QPoint(1024, 768));
    EXPECT_EQ(Image()->geometry(), QRect(0, 0, 2048, 1536));
    EXPECT_EQ(W().Kart->KartCenter, QPoint(0, 0));
    EXPECT_EQ(W().Kart->KartScale, 0.02f);
    EXPECT_EQ(Image()->Picture(), W().Kart->KartBitmap) << "the first redraw showed the picture";
}

// The one on screen and the one being drawn: no picture is made anew, nor copied, for
// a redraw, the first included (the blank one shown at the start is one of the two).
TEST_F(KartViewTest, RedrawsTakeTurnsOnTwoPicturesAndTheViewSharesTheOneShown) {
    // Pictures are told apart by the address of their pixels. constBits is needed here: bits would
    // detach an image whose data is shared, and that copy would itself be a new address.
    std::set<const uchar*> pictures{W().Kart->KartBitmap.constBits()};
    W().Kart->FinishRedraw();
    pictures.insert(W().Kart->KartBitmap.constBits());
    for (const float scale : {0.16f, 1.28f, 0.02f, 0.04f, 0.08f}) {
        W().Kart->KartScale = scale;
        W().Kart->RedrawKart();
        W().Kart->FinishRedraw();
        pictures.insert(W().Kart->KartBitmap.constBits());
        EXPECT_EQ(Image()->Picture().constBits(), W().Kart->KartBitmap.constBits()) << scale;
        EXPECT_EQ(W().Kart->ShownProjection().Scale, scale) << scale;
    }
    // Seven addresses went in (the blank picture, the first redraw and five more scales), so two
    // distinct ones mean that the same memory was reused by turns.
    EXPECT_EQ(pictures.size(), 2u);
}

// Requests of one turn of the event loop make one picture; a picture still being
// drawn when a newer one is asked for never goes on screen.
TEST_F(KartViewTest, ANewerRequestSupersedesTheOneBeingDrawn) {
    // Gets the first redraw out of the way before the signal is connected, so that it is not
    // counted among the shown scales.
    W().Kart->FinishRedraw();
    std::vector<float> shownScales;
    QObject::connect(W().Kart.get(), &TKartView::Redrawn,
                     [&] { shownScales.push_back(W().Kart->ShownProjection().Scale); });
    W().Kart->KartScale = 0.04f;
    W().Kart->RedrawKart();
    W().Kart->KartScale = 0.08f;
    // No event is processed between the two requests, so both fall into the same turn and only the
    // scale set last is drawn.
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    EXPECT_EQ(shownScales, std::vector<float>{0.08f}) << "one picture for one turn";

    for (int round = 0; round < 5; ++round) {
        shownScales.clear();
        W().Kart->KartScale = 0.16f;
        W().Kart->RedrawKart();
        QCoreApplication::processEvents();  // on its way to the drawing thread, or drawn
        // Either 0 or 1: the 0.16 picture may or may not have been finished by now. The checks
        // below are relative to this count, so they hold for both timings, and the five rounds
        // give both a chance to occur.
        const size_t before = shownScales.size();
        W().Kart->KartScale = 0.32f;
        W().Kart->RedrawKart();
        // Runs the event loop, so the newer picture may be shown by the loop already. FinishRedraw
        // must then not show it a second time.
        QTest::qWait(50);
        W().Kart->FinishRedraw();
        QTest::qWait(20);  // whatever the thread still hands over
        // Exactly one more entry: two would mean that the superseded picture was still shown, or
        // the newer one shown twice.
        ASSERT_EQ(shownScales.size(), before + 1) << round;
        EXPECT_EQ(shownScales.back(), 0.32f) << round << ": only the newer picture after it";
        EXPECT_EQ(W().Kart->ShownProjection().Scale, 0.32f) << round;
    }
}

// Until the new picture is finished the old one is shown moved and scaled to the new
// view: a pan by a quarter of the window moves it that far, a zoom in doubles it.
TEST_F(KartViewTest, TheLastPictureStandsInMovedAndScaledToTheNewView) {
    W().resize(800, 600);
    W().show();
    W().Kart->FinishRedraw();
    const QSize visible = W().Kart->VisibleSize();
    const QPoint centre = W().Kart->PicCenter;
    W().Kart->Pan(1, 0);
    EXPECT_TRUE(W().Kart->Redrawing());
    // The view moves right, so the old picture moves left under it, by a quarter of the visible
    // width.
    EXPECT_EQ(W().Kart->ShownToView(centre), centre - QPoint(visible.width() / 4, 0));
    W().Kart->FinishRedraw();
    EXPECT_EQ(W().Kart->ShownToView(centre), centre) << "the new picture as it is";
    const QPoint middle = W().Kart->VisibleCentre();  // stays where it is
    W().Kart->Zoom(true);
    const QPoint scaled = W().Kart->ShownToView(middle + QPoint(10, -6)) - middle;
    // An offset of (10, -6) doubles to (20, -12). One pixel of difference in one axis is allowed
    // for rounding to whole pixels.
    EXPECT_LE((scaled - QPoint(20, -12)).manhattanLength(), 1) << scaled.x() << "," << scaled.y();
    // ViewToShown is the way back: the scaled position has to return to the offset (10, -6) it
    // came from, again to within a pixel.
    EXPECT_LE((W().Kart->ViewToShown(middle + scaled) - middle - QPoint(10, -6)).manhattanLength(),
              1);
    W().Kart->FinishRedraw();
    EXPECT_FALSE(W().Kart->Redrawing());
}

// The stand-in as painted: the picture's pixels where the transform puts them, white
// where it does not reach.
TEST(PictureView, APreviewPaintsThePictureMovedAndScaled) {
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    picture.setPixelColor(50, 40, Qt::red);
    PictureView view;
    view.resize(200, 100);
    view.SetPicture(picture);
    // Renders the widget into an image of its own size. A new QImage holds uninitialised memory,
    // so every pixel compared has to come from the rendering.
    const auto painted = [&view] {
        QImage frame(view.size(), QImage::Format_RGB32);
        view.render(&frame);
        return frame;
    };
    EXPECT_EQ(painted(), picture) << "as it is";
    view.SetPreview(QTransform::fromTranslate(30, 10));
    QImage frame = painted();
    // The red pixel at (50, 40) moved by (30, 10).
    EXPECT_EQ(frame.pixelColor(80, 50), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(10, 5), QColor(Qt::white)) << "nothing moved there";
    EXPECT_EQ(frame.pixelColor(199, 99), QColor(Qt::blue));
    // Replaces the earlier preview and does not add to it: (50, 40) doubled is (100, 80), with no
    // trace of the shift by (30, 10).
    view.SetPreview(QTransform::fromScale(2, 2));
    frame = painted();
    for (const QPoint at : {QPoint(100, 80), QPoint(101, 81)}) {
        EXPECT_EQ(frame.pixelColor(at), QColor(Qt::red)) << at.x() << "," << at.y();
    }
    // The red pixel covers columns 100 and 101 only. Column 102 belongs to source column 51, and
    // its pure blue shows that neighbours are not mixed by smoothing.
    EXPECT_EQ(frame.pixelColor(102, 80), QColor(Qt::blue));
    // Setting a picture also drops the preview. If the transform stayed, the new picture would be
    // painted at double size.
    view.SetPicture(picture);
    EXPECT_EQ(painted(), picture) << "a new picture is shown as it is";
}

// The drawing thread on its own: of two jobs handed in at once only the later is given
// out, once.
TEST(KartRedrawWorker, OfTwoJobsHandedInAtOnceOnlyTheLaterIsGivenOut) {
    // The callback does nothing, as this test has no event loop to wake: it waits for the thread
    // itself and then takes the picture.
    TKartRedrawWorker worker([] {});
    const auto job = [](uint64_t serial, float markX) {
        auto made = std::make_unique<TKartRedrawJob>();
        made->Serial = serial;
        made->View = {QPoint(0, 0), 0.02f, QPoint(100, 50)};
        made->PicSize = QSize(200, 100);
        made->Mark = {markX, 1000};  // 20 pixels above the centre, 20 or 40 right of it
        return made;
    };
    const QColor yellow(255, 255, 0), white(Qt::white);
    worker.Submit(job(1, 1000));
    worker.Submit(job(2, 2000));
    worker.Wait();
    std::optional<TKartPicture> shown = worker.TakePicture();
    // Stops the test here if there is no picture, since the lines below dereference the optional.
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->Serial, 2u);
    EXPECT_FALSE(worker.TakePicture()) << "given out once";
    // The later job's mark: 100 + 2000 * 0.02 = 140 across and 50 - 1000 * 0.02 = 30 down, as y
    // grows upwards on the map.
    EXPECT_EQ(shown->Picture.pixelColor(140, 30), yellow);
    // Where the first job's mark would be: 100 + 1000 * 0.02 = 120.
    EXPECT_EQ(shown->Picture.pixelColor(120, 30), white) << "nothing of the superseded job";
}

// A picture too large to be made is an error given out in place of the picture.
TEST(KartRedrawWorker, APictureThatCannotBeMadeGivesItsError) {
    TKartRedrawWorker worker([] {});
    auto job = std::make_unique<TKartRedrawJob>();
    job->Serial = 1;
    job->View = {QPoint(0, 0), 0.02f, QPoint(1 << 19, 1 << 19)};
    // At four bytes a pixel this is 2^42 bytes, or 4 TiB, so the allocation is expected to fail.
    job->PicSize = QSize(1 << 20, 1 << 20);
    worker.Submit(std::move(job));
    // Has to return for a failed job as well: an error counts as a finished result, otherwise the
    // caller would wait for good.
    worker.Wait();
    std::optional<TKartPicture> done = worker.TakePicture();
    ASSERT_TRUE(done);
    // Must hold before the next line, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(done->Error);
    EXPECT_THROW(std::rethrow_exception(done->Error), std::bad_alloc);
    EXPECT_TRUE(done->Picture.isNull());
}

// An error while drawing reaches the GUI thread, by the event loop as a message or by
// FinishRedraw as the exception, and the last picture stays on screen; the next
// redraw that can be drawn shows its picture.
TEST_F(KartViewTest, AnErrorWhileDrawingIsRaisedOnTheGuiThreadAndTheLastPictureStays) {
    W().Kart->FinishRedraw();
    const QSize size = W().Kart->PicSize;
    // The key stays the same while the image is merely shared and changes once its data is
    // replaced or written, so it also shows that the failed redraw did not draw into the picture
    // on screen.
    const qint64 shown = W().Kart->KartBitmap.cacheKey();
    // The whole list is compared below, so a message left from before would break the comparison.
    Fixture.Box.Messages.clear();
    for (const bool byLoop : {true, false}) {
        W().Kart->PicSize = QSize(1 << 20, 1 << 20);
        W().Kart->RedrawKart();
        if (byLoop) {
            // Runs the event loop until the failure has arrived. FinishRedraw is not called on
            // this path, as it would raise the exception here in place of the message.
            QTRY_VERIFY_WITH_TIMEOUT(!W().Kart->Redrawing(), 10000);
            EXPECT_EQ(Fixture.Box.Messages,
                      QStringList{QStringLiteral("Недостаточно памяти для картинки карты.")});
        } else {
            EXPECT_THROW(W().Kart->FinishRedraw(), std::bad_alloc);
            // The failed redraw is no longer pending, so a later request is not held up by it.
            EXPECT_FALSE(W().Kart->Redrawing());
        }
        EXPECT_EQ(W().Kart->KartBitmap.cacheKey(), shown) << byLoop;
        EXPECT_EQ(Image()->Picture().cacheKey(), shown) << byLoop;
    }
    W().Kart->PicSize = size;
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    EXPECT_NE(W().Kart->KartBitmap.cacheKey(), shown);
    EXPECT_EQ(Image()->Picture().cacheKey(), W().Kart->KartBitmap.cacheKey());
}

TEST(KartProjection, MapsPointsToPixelsWithTiesToEven) {
    const TKartProjection view{QPoint(100, 200), 2.0f, QPoint(50, 40)};
    EXPECT_EQ(view.ToPixel(100.0f, 200.0f), QPoint(50, 40));
    // (101.25 - 100) * 2 = 2.5 across and (200 - 198.75) * 2 = 2.5 down. Rounding halves up would
    // give 3 on both axes.
    EXPECT_EQ(view.ToPixel(101.25f, 198.75f), QPoint(52, 42)) << "2.5 rounds to 2 on both axes";
    // The offsets are 3.5 and -3.5, which go to the even 4 and -4, so 54 and 36. Together with the
    // case above this excludes both truncation and rounding halves up.
    EXPECT_EQ(view.ToPixel(101.75, 201.75), QPoint(54, 36));
    EXPECT_EQ(view.CentreOn(QPoint(55, 45)), QPoint(102, 198)) << "5 / 2 = 2.5 rounds to 2";
}

TEST(KartProjection, PixelPositionsBeyond2To24AreTakenAtThatBound) {
    constexpr int Bound = 1 << 24;
    const float huge = std::numeric_limits<float>::max();
    const TKartProjection view{QPoint(0, 0), 1.0f, QPoint(50, 40)};
    EXPECT_EQ(view.ToPixel(3e9f, -3e9f), QPoint(Bound, Bound)) << "beyond 32 bits";
    EXPECT_EQ(view.ToPixel(-huge, huge), QPoint(-Bound, -Bound));
    // One short of the bound on both axes: 2^24 - 51 + 50 and 40 - (41 - 2^24) are both 2^24 - 1,
    // and this value has to come through unchanged.
    EXPECT_EQ(view.ToPixel(double(Bound) - 51, 41.0 - Bound), QPoint(Bound - 1, Bound - 1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN compares false with everything, so the two axes are pinned here to a definite bound
    // each, with opposite signs because y is turned over.
    EXPECT_EQ(view.ToPixel(nan, nan), QPoint(-MaxKartPixel, MaxKartPixel)) << "a NaN is far away";
    // The farthest centre at the closest zoom, looking at the other side.
    const TKartProjection far{QPoint(Bound, -Bound), 10.24f, QPoint(1920, 1080)};
    // The distance is 2^25 units on each axis, times 10.24 about 343.6 million pixels. That still
    // fits 32 bits but is far beyond the bound.
    EXPECT_EQ(far.ToPixel(-16777216.0f, 16777216.0f), QPoint(-Bound, -Bound));
}

TEST_F(KartViewTest, ClicksRecentreAndZoom) {
    // A click centres the map on the clicked point, then doubles the scale (left) or halves it
    // (right). One pixel right of the centre at 0.02 is 1 / 0.02 = 50 units; five pixels below at
    // 2 is 2.5 units, rounded to the even 2, so y goes from 300 to 298.
    const struct {
        const char* Name;
        QPoint Centre;
        float Scale;
        Qt::MouseButton Button;
        QPoint At;
        QPoint NewCentre;
        float NewScale;
    } cases[] = {
        {"left on the centre", {0, 0}, 0.02f, Qt::LeftButton, {1024, 768}, {0, 0}, 0.04f},
        {"one pixel right", {0, 0}, 0.02f, Qt::LeftButton, {1025, 768}, {50, 0}, 0.04f},
        {"right, 5 below at 2", {300, 300}, 2.0f, Qt::RightButton, {1024, 773}, {300, 298}, 1.0f},
        {"middle does nothing", {7, 8}, 0.5f, Qt::MiddleButton, {10, 10}, {7, 8}, 0.5f},
        {"zoom in to the bound", {0, 0}, 5.12f, Qt::LeftButton, {1024, 768}, {0, 0}, 10.24f},
        {"zoom in stops at the bound", {0, 0}, 10.24f, Qt::LeftButton, {1024, 768}, {0, 0}, 10.24f},
        {"zoom out to the bound", {0, 0}, 0.005f, Qt::RightButton, {1024, 768}, {0, 0}, 0.0025f},
        {"zoom out stops at the bound",
         {0, 0},
         0.0025f,
         Qt::RightButton,
         {1024, 768},
         {0, 0},
         0.0025f},
    };
    for (const auto& c : cases) {
        W().Kart->KartCenter = c.Centre;
        W().Kart->KartScale = c.Scale;
        const qint64 shown = Image()->Picture().cacheKey();
        Click(c.Button, c.At);
        W().Kart->FinishRedraw();
        EXPECT_EQ(W().Kart->KartCenter, c.NewCentre) << c.Name;
        // Exact comparison of floats works here, since doubling and halving change only the
        // exponent: 0.02f * 2 is precisely 0.04f.
        EXPECT_EQ(W().Kart->KartScale, c.NewScale) << c.Name;
        // A click at the zoom bound changes neither centre nor scale and is still expected to
        // redraw. Only the middle button leaves the picture alone.
        EXPECT_EQ(Image()->Picture().cacheKey() != shown, c.Button != Qt::MiddleButton)
            << c.Name << ": redraw";
    }
}

TEST_F(KartViewTest, TheWheelZoomsAsClicksDoAWholeStepAtATime) {
    // Sends one wheel event straight to the picture; 120 is one full step. If the picture left the
    // event unaccepted, Qt would pass it on to the scroll box, which would scroll.
    const auto wheel = [this](int delta, QPoint at) {
        QWheelEvent event(QPointF(at), Image()->mapToGlobal(QPointF(at)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Image(), &event);
        return event.isAccepted();
    };
    // The order of the cases matters: the 60 left over from "half a step" is completed by the 60
    // of the case after it. Two steps at one spot add up to 75: the first moves the centre by 1 /
    // 0.02 = 50, the second, at the doubled scale, by 1 / 0.04 = 25.
    const struct {
        const char* Name;
        std::vector<int> Deltas;
        QPoint At;
        QPoint NewCentre;
        float NewScale;
        bool Redrawn;
    } cases[] = {
        {"a step up: a left click", {120}, {1025, 768}, {50, 0}, 0.04f, true},
        {"a step down: a right click", {-120}, {1025, 768}, {50, 0}, 0.01f, true},
        {"two steps at once", {240}, {1025, 768}, {75, 0}, 0.08f, true},
        {"half a step: nothing yet", {60}, {1025, 768}, {0, 0}, 0.02f, false},
        {"the other half makes the step", {60}, {1025, 768}, {50, 0}, 0.04f, true},
        {"a fine wheel in eighths",
         {15, 15, 15, 15, 15, 15, 15, 15},
         {1025, 768},
         {50, 0},
         0.04f,
         true},
        {"two notches, two events", {120, 120}, {1025, 768}, {75, 0}, 0.08f, true},
        {"a step down at the bound", {-120}, {1024, 768}, {0, 0}, 0.0025f, true},
    };
    for (const auto& c : cases) {
        W().Kart->KartCenter = QPoint(0, 0);
        // The case that expects the lower bound also starts from it; the others start from 0.02.
        // The part of a step collected by the wheel is not reset here.
        W().Kart->KartScale = c.NewScale == 0.0025f ? 0.0025f : 0.02f;
        const qint64 shown = Image()->Picture().cacheKey();
        int pictures = 0;
        const QMetaObject::Connection counting =
            QObject::connect(W().Kart.get(), &TKartView::Redrawn, [&] { ++pictures; });
        for (const int delta : c.Deltas) {
            EXPECT_TRUE(wheel(delta, c.At)) << c.Name << ": the box does not scroll";
        }
        W().Kart->FinishRedraw();
        // The lambda refers to this round's counter, so the connection must end before the counter
        // goes out of scope.
        QObject::disconnect(counting);
        // The events are sent without a turn of the event loop between them, so even eight of them
        // are drawn once.
        EXPECT_EQ(pictures, c.Redrawn ? 1 : 0) << c.Name << ": one picture, at the final scale";
        EXPECT_EQ(W().Kart->KartCenter, c.NewCentre) << c.Name;
        EXPECT_EQ(W().Kart->KartScale, c.NewScale) << c.Name;
        EXPECT_EQ(Image()->Picture().cacheKey() != shown, c.Redrawn) << c.Name;
    }
}

TEST_F(KartViewTest, EachKeyOrCommandThatMovesTheViewMakesOnePicture) {
    W().show();
    W().activateWindow();
    // Key presses reach the window's shortcuts only while it is active, so without this the key
    // cases could fail for a reason unrelated to the map.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&W()));
    const struct {
        const char* Name;
        std::function<void()> Act;
    } cases[] = {
        {"+", [&] { QTest::keyClick(&W(), Qt::Key_Plus); }},
        {"-", [&] { QTest::keyClick(&W(), Qt::Key_Minus); }},
        {"left", [&] { QTest::keyClick(&W(), Qt::Key_Left); }},
        {"Мелкие значки",
         [&] { W().findChild<QAction*>(QStringLiteral("SmallAvtos"))->trigger(); }},
        {"Подписи машин", [&] { W().findChild<QAction*>(QStringLiteral("AvtoNames"))->trigger(); }},
    };
    for (const auto& c : cases) {
        int pictures = 0;
        const QMetaObject::Connection counting =
            QObject::connect(W().Kart.get(), &TKartView::Redrawn, [&] { ++pictures; });
        c.Act();
        W().Kart->FinishRedraw();
        QObject::disconnect(counting);
        // The two menu commands leave centre and scale as they are but change what is drawn, so
        // they too need a new picture, and just one.
        EXPECT_EQ(pictures, 1) << c.Name;
    }
}

TEST_F(KartViewTest, ShiftOrTheMiddleButtonPansAndARedrawCentresTheScrollBox) {
    W().resize(600, 400);
    W().show();
    QScrollBar* horizontal = ScrollBox()->horizontalScrollBar();
    QScrollBar* vertical = ScrollBox()->verticalScrollBar();
    QTest::mouseMove(Image(), QPoint(1001, 601));
    MoveMouse(Image(), QPoint(1001, 601), Qt::NoButton, Qt::ShiftModifier);
    // The bars go to half the pointer's position in the picture, rounded down: 1001 / 2 = 500 and
    // 601 / 2 = 300. The position is absolute, not a drag distance, as the move to (401, 201)
    // shows by giving 200 and 100.
    EXPECT_EQ(horizontal->value(), 500);
    EXPECT_EQ(vertical->value(), 300);

    MoveMouse(Image(), QPoint(401, 201), Qt::MiddleButton);
    EXPECT_EQ(horizontal->value(), 200);
    EXPECT_EQ(vertical->value(), 100);

    MoveMouse(Image(), QPoint(1601, 1201), Qt::NoButton);
    EXPECT_EQ(horizontal->value(), 200) << "a plain move does not pan";

    W().Kart->RedrawKart();

    W().Kart->FinishRedraw();
    // A quarter of the picture, 512 and 384, whatever the window's size: the offset at which a
    // view of half the picture's size has the picture's centre in its middle.
    EXPECT_EQ(horizontal->value(), 2048 / 4);
    EXPECT_EQ(vertical->value(), 1536 / 4);
}

TEST(KartViewSettings, TheViewComesFromTheSettingsAndABadScaleBecomesTheDefault) {
    // Two kinds of bad scale: zero, negative and non-finite values become the default 0.02, while
    // a positive finite one out of range goes to the nearer zoom bound.
    const struct {
        float Saved;
        float Used;
    } cases[] = {{0.32f, 0.32f},
                 {0, 0.02f},
                 {-1, 0.02f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.02f},
                 {std::numeric_limits<float>::infinity(), 0.02f},
                 {1e9f, 10.24f},
                 {1e-9f, 0.0025f}};
    for (const auto& c : cases) {
        Sandbox box;
        MapWriter().Save(box.FilePath(QStringLiteral("mapsVolg.rn")));
        TConfigClass config;
        config.Rec.CenterX = 4000;
        config.Rec.CenterY = -300;
        config.Rec.Scale = c.Saved;
        ASSERT_TRUE(config.Save());
        // Made after the settings are saved, since it takes its view from them when constructed.
        // As the last local it is also destroyed first, while the sandbox still exists.
        TMeinKarte window;
        EXPECT_EQ(window.Kart->KartCenter, QPoint(4000, -300));
        EXPECT_EQ(window.Kart->KartScale, c.Used) << c.Saved;
    }
}

TEST(KartViewSettings, ACentreFromTheSettingsIsKeptWithin2To24AsClicksKeepIt) {
    // Both ends of the 32-bit range, one unit beyond the bound on each side, and the bound itself,
    // which has to be kept as it is.
    const struct {
        int32_t SavedX, SavedY;
        QPoint Used;
    } cases[] = {{INT32_MAX, INT32_MIN, {1 << 24, -(1 << 24)}},
                 {-(1 << 24) - 1, (1 << 24) + 1, {-(1 << 24), 1 << 24}},
                 {1 << 24, -(1 << 24), {1 << 24, -(1 << 24)}}};
    for (const auto& c : cases) {
        Sandbox box;
        MapWriter map;  // a figure far from the centre for the first redraw
        // At scale 10.24 the corner at 1e9 lies about 10^10 pixels from the centre, beyond 32
        // bits, so drawing it relies on pixel positions being bounded.
        map.Figure(36, {{0, 0}, {1e9f, 0}, {1e9f, 1e9f}, {0, 0}});
        map.Save(box.FilePath(QStringLiteral("mapsVolg.rn")));
        TConfigClass config;
        config.Rec.CenterX = c.SavedX;
        config.Rec.CenterY = c.SavedY;
        config.Rec.Scale = 10.24f;
        ASSERT_TRUE(config.Save());
        TMeinKarte window;
        EXPECT_EQ(window.Kart->KartCenter, c.Used) << c.SavedX << " " << c.SavedY;
    }
}

// "Показать" brings a route that lies wholly off the picture into view, centred on its
// middle point at the same scale; a route with a point on the picture stays put.
TEST_F(KartViewTest, ARouteWhollyOffThePictureIsCentredOnItsMiddlePoint) {
    // Puts a route straight into the store, turning map units into latitude (from y) and longitude
    // (from x) by the fixed reference, so that the view gets the same units back.
    const auto route = [&](const std::vector<QPointF>& points) {
        TKlientBase& store = *W().KlientBase;
        store.PointBuf.Clear();
        for (const QPointF& p : points) {
            const TTracePoint point{
                0, FixedGeoReference.Lat0 + p.y() * FixedGeoReference.LatPerUnit,
                FixedGeoReference.Lon0 + p.x() * FixedGeoReference.LonPerUnit, 0};
            // The buffer takes the raw bytes of each point one after another, so PointCount below
            // has to match the number of points written.
            store.PointBuf.Write(&point, sizeof(point));
        }
        store.PointCount = int32_t(points.size());
    };
    // At 0.02 the corner point is at 1024 - 51200 * 0.02 = 0 across and 768 - 38400 * 0.02 = 0
    // down, the picture's first pixel. That one point is enough to keep the centre, although the
    // other two lie far off. An empty route also leaves it alone.
    const struct {
        const char* Name;
        std::vector<QPointF> Points;
        QPoint Centre;
    } cases[] = {
        {"far away", {{200000, 300000}, {200010, 300004}, {200020, 300008}}, {200010, 300004}},
        {"one point at the picture's corner",
         {{200000, 300000}, {-51200, 38400}, {200020, 300008}},
         {0, 0}},
        {"no route", {}, {0, 0}},
    };
    for (const auto& c : cases) {
        // The first case moves the centre, so it is put back for each case; whether a point is on
        // the picture depends on it.
        W().Kart->KartCenter = QPoint(0, 0);
        route(c.Points);
        W().Kart->BringRouteIntoView();
        EXPECT_EQ(W().Kart->KartCenter, c.Centre) << c.Name;
        EXPECT_EQ(W().Kart->KartScale, 0.02f) << c.Name;
    }
}
