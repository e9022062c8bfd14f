/*
 * Exercises the Windows-1251 codec and the fixed-capacity string at their edges: the full byte
 * range, known letter codes, texts longer than the capacity and a length that exceeds it.
 */
#include <gtest/gtest.h>

#include "platform/Cp1251.h"
#include "platform/ShortString.h"
#include "support/Printers.h"

TEST(Cp1251, EveryByteSurvivesDecodingAndEncoding) {
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        all.append(static_cast<char>(b));
    }
    EXPECT_EQ(Cp1251::Encode(Cp1251::Decode(all)), all);
}

TEST(Cp1251, RussianTextBecomesOneBytePerLetter) {
    const QByteArray bytes = Cp1251::Encode(u"Автопарк ёЁ");
    EXPECT_EQ(bytes, QByteArray("\xC0\xE2\xF2\xEE\xEF\xE0\xF0\xEA \xB8\xA8"));
    EXPECT_EQ(Cp1251::Decode(bytes), QStringLiteral("Автопарк ёЁ"));
}

TEST(ShortString, LongerTextsAreCutToTheCapacity) {
    // The text has 24 letters; the first 16 end in the middle of a word.
    const auto s = ShortString<16>::FromText(u"ВАЗ-2107 гос. номер А123");
    EXPECT_EQ(s.Length, 16);
    EXPECT_EQ(s.Text(), QStringLiteral("ВАЗ-2107 гос. но"));
}

TEST(ShortString, BytesBehindTheTextAreZero) {
    const auto s = ShortString<16>::FromBytes("abc");
    EXPECT_EQ(s.Length, 3);
    EXPECT_EQ(QByteArray(s.Chars, 16), QByteArray("abc") + QByteArray(13, '\0'));
}

TEST(ShortString, ALengthByteBeyondTheCapacityReadsTheWholeCapacity) {
    ShortString<4> s = ShortString<4>::FromBytes("wxyz");
    // 200 exceeds the 4 characters held, so Bytes() has to stop at the capacity.
    s.Length = 200;
    EXPECT_EQ(s.Bytes(), QByteArray("wxyz"));
}
