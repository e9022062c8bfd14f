#include "platform/Cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>

namespace Cp1251 {

namespace {
constexpr const char* CodePage = "windows-1251";
}

QByteArray Encode(QStringView text) {
    QStringEncoder encoder(CodePage);
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}

// Labels are decoded at every redraw: each byte is looked up in a table that Qt's
// codec fills once, instead of opening the codec for every text.
QString Decode(QByteArrayView bytes) {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> characters{};
        QStringDecoder decoder(CodePage);
        Q_ASSERT(decoder.isValid());
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const QString decoded = decoder.decode(QByteArrayView(&byte, 1));
            characters[static_cast<size_t>(b)] =
                decoded.isEmpty() ? u'\uFFFD' : decoded.at(0).unicode();
        }
        return characters;
    }();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char byte : bytes) {
        *out++ = table[static_cast<uint8_t>(byte)];
    }
    return text;
}

}  // namespace Cp1251
