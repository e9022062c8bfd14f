#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

// A mouse move over a widget with buttons held and keys pressed, which
// QTest::mouseMove cannot send.
inline void MoveMouse(QWidget* widget, QPoint at, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton,
                     buttons, keys);
    QApplication::sendEvent(widget, &move);
}
