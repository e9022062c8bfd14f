#include "gui/PictureView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

PictureView::PictureView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void PictureView::SetPicture(const QImage& picture) {
    Shown = picture;
    Transform.reset();
    update();
}

void PictureView::SetPreview(const QTransform& shownToControl) {
    if (Transform != shownToControl) {
        Transform = shownToControl;
        update();
    }
}

// Only the exposed part is drawn: a scaled picture twice the screen's size would
// cost many frames drawn whole.
void PictureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    if (Transform.isIdentity()) {
        painter.drawImage(exposed.topLeft(), Shown, exposed);
        return;
    }
    painter.fillRect(exposed, Qt::white);
    // Whole source pixels: the painter's fast scaled copy.
    const QRect source =
        Transform.inverted().mapRect(QRectF(exposed)).toAlignedRect() & Shown.rect();
    if (!source.isEmpty()) {
        painter.drawImage(Transform.mapRect(QRectF(source)), Shown, QRectF(source));
    }
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    Q_EMIT MouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    Q_EMIT MouseMove(event->modifiers(), event->buttons(), event->position().toPoint());
}

void PictureView::wheelEvent(QWheelEvent* event) {
    constexpr int Step = 120;
    WheelDelta += event->angleDelta().y();
    const int steps = WheelDelta / Step;
    WheelDelta -= steps * Step;
    event->accept();  // the wheel zooms; it does not scroll the picture's box
    if (steps != 0) {
        Q_EMIT MouseWheel(steps, event->position().toPoint());
    }
}
