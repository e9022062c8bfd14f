#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Readable failures for Qt's text types.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << "bytes[" << bytes.size() << "] " << bytes.toHex(' ').toStdString();
}
