/*
 * Tests the map file format without a window: the scrambling of label texts, the choice of layer
 * by a figure's box area, and the header that can carry a geographic reference and flags. The
 * header tests go two ways, straight through the byte functions and through a temporary file read
 * by the map reader, and expect the same answer from both. A header that fails its checks counts
 * as one that says nothing, and the records after it are still read.
 */
#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cstring>
#include <limits>

#include "MapWriter.h"
#include "map/KartFormat.h"
#include "platform/ByteBuffer.h"
#include "support/Printers.h"

// Byte i of L, counted from 1, is XORed with L - i + 1, so three bytes take 3, 2 and 1. The first,
// 0x41, becomes 0x42. XOR with the same key undoes itself, which is why the second check can go
// there and back.
TEST(KartFormat, AThreeByteTextIsRestored) {
    const QByteArray stored{
        "\x41"
        "\x42"
        "\x43"};
    // XOR gives an int, so each result is cast back to char before it is appended.
    const QByteArray plain = QByteArray(1, char(0x41 ^ 3)) + char(0x42 ^ 2) + char(0x43 ^ 1);
    EXPECT_EQ(UnscrambleLabel(stored), plain);
    EXPECT_EQ(UnscrambleLabel(ScrambleLabel("Волга")), QByteArray("Волга"));
}

TEST(KartFormat, OnlyTheFirstLengthMod256BytesOfALongTextAreRestored) {
    const QByteArray plain(258, 'a');
    QByteArray stored = plain;
    // The key is cut to one byte: for 258 bytes the first gets 258, which is 2, the second 1 and
    // the third 0, after which it goes on from 255.
    for (int i = 1; i <= 258; ++i) {
        stored[i - 1] = char(stored[i - 1] ^ uint8_t(258 - i + 1));
    }
    const QByteArray restored = UnscrambleLabel(stored);
    EXPECT_EQ(restored.left(2), plain.left(2));
    EXPECT_EQ(restored.mid(2), stored.mid(2)) << "positions beyond L mod 256 stay as stored";
    // A length of 256 is 0 modulo 256, so nothing at all is restored.
    EXPECT_EQ(UnscrambleLabel(QByteArray(256, 'z')), QByteArray(256, 'z'));
}

// Halves round to the even neighbour: 0.5 by 5 is 2.5 and gives 2, 1.5 by 5 is 7.5 and gives 8. A
// box stored with its corners the other way round has a negative product, such as 100 by -50, and
// counts as 5000.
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

// Above 5000 a figure is large, otherwise small. The rounded area is first wrapped to 32 bits and
// then made positive: 2^31 + 2^19 becomes -2146959360, then 2146959360, which is large, while 2^32
// becomes 0, which is small. The box is given apart from the points, which stay the same
// throughout, so the stored box alone decides.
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

// Lets a failed comparison print readable values. googletest finds it through the argument's
// namespace, so it stands outside the unnamed one.
void PrintTo(const TKartFileInfo& info, std::ostream* out) {
    if (info.Reference) {
        *out << "reference " << info.Reference->Lat0 << ", " << info.Reference->Lon0 << " per unit "
             << info.Reference->LatPerUnit << ", " << info.Reference->LonPerUnit;
    } else {
        *out << "no reference";
    }
    *out << (info.Utf8Labels ? ", UTF-8 labels" : ", Windows-1251 labels");
    *out << (info.FigureLooks ? ", figures with their looks" : "");
}

namespace {

// A reference south of the equator and west of Greenwich, one unit a metre or so.
const TGeoReference SouthWest{-34.6, -58.4, 8.99e-06, 1.09e-05};

// Puts the given header in front of one figure's records in place of the writer's own. It must
// have the full header size, or the records would be read from the wrong byte.
QByteArray WithHeader(QByteArray header) {
    MapWriter map;
    map.Figure(7, {{0, 0}, {100, 0}, {100, 100}, {0, 0}});
    return header + map.Bytes().mid(KartFileHeaderSize);
}

// A map's bytes read back as a load reads them from a file.
TKartFileInfo ReadBack(const QByteArray& bytes, TByteBuffer* large = nullptr) {
    QTemporaryFile file;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns nothing.
    EXPECT_TRUE(file.open());
    file.write(bytes);
    file.flush();
    file.seek(bytes.size());  // the reader finds the header by itself
    TByteBuffer l, s, labels;
    const TKartFileInfo info = ReadKartFile(file, l, s, labels);
    if (large) {
        *large = l;
    }
    return info;
}

}  // namespace

