#pragma once

#include <QByteArray>
#include <QString>

// Windows-1251, the code page of every text on the wire, in files and in labels.
namespace Cp1251 {
QByteArray Encode(QStringView text);
QString Decode(QByteArrayView bytes);
// Decode(bytes) == text, without making the decoded text.
bool DecodesTo(QByteArrayView bytes, QStringView text);
}  // namespace Cp1251
