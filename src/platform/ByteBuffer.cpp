#include "platform/ByteBuffer.h"

#include <algorithm>
#include <cstring>

void TByteBuffer::SetPosition(qsizetype position) {
    Pos = std::clamp<qsizetype>(position, 0, Data.size());
}

void TByteBuffer::Clear() {
    Data.clear();
    Pos = 0;
}

void TByteBuffer::Write(QByteArrayView bytes) {
    const qsizetype end = Pos + bytes.size();
    if (end > Data.size()) {
        Data.resize(end);
    }
    std::memcpy(Data.data() + Pos, bytes.data(), static_cast<size_t>(bytes.size()));
    Pos = end;
}

void TByteBuffer::Write(const void* data, qsizetype count) {
    Write(QByteArrayView(static_cast<const char*>(data), count));
}

qsizetype TByteBuffer::Read(void* data, qsizetype count) {
    const qsizetype n = std::clamp<qsizetype>(Data.size() - Pos, 0, std::max<qsizetype>(count, 0));
    std::memcpy(data, Data.constData() + Pos, static_cast<size_t>(n));
    Pos += n;
    return n;
}

QByteArray TByteBuffer::ReadRest() {
    QByteArray rest = Data.mid(Pos);
    Pos = Data.size();
    return rest;
}
