#include "protocol/Zip.h"

#include <zlib.h>

#include <QList>
#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

void Replace(TByteBuffer& buffer, const QByteArray& bytes) {
    buffer.Clear();
    buffer.Write(bytes);
    buffer.SetPosition(0);
}

// zlib counts in uInt; one call moves at most this much.
constexpr qsizetype MaxStep = std::numeric_limits<uInt>::max();

}  // namespace

void ZipStream(TByteBuffer& buffer, int level) {
    buffer.SetPosition(0);
    const QByteArray& input = buffer.Bytes();
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    QByteArray output(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(output.data()), &size,
                  reinterpret_cast<const Bytef*>(input.constData()),
                  static_cast<uLong>(input.size()), level) != Z_OK) {
        throw ECompressionError();
    }
    output.truncate(static_cast<qsizetype>(size));
    Replace(buffer, output);
}

namespace {

// The data is gathered in pieces: memory follows what has been inflated, and a stream
// that claims far more than it holds costs no more than the limit.
qsizetype PieceSize(qsizetype inputSize) {
    return std::clamp(inputSize * 4, qsizetype(4096), qsizetype(1) << 20);
}

QByteArray Joined(QList<QByteArray>& pieces, qsizetype size) {
    if (pieces.size() == 1) {
        return std::move(pieces.front());
    }
    QByteArray joined;
    joined.reserve(size);
    for (QByteArray& piece : pieces) {
        joined += std::exchange(piece, QByteArray());
    }
    return joined;
}

}  // namespace

void UnzipStream(TByteBuffer& buffer, qsizetype maxSize) {
    buffer.SetPosition(0);
    const QByteArray& input = buffer.Bytes();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw EDecompressionError();
    }
    const auto end = qScopeGuard([&] { inflateEnd(&stream); });
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    qsizetype inputLeft = input.size();
    QList<QByteArray> pieces;
    qsizetype produced = 0;
    int status = Z_OK;
    // Up to one byte beyond the limit, which shows that the data exceeds it.
    while (status == Z_OK && produced <= maxSize) {
        const qsizetype room = std::min(PieceSize(input.size()), maxSize + 1 - produced);
        QByteArray piece(room, Qt::Uninitialized);
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(room);
        while (status == Z_OK && stream.avail_out > 0) {
            if (stream.avail_in == 0 && inputLeft > 0) {
                stream.avail_in = static_cast<uInt>(std::min(inputLeft, MaxStep));
                inputLeft -= stream.avail_in;
            }
            status = inflate(&stream, Z_NO_FLUSH);
            // No progress with all the input taken is a truncated stream.
            if (status == Z_BUF_ERROR && (stream.avail_in > 0 || inputLeft > 0)) {
                status = Z_OK;
            }
        }
        piece.truncate(room - qsizetype(stream.avail_out));
        produced += piece.size();
        pieces.append(std::move(piece));
    }
    if (produced > maxSize) {
        throw EDecompressedTooLarge();
    }
    if (status != Z_STREAM_END) {
        throw EDecompressionError();
    }
    buffer = TByteBuffer(Joined(pieces, produced));
}
