#include "map/KartFormat.h"

#include <cstdlib>

#include "platform/Round.h"

int64_t BoxArea(const TKartHeader& header) {
    const long double area = (static_cast<long double>(header.X2) - header.X1) *
                             (static_cast<long double>(header.Y2) - header.Y1);
    return std::llabs(Round(area));
}

QByteArray UnscrambleLabel(QByteArray text) {
    const int length = static_cast<uint8_t>(text.size());
    for (int i = 1; i <= length; ++i) {
        text[i - 1] = static_cast<char>(text[i - 1] ^ static_cast<uint8_t>(length - i + 1));
    }
    return text;
}
