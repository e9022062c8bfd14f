/*
 * Turns mouse input and centring requests into a new map centre and scale, then asks for a redraw.
 * KartCenter, KartScale and PicCenter form the wanted view, while ShownView and Drawn belong to
 * the picture on screen, which may lag behind it. Vehicle places therefore pass through
 * ShownToView before they move the view. ZoomAt changes the view alone and leaves the redraw to
 * its callers.
 */
#include "map/KartView.h"

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "gui/PictureView.h"
#include "gui/Screen.h"

TKartView::TKartView(PictureView& image, QScrollArea& scrollBox, TAvtoList& avtos,
                     const TKlientBase& traces, const TLocalClock& clock)
    : Image1(image), ScrollBox1(scrollBox), Avtos(avtos), Traces(traces), Clock(clock) {
    connect(&Image1, &PictureView::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint position) {
                Image1MouseDown(button, position);
            });
    connect(&Image1, &PictureView::MouseMove, this, &TKartView::Image1MouseMove);
    connect(&Image1, &PictureView::MouseWheel, this, &TKartView::Image1MouseWheel);
}

TKartProjection TKartView::Projection() const { return {KartCenter, KartScale, PicCenter}; }

void TKartView::CreateKartBitmap() {
    const QSize screen = ScreenSize();
    PicSize = screen * 2;
    Image1.setGeometry(0, 0, PicSize.width(), PicSize.height());
    // On a 1920 by 1080 screen the picture is 3840 by 2160 and its centre (1920, 1080).
    PicCenter = QPoint(PicSize.width() / 2, PicSize.height() / 2);
    KartCenter = QPoint(0, 0);
    KartScale = DefaultKartScale;
    ClearKart();
    // The drawing's two pictures are made now rather than at the first redraw: the
    // blank one shown and a copy.
    Worker.Lend({KartBitmap, KartBitmap.copy()});
    // Taken after the centre, scale and PicCenter are set, so that the blank picture counts as
    // drawn at this view; it shows no vehicles, so Drawn is emptied too.
    ShownView = Projection();
    Drawn.clear();
    Image1.SetPicture(KartBitmap);
}

void TKartView::CenterScroll() {
    QScrollBar* horizontal = ScrollBox1.horizontalScrollBar();
    QScrollBar* vertical = ScrollBox1.verticalScrollBar();
    // A quarter of a picture 3840 wide is 960, so a visible area 1920 wide shows pixels 960 to
    // 2880, the middle half.
    horizontal->setValue(PicSize.width() / 4);
    vertical->setValue(PicSize.height() / 4);
    horizontal->setValue(PicSize.width() / 4);
}

bool TKartView::CentreOnAvto(int i) {
    const auto drawn = std::find_if(Drawn.begin(), Drawn.end(),
                                    [i](const TPlacedAvto& avto) { return avto.Entry == i; });
    if (drawn == Drawn.end()) {
        return false;
    }
    // The place is a pixel of the picture on screen, while CentreOn takes one of the wanted view;
    // the two differ while a redraw is pending.
    CentreOn(ShownToView(drawn->At));
    return true;
}

bool TKartView::CentreOnAvtoInView(int i) {
    const auto drawn = std::find_if(Drawn.begin(), Drawn.end(),
                                    [i](const TPlacedAvto& avto) { return avto.Entry == i; });
    if (drawn == Drawn.end()) {
        return false;
    }
    ShowAtFreeCentre(Projection().CentreOn(ShownToView(drawn->At)), KartScale);
    return true;
}

void TKartView::CentreOn(QPoint pixel) {
    KartCenter = Projection().CentreOn(pixel);
    RedrawKart();
}

void TKartView::Image1MouseDown(Qt::MouseButton button, QPoint position) {
    if (button != Qt::LeftButton && button != Qt::RightButton) {
        return;
    }
    ZoomAt(button == Qt::LeftButton, position);
    RedrawKart();
}

void TKartView::ZoomAt(bool in, QPoint position) {
    // The centre is found at the old scale: with the scale changed first, the pixel would mean
    // another map point.
    KartCenter = Projection().CentreOn(position);
    KartScale = std::clamp(in ? KartScale * 2 : KartScale / 2, MinKartScale, MaxKartScale);
}

// A wheel step up zooms in at the pointer as a left click does, a step down out
// as a right click does; the steps of one event make one picture, at their end.
void TKartView::Image1MouseWheel(int steps, QPoint position) {
    if (steps == 0) {
        return;
    }
    // The sign gives the direction and the size the count: -2 halves the scale twice, to a
    // quarter, unless MinKartScale stops it.
    for (int step = 0; step < std::abs(steps); ++step) {
        ZoomAt(steps > 0, position);
    }
    RedrawKart();
}

void TKartView::Image1MouseMove(Qt::KeyboardModifiers shift, Qt::MouseButtons buttons,
                                QPoint position) {
    if (shift.testFlag(Qt::ShiftModifier) || buttons.testFlag(Qt::MiddleButton)) {
        // The picture is twice the screen's size, so half the pointer's place spans the scroll
        // range: x 3840 gives 1920, the far end for a visible area 1920 wide.
        ScrollBox1.horizontalScrollBar()->setValue(position.x() / 2);
        ScrollBox1.verticalScrollBar()->setValue(position.y() / 2);
    }
    SelectAvtoAt(position.x(), position.y());
}
