#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Cp1251.h"

// A text field of fixed capacity N as stored in records and packets: one length
// byte, then N character bytes in Windows-1251. A longer text is cut to N bytes;
// the bytes behind the text are written as zeros.
template <int N>
struct ShortString {
    static_assert(N >= 1 && N <= 255);

    uint8_t Length = 0;
    char Chars[N] = {};

    static ShortString FromBytes(QByteArrayView bytes) {
        ShortString s;
        s.Length = static_cast<uint8_t>(std::min<qsizetype>(bytes.size(), N));
        std::copy_n(bytes.data(), s.Length, s.Chars);
        return s;
    }
    static ShortString FromText(QStringView text) { return FromBytes(Cp1251::Encode(text)); }

    // A length byte beyond the capacity reads as the whole capacity.
    QByteArrayView View() const { return QByteArrayView(Chars, std::min<int>(Length, N)); }
    QByteArray Bytes() const { return View().toByteArray(); }
    QString Text() const { return Cp1251::Decode(View()); }
    bool IsEmpty() const { return Length == 0; }
};

static_assert(sizeof(ShortString<16>) == 17);
