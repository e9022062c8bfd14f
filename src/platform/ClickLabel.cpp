/*
 * Makes a label act as a link, underlined under the pointer, that reports a left click on release.
 */
#include "platform/ClickLabel.h"

#include <QMouseEvent>

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    // Accepting the press brings the release here; a release outside the label then makes no
    // click.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked(this);
    }
}

void ClickLabel::enterEvent(QEnterEvent* event) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QLabel::enterEvent(event);
}

void ClickLabel::leaveEvent(QEvent* event) {
    QFont plain = font();
    plain.setUnderline(false);
    setFont(plain);
    QLabel::leaveEvent(event);
}
