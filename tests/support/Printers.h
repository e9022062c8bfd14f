#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <ostream>

// Readable failures for Qt's text types.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "bytes[" << bytes.size() << "] " << bytes.toHex(' ').toStdString();
}
inline void PrintTo(const QColor& colour, std::ostream* out) {
    *out << "RGB(" << colour.red() << ", " << colour.green() << ", " << colour.blue() << ')';
}
