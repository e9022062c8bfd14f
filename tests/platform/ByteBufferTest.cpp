/*
 * Checks that reading and writing share one position in the buffer, that each moves it by the
 * bytes handled, and that the end of the data limits reads but not writes.
 */
#include <gtest/gtest.h>

#include "platform/ByteBuffer.h"
#include "support/Printers.h"

// Writing three bytes at position 4 of "abcdef" replaces "ef" and adds one, so the size grows from
// 6 to 7.
TEST(ByteBuffer, WritesAtThePositionOverwritingAndGrowing) {
    TByteBuffer buffer;
    buffer.Write(QByteArrayView("abcdef"));
    buffer.SetPosition(4);
    buffer.Write(QByteArrayView("XYZ"));
    EXPECT_EQ(buffer.Bytes(), QByteArray("abcdXYZ"));
    EXPECT_EQ(buffer.Position(), 7);
    EXPECT_EQ(buffer.Size(), 7);
}

TEST(ByteBuffer, ReadsSequentiallyAndStopsAtTheEnd) {
    TByteBuffer buffer(QByteArray("0123456789"));
    char head[4] = {};
    EXPECT_EQ(buffer.Read(head, 4), 4);
    EXPECT_EQ(QByteArray(head, 4), QByteArray("0123"));
    char tail[16] = {};
    EXPECT_EQ(buffer.Read(tail, 16), 6);
    EXPECT_EQ(QByteArray(tail, 6), QByteArray("456789"));
    EXPECT_EQ(buffer.Read(tail, 16), 0);

    buffer.SetPosition(7);
    EXPECT_EQ(buffer.ReadRest(), QByteArray("789"));
    EXPECT_EQ(buffer.Position(), 10);
}

TEST(ByteBuffer, ClearEmptiesAndRewinds) {
    TByteBuffer buffer(QByteArray("abc"));
    buffer.SetPosition(2);
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Position(), 0);
}
