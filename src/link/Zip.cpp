#include "link/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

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

void UnzipStream(TByteBuffer& buffer, qsizetype maxSize) {
    buffer.SetPosition(0);
    const QByteArray& input = buffer.Bytes();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw EDecompressionError();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    qsizetype inputLeft = input.size();
    QByteArray output;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && inputLeft > 0) {
            stream.avail_in = static_cast<uInt>(std::min(inputLeft, MaxStep));
            inputLeft -= stream.avail_in;
        }
        const qsizetype produced = output.size();
        if (produced > maxSize) {
            break;
        }
        // The result's size is found only while decompressing: grow by doubling, up to
        // one byte beyond the limit, which shows that the data exceeds it.
        const qsizetype room = std::min({std::max({produced, input.size() * 4, qsizetype(4096)}),
                                         MaxStep, maxSize + 1 - produced});
        output.resize(produced + room);
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        output.resize(produced + room - stream.avail_out);
        // No progress with all the input taken is a truncated stream.
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && inputLeft == 0) {
            break;
        }
        if (status == Z_BUF_ERROR) {
            status = Z_OK;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || output.size() > maxSize) {
        throw EDecompressionError();
    }
    Replace(buffer, output);
}
