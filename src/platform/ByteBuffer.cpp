/*
 * Keeps bytes with one position shared by reading and writing, held between 0 and the size, so
 * written data is read back only after SetPosition moves it back.
 */
#include "platform/ByteBuffer.h"

#include <algorithm>

void TByteBuffer::SetPosition(qsizetype position) {
    Pos = std::clamp<qsizetype>(position, 0, Data.size());
}

void TByteBuffer::Clear() {
    Data.clear();
    Pos = 0;
}

void TByteBuffer::Write(QByteArrayView bytes) {
    // With 10 bytes and the position at 8, writing 5 overwrites two and grows the buffer to 13.
    const qsizetype end = Pos + bytes.size();
    if (end > Data.size()) {
        Data.resize(end);
    }
    std::copy(bytes.begin(), bytes.end(), Data.begin() + Pos);
    Pos = end;
}

void TByteBuffer::Write(const void* data, qsizetype count) {
    Write(QByteArrayView(static_cast<const char*>(data), count));
}

qsizetype TByteBuffer::Read(void* data, qsizetype count) {
    // A negative count, or a position at the end, reads nothing.
    const qsizetype n = std::clamp<qsizetype>(Data.size() - Pos, 0, std::max<qsizetype>(count, 0));
    std::copy_n(Data.constData() + Pos, n, static_cast<char*>(data));
    Pos += n;
    return n;
}

QByteArray TByteBuffer::ReadRest() {
    QByteArray rest = Data.mid(Pos);
    Pos = Data.size();
    return rest;
}
