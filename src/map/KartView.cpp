#include "map/KartView.h"

#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

#include "app/Unit1.h"
#include "platform/Round.h"
#include "platform/Screen.h"
#include "ui_MeinKarte.h"

QPoint TKartProjection::CentreOn(QPoint pixel) const {
    const auto step = [this](int offset) {
        return Round(static_cast<long double>(offset) / Scale);
    };
    return ValidKartCentre(int64_t{Center.x()} + step(pixel.x() - PicCenter.x()),
                           int64_t{Center.y()} - step(pixel.y() - PicCenter.y()));
}

QPoint ValidKartCentre(int64_t x, int64_t y) {
    const auto bounded = [](int64_t c) {
        return static_cast<int>(std::clamp<int64_t>(c, -MaxKartCentre, MaxKartCentre));
    };
    return {bounded(x), bounded(y)};
}

float ValidKartScale(float scale) {
    if (!std::isfinite(scale) || scale <= 0) {
        return DefaultKartScale;
    }
    return std::clamp(scale, MinKartScale, MaxKartScale);
}

TKartProjection TMeinKarte::Projection() const { return {KartCenter, KartScale, PicCenter}; }

void TMeinKarte::CreateKartBitmap() {
    const QSize screen = ScreenSize();
    KartBitmap = QImage(screen * 2, QImage::Format_RGB32);
    ui->Image1->setGeometry(0, 0, KartBitmap.width(), KartBitmap.height());
    PicCenter = QPoint(KartBitmap.width() / 2, KartBitmap.height() / 2);
    PicSize = KartBitmap.size();
    KartCenter = QPoint(0, 0);
    KartScale = DefaultKartScale;
}

void TMeinKarte::ShowKart() {
    ui->Image1->SetPicture(KartBitmap);
    CenterScroll();
}

// The scroll box learns its ranges only when the window is first shown; the
// centring of the start-up redraw is made again then.
void TMeinKarte::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        CenterScroll();
    }
}

void TMeinKarte::CenterScroll() {
    QScrollBar* horizontal = ui->ScrollBox1->horizontalScrollBar();
    QScrollBar* vertical = ui->ScrollBox1->verticalScrollBar();
    horizontal->setValue(PicSize.width() / 4);
    vertical->setValue(PicSize.height() / 4);
    horizontal->setValue(PicSize.width() / 4);
}

void TMeinKarte::Image1MouseDown(Qt::MouseButton button, QPoint position) {
    if (button != Qt::LeftButton && button != Qt::RightButton) {
        return;
    }
    KartCenter = Projection().CentreOn(position);
    KartScale = std::clamp(button == Qt::LeftButton ? KartScale * 2 : KartScale / 2, MinKartScale,
                           MaxKartScale);
    RedrawKart();
}

// A wheel step up zooms in at the pointer as a left click does, a step down out
// as a right click does.
void TMeinKarte::Image1MouseWheel(int steps, QPoint position) {
    for (; steps > 0; --steps) {
        Image1MouseDown(Qt::LeftButton, position);
    }
    for (; steps < 0; ++steps) {
        Image1MouseDown(Qt::RightButton, position);
    }
}

void TMeinKarte::Image1MouseMove(Qt::KeyboardModifiers shift, Qt::MouseButtons buttons,
                                 QPoint position) {
    if (shift.testFlag(Qt::ShiftModifier) || buttons.testFlag(Qt::MiddleButton)) {
        ui->ScrollBox1->horizontalScrollBar()->setValue(position.x() / 2);
        ui->ScrollBox1->verticalScrollBar()->setValue(position.y() / 2);
    }
    SelectAvtoAt(position.x(), position.y());
}
