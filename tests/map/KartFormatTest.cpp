#include <gtest/gtest.h>

#include <limits>

#include "MapWriter.h"
#include "map/KartFormat.h"
#include "platform/ByteBuffer.h"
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

TEST(KartFormat, FiguresGoToTheLayerOfTheirRoundedWrappedBoxArea) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* Name;
        MapWriter::Box Box;
        bool Large;
    } cases[] = {{"5000", {0, 0, 1, 5000}, false},
                 {"5000.5 rounds to the even 5000", {0, 0, 1, 5000.5f}, false},
                 {"5001.5 rounds to 5002", {0, 0, 1, 5001.5f}, true},
                 {"a million", {0, 0, 1000, -1000}, true},
                 {"2^32 wraps to 0", {0, 0, 1048576, 4096}, false},
                 {"2^31 + 2^19 wraps and is made positive", {0, 0, 1048576, 2048.5f}, true},
                 {"not a number", {0, 0, nan, 10}, false}};
    for (const auto& c : cases) {
        MapWriter map;
        map.Figure(7, {{0, 0}, {1, 1}}, kkArea, c.Box);
        TByteBuffer large, small, labels;
        SortKartRecords(map.Bytes(), large, small, labels);
        EXPECT_EQ(large.Size() > 0, c.Large) << c.Name;
        EXPECT_EQ(small.Size() > 0, !c.Large) << c.Name;
    }
}
