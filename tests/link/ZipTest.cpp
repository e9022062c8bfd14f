/*
 * Checks the packing of a byte buffer into a zlib stream and its unpacking, both done in place.
 * Round trips run over several payloads, and the packed bytes are compared with those of zlib
 * itself. Damaged input must raise an error and leave the bytes unchanged.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <zlib.h>

#include "link/Zip.h"
#include "support/Printers.h"

namespace {
// The fixed seed gives the same bytes on each run, so a failure can be repeated.
QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        b = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

QByteArray Zipped(const QByteArray& payload) {
    TByteBuffer buffer(payload);
    ZipStream(buffer);
    return buffer.Bytes();
}

class ZipRoundTrip : public ::testing::TestWithParam<QByteArray> {};
}  // namespace

TEST_P(ZipRoundTrip, GivesBackTheSameBytesWithThePositionAtZero) {
    const QByteArray payload = GetParam();
    TByteBuffer buffer(payload);
    buffer.SetPosition(buffer.Size());  // the position never limits what is taken

    ZipStream(buffer);
    EXPECT_EQ(buffer.Position(), 0);
    ASSERT_GE(buffer.Size(), 2);
    // The header of a zlib stream with a 32 KB window, marked as packed at the highest level. Even
    // an empty payload gets it.
    EXPECT_EQ(buffer.Bytes().left(2), QByteArray("\x78\xDA"));

    buffer.SetPosition(buffer.Size());
    UnzipStream(buffer);
    EXPECT_EQ(buffer.Position(), 0);
    EXPECT_EQ(buffer.Bytes(), payload);
}

// Random bytes hardly shrink, and 70000 of them exceed the 65535 that one stored deflate block can
// hold. The three million equal bytes pack into a few kilobytes, so unpacking has to grow its
// output far beyond the input.
INSTANTIATE_TEST_SUITE_P(Payloads, ZipRoundTrip,
                         ::testing::Values(QByteArray(), QByteArray("LOGON"), QByteArray(360, '\0'),
                                           RandomBytes(70000, 7), QByteArray(3'000'000, 'z')));

TEST(Zip, CompressesAtTheBestLevelInTheZlibFormat) {
    const QByteArray payload = RandomBytes(5000, 1) + QByteArray(5000, 'a');
    // The bound is the largest size the result may need; compress2 then puts the real size in its
    // place, and the array is cut to it.
    uLongf size = compressBound(payload.size());
    QByteArray expected(size, Qt::Uninitialized);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                        reinterpret_cast<const Bytef*>(payload.constData()), payload.size(), 9),
              Z_OK);
    expected.truncate(size);
    EXPECT_EQ(Zipped(payload), expected);
}

TEST(Zip, BytesAfterTheStreamAreNotPartOfTheResult) {
    TByteBuffer buffer(Zipped("directory text") + QByteArray("trailing garbage"));
    UnzipStream(buffer);
    EXPECT_EQ(buffer.Bytes(), QByteArray("directory text"));
}

TEST(Zip, BadStreamsRaiseErrorAndLeaveTheBufferAsItWas) {
    const QByteArray good = Zipped(RandomBytes(2000, 3));
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    QByteArray badChecksum = good;
    // A zlib stream ends with its Adler-32 checksum, so this change spoils the checksum and leaves
    // the packed data intact.
    badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum.back() ^ 1);

    const struct {
        const char* Name;
        // The plain text fails at its first byte: the low four bits of 'p' (0x70) are 0, where
        // zlib requires 8 for deflate.
        QByteArray Input;
    } cases[] = {{"empty", QByteArray()},
                 {"truncated", good.left(good.size() - 10)},
                 {"header only", good.left(2)},
                 {"damaged", flipped},
                 {"adler-32 mismatch", badChecksum},
                 {"not zlib", QByteArray("plain text, not a stream")}};
    for (const auto& c : cases) {
        TByteBuffer buffer(c.Input);
        buffer.SetPosition(c.Input.size() / 3);
        try {
            UnzipStream(buffer);
            // Reached when nothing was thrown; without it a bad stream accepted in silence could
            // pass.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EDecompressionError& error) {
            EXPECT_STREQ(error.what(), "Error") << c.Name;
        }
        EXPECT_EQ(buffer.Bytes(), c.Input) << c.Name;
    }
}
