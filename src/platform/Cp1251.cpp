#include "platform/Cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace Cp1251 {

namespace {
constexpr const char* CodePage = "windows-1251";
}

QByteArray Encode(QStringView text) {
    QStringEncoder encoder(CodePage);
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}

QString Decode(QByteArrayView bytes) {
    QStringDecoder decoder(CodePage);
    Q_ASSERT(decoder.isValid());
    return decoder.decode(bytes);
}

}  // namespace Cp1251
