#pragma once

#include <QByteArray>
#include <QByteArrayView>

// A growable in-memory byte stream with a size and a current position, read and
// written sequentially. It carries packets, replies, map layers and route points.
class TByteBuffer {
public:
    TByteBuffer() = default;
    explicit TByteBuffer(QByteArray bytes) : Data(std::move(bytes)) {}

    qsizetype Size() const { return Data.size(); }
    qsizetype Position() const { return Pos; }
    void SetPosition(qsizetype position);

    // Size and position become 0.
    void Clear();
    // Room for this many bytes in all, so that appending does not reallocate.
    void Reserve(qsizetype size) { Data.reserve(size); }

    // Writes at the position, overwriting and growing as needed; the position moves past.
    void Write(QByteArrayView bytes);
    void Write(const void* data, qsizetype count);

    // Reads up to count bytes from the position; returns how many were read.
    qsizetype Read(void* data, qsizetype count);
    // The bytes from the position to the end; the position moves to the end.
    QByteArray ReadRest();

    const QByteArray& Bytes() const { return Data; }

private:
    QByteArray Data;
    qsizetype Pos = 0;
};
