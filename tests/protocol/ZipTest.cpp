/*
 * Runs byte buffers through compression and decompression in place and compares the result with
 * the input or with zlib's own output. Besides the round trip it covers trailing bytes, damaged
 * streams and the caller's size limit. A failed decompression has to raise an exception and leave
 * the buffer unchanged, and a huge expansion has to be stopped without using the memory for all of
 * it.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

#include <zlib.h>

#include <cstring>

#include "protocol/Zip.h"
#include "support/Packets.h"
#include "support/Printers.h"
#include "support/ProcessMemory.h"

namespace {
// The fixed seed gives the same bytes on every run, so a failure can be repeated. Such bytes
// hardly compress, unlike the runs of one character used beside them.
QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        b = static_cast<char>(generator.bounded(256));
    }
    return bytes;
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
    EXPECT_EQ(buffer.Bytes().left(2), QByteArray("\x78\xDA"));

    buffer.SetPosition(buffer.Size());
    // The limit equals the payload's size, so it is inclusive; for the empty payload a limit of 0
    // has to be enough.
    UnzipStream(buffer, payload.size());
    EXPECT_EQ(buffer.Position(), 0);
    EXPECT_EQ(buffer.Bytes(), payload);
}

INSTANTIATE_TEST_SUITE_P(Payloads, ZipRoundTrip,
                         ::testing::Values(QByteArray(), QByteArray("LOGON"), QByteArray(360, '\0'),
                                           RandomBytes(70000, 7), QByteArray(3'000'000, 'z')));

TEST(Zip, CompressesAtTheBestLevelInTheZlibFormat) {
    const QByteArray payload = RandomBytes(5000, 1) + QByteArray(5000, 'a');
    // compressBound gives the worst case for the buffer, and compress2 replaces size with the
    // bytes really written. Without the truncation below, the uninitialised rest would be compared
    // too.
    uLongf size = compressBound(payload.size());
    QByteArray expected(size, Qt::Uninitialized);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                        reinterpret_cast<const Bytef*>(payload.constData()), payload.size(), 9),
              Z_OK);
    expected.truncate(size);
    EXPECT_EQ(Zipped(payload), expected);
}

TEST(Zip, BytesAfterTheStreamAreNotPartOfTheResult) {
    // The stream marks its own end, so what follows it is neither an error nor output.
    TByteBuffer buffer(Zipped("directory text") + QByteArray("trailing garbage"));
    UnzipStream(buffer, 1024);
    EXPECT_EQ(buffer.Bytes(), QByteArray("directory text"));
}

TEST(Zip, BadStreamsRaiseErrorAndLeaveTheBufferAsItWas) {
    const QByteArray good = Zipped(RandomBytes(2000, 3));
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    // The last byte belongs to the checksum. All the data inflate correctly here, and only the
    // comparison at the very end can notice the damage.
    QByteArray badChecksum = good;
    badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum.back() ^ 1);

    const struct {
        const char* Name;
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
            UnzipStream(buffer, 1 << 20);
            // This is reached only when nothing was thrown; the remaining cases still run.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EDecompressionError& error) {
            EXPECT_STREQ(error.what(), "Error") << c.Name;
        }
        EXPECT_EQ(buffer.Bytes(), c.Input) << c.Name;
    }
}

TEST(Zip, DataBeyondTheCallersLimitIsADamagedStream) {
    // The payload is 5,003,000 bytes. A limit of 2999 ends within the random bytes and 64 KB
    // within the zeros, while the size itself and one less test the exact border.
    const QByteArray payload = RandomBytes(3000, 5) + QByteArray(5'000'000, '\0');
    const QByteArray zipped = Zipped(payload);
    const struct {
        qsizetype Limit;
        bool Accepted;
    } cases[] = {{payload.size(), true},
                 {payload.size() - 1, false},
                 {64 * 1024, false},
                 {2999, false},
                 {0, false}};
    for (const auto& c : cases) {
        TByteBuffer buffer(zipped);
        try {
            UnzipStream(buffer, c.Limit);
            EXPECT_TRUE(c.Accepted) << c.Limit;
            EXPECT_EQ(buffer.Bytes().size(), payload.size()) << c.Limit;
        } catch (const EDecompressionError& error) {
            EXPECT_FALSE(c.Accepted) << c.Limit;
            EXPECT_STREQ(error.what(), "Error");
            EXPECT_EQ(buffer.Bytes(), zipped) << c.Limit;
        }
    }
}

namespace {}  // namespace

// The limit is found while inflating, not after: 601 MB of zeros in 600 KB cost about
// the limit in memory. AddressSanitizer keeps freed memory a while, so its builds
// check the refusal only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryCounts = false;
#else
constexpr bool MemoryCounts = true;
#endif

TEST(Zip, ABombIsRefusedOnceItExceedsTheLimitWithoutInflatingItAll) {
    constexpr qsizetype Limit = 64 << 20;
    const QByteArray bomb = ZlibBomb(601 << 20);
    ASSERT_LT(bomb.size(), 2 << 20);
    const bool peakReset = ResetPeakMemory();
    // The peak is reset first and the current use taken as the base, both before unzipping, so
    // that the difference covers the decompression alone.
    const qint64 before = StatusKilobytes("VmRSS:");
    TByteBuffer buffer(bomb);
    EXPECT_THROW(UnzipStream(buffer, Limit), EDecompressedTooLarge);
    EXPECT_EQ(buffer.Bytes(), bomb);
    // The refusal and the unchanged buffer have been checked by now; only the measurement is
    // skipped.
    if (!MemoryCounts || !peakReset || before < 0) {
        GTEST_SKIP() << "no peak memory to read here";
    }
    const qint64 peak = StatusKilobytes("VmHWM:") - before;
    // The peak is in KB and the limit in bytes. 64 MB plus 16 MB of slack is far below the 601 MB
    // of the full output.
    EXPECT_LT(peak * 1024, Limit + (16 << 20)) << peak << " KB at the peak";
}