TEST(KartFileInfo, TheReferenceAndTheFlagsGoThroughTheHeaderAndTheFile) {
    for (const auto& [utf8, looks] : {std::pair(false, false), {true, false}, {false, true}}) {
        const TKartFileInfo info{SouthWest, utf8, looks};
        const QByteArray header = KartFileInfoBytes(info);
        ASSERT_EQ(header.size(), KartFileHeaderSize);
        EXPECT_EQ(header.first(4), "KGEO");
        // The flags byte follows the tag and four doubles: 4 + 4 * 8 = 36. Bit 0 stands for UTF-8
        // labels, bit 1 for looks.
        EXPECT_EQ(uint8_t(header[36]), (utf8 ? 1 : 0) | (looks ? 2 : 0));
        EXPECT_EQ(ReadKartFileInfo(header), info);

        MapWriter map;
        map.SetFileInfo(info);
        map.Figure(7, {{0, 0}, {100, 0}, {100, 100}, {0, 0}});
        TByteBuffer large;
        EXPECT_EQ(ReadBack(map.Bytes(), &large), info);
        EXPECT_EQ(large.Bytes(), map.Bytes().mid(KartFileHeaderSize)) << "records unchanged";
    }
    // Little-endian doubles right after the tag.
    double lat0 = 0;
    // Copied out rather than read through a pointer, since offset 4 need not be aligned for a
    // double.
    std::memcpy(&lat0, KartFileInfoBytes({SouthWest, false}).constData() + 4, 8);
    EXPECT_EQ(lat0, -34.6);
}

// The damaged headers are built with the UTF-8 flag set, so comparing with an empty info also
// shows that one bad number drops the flags along with the reference.
TEST(KartFileInfo, HeadersWithoutTheTagOrWithADamagedReferenceSayNothing) {
    const auto patched = [](qsizetype at, double value) {
        QByteArray header = KartFileInfoBytes({SouthWest, true});
        std::memcpy(header.data() + at, &value, sizeof(value));
        return header;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QByteArray otherTag = KartFileInfoBytes({SouthWest, true});
    otherTag[0] = 'k';
    const struct {
        const char* Name;
        QByteArray Header;
    } cases[] = {
        {"zeros, as every older map", QByteArray(KartFileHeaderSize, '\0')},
        {"another tag", otherTag},
        {"shorter than a header", KartFileInfoBytes({SouthWest, true}).first(37)},
        {"empty", QByteArray()},
        {"Lat0 not a number", patched(4, nan)},
        {"Lon0 infinite", patched(12, -inf)},
        {"LatPerUnit zero", patched(20, 0)},
        {"LatPerUnit infinite", patched(20, inf)},
        {"LonPerUnit negative", patched(28, -1e-5)},
        {"LonPerUnit not a number", patched(28, nan)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadKartFileInfo(c.Header), TKartFileInfo{}) << c.Name;
        // Short headers are not tried in a file here, because the record bytes after them would
        // fill up the header.
        if (c.Header.size() == KartFileHeaderSize) {
            EXPECT_EQ(ReadBack(WithHeader(c.Header)), TKartFileInfo{}) << c.Name;
        }
    }
    EXPECT_EQ(ReadBack(KartFileInfoBytes({SouthWest, true}).first(20)), TKartFileInfo{})
        << "a file shorter than the header";
    EXPECT_EQ(ReadBack(KartFileInfoBytes({SouthWest, true})), (TKartFileInfo{SouthWest, true}))
        << "a header and no records";
}
