/*
 * Makes a label act as a link: the press is claimed, the release emits the signal, and the enter,
 * leave and hide events switch the underline.
 */
#include "gui/ClickLabel.h"

#include <QMouseEvent>

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    // Other buttons are ignored, so their presses go on to the parent widget.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Moving off the label before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked(this);
    }
}

void ClickLabel::enterEvent(QEnterEvent* event) {
    SetUnderline(true);
    QLabel::enterEvent(event);
}

void ClickLabel::leaveEvent(QEvent* event) {
    SetUnderline(false);
    QLabel::leaveEvent(event);
}

void ClickLabel::hideEvent(QHideEvent* event) {
    SetUnderline(false);
    QLabel::hideEvent(event);
}

void ClickLabel::SetUnderline(bool underline) {
    QFont changed = font();
    changed.setUnderline(underline);
    setFont(changed);
}
