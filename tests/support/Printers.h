/*
 * Prints Qt values in GoogleTest's failure messages; the library finds these overloads by
 * argument-dependent lookup, so they stand in the global namespace beside Qt's types.
 */
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <ostream>

// Readable failures for Qt's text, geometry and colour types.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "bytes[" << bytes.size() << "] " << bytes.toHex(' ').toStdString();
}
inline void PrintTo(const QPoint& point, std::ostream* out) {
    *out << '(' << point.x() << ", " << point.y() << ')';
}
inline void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << " × " << size.height();
}
// QRect(10, 20, 30, 40) prints as "(10, 20) 30 × 40".
inline void PrintTo(const QRect& rect, std::ostream* out) {
    PrintTo(rect.topLeft(), out);
    *out << ' ';
    PrintTo(rect.size(), out);
}
// Alpha is left out: colours that differ only there print alike.
inline void PrintTo(const QColor& colour, std::ostream* out) {
    *out << "rgb(" << colour.red() << ", " << colour.green() << ", " << colour.blue() << ')';
}
