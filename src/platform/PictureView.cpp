/*
 * Paints a stored picture and turns mouse events into signals with positions in whole pixels.
 */
#include "platform/PictureView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

// Without tracking, Qt sends move events only while a button is held.
PictureView::PictureView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void PictureView::SetPicture(const QImage& picture) {
    Shown = picture;
    update();
}

void PictureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The same rectangle serves as source and target, so only the part needing repaint is drawn
    // and the picture is never shifted.
    painter.drawImage(event->rect().topLeft(), Shown, event->rect());
}

void PictureView::mousePressEvent(QMouseEvent* event) {
    Q_EMIT MouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void PictureView::mouseMoveEvent(QMouseEvent* event) {
    Q_EMIT MouseMove(event->modifiers(), event->buttons(), event->position().toPoint());
}
