/*
 * Converts text to and from Windows-1251. Encode opens a Qt codec on each call, while Decode and
 * DecodesTo look bytes up in one shared table and therefore agree on every byte.
 */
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

namespace {
// Each byte's character, from a table that Qt's codec fills once, instead of opening
// the codec for every text: labels are decoded at every redraw.
const std::array<char16_t, 256>& Characters() {
    // A function's static is initialised once, on the first call, even when several threads arrive
    // together; afterwards the table is only read.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> characters{};
        QStringDecoder decoder(CodePage);
        Q_ASSERT(decoder.isValid());
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            const QString decoded = decoder.decode(QByteArrayView(&byte, 1));
            // A byte that decodes to nothing still gets a character, so decoded text has exactly
            // as many characters as there were bytes.
            characters[static_cast<size_t>(b)] =
                decoded.isEmpty() ? u'\uFFFD' : decoded.at(0).unicode();
        }
        return characters;
    }();
    return table;
}
}  // namespace

QString Decode(QByteArrayView bytes) {
    const std::array<char16_t, 256>& table = Characters();
    // Left uninitialised because the loop below fills every position, one character per byte.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char byte : bytes) {
        *out++ = table[static_cast<uint8_t>(byte)];
    }
    return text;
}

bool DecodesTo(QByteArrayView bytes, QStringView text) {
    // Comparing the lengths first also keeps the walk over the text below within its bounds.
    if (bytes.size() != text.size()) {
        return false;
    }
    const std::array<char16_t, 256>& table = Characters();
    const char16_t* shown = text.utf16();
    for (const char byte : bytes) {
        if (table[static_cast<uint8_t>(byte)] != *shown++) {
            return false;
        }
    }
    return true;
}

}  // namespace Cp1251
