#include <gtest/gtest.h>

#include "MapWriter.h"
#include "map/KartFormat.h"
#include "support/Printers.h"

TEST(KartFormat, AThreeByteTextIsRestored) {
    const QByteArray stored{
        "\x41"
        "\x42"
        "\x43"};
    const QByteArray plain = QByteArray(1, char(0x41 ^ 3)) + char(0x42 ^ 2) + char(0x43 ^ 1);
    EXPECT_EQ(UnscrambleLabel(stored), plain);
    EXPECT_EQ(UnscrambleLabel(ScrambleLabel("Волга")), QByteArray("Волга"));
}

TEST(KartFormat, OnlyTheFirstLengthMod256BytesOfALongTextAreRestored) {
    const QByteArray plain(258, 'a');
    QByteArray stored = plain;
    for (int i = 1; i <= 258; ++i) {
        stored[i - 1] = char(stored[i - 1] ^ uint8_t(258 - i + 1));
    }
    const QByteArray restored = UnscrambleLabel(stored);
    EXPECT_EQ(restored.left(2), plain.left(2));
    EXPECT_EQ(restored.mid(2), stored.mid(2)) << "positions beyond L mod 256 stay as stored";
    EXPECT_EQ(UnscrambleLabel(QByteArray(256, 'z')), QByteArray(256, 'z'));
}

TEST(KartFormat, TheBoxAreaIsRoundedAndMadeNonNegative) {
    const struct {
        float X1, Y1, X2, Y2;
        int64_t Area;
    } cases[] = {{0, 50, 100, 0, 5000}, {0, 0, 100, 50, 5000}, {0, 0, 3, 1667, 5001},
                 {0, 0, 0.5f, 5, 2},    {0, 0, 1.5f, 5, 8},    {10, 10, 10, 900, 0}};
    for (const auto& c : cases) {
        TKartHeader header{};
        header.X1 = c.X1;
        header.Y1 = c.Y1;
        header.X2 = c.X2;
        header.Y2 = c.Y2;
        EXPECT_EQ(BoxArea(header), c.Area) << c.X1 << " " << c.Y1 << " " << c.X2 << " " << c.Y2;
    }
}
