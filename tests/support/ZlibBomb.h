/*
 * Compresses a run of zeros piece by piece, feeding one shared block to zlib again and again and
 * collecting the output through a small buffer.
 */
#pragma once

#include <QByteArray>

#include <zlib.h>

#include <algorithm>

// The zlib stream of `size` zero bytes, made without holding them: a few hundred
// kilobytes that claim hundreds of megabytes.
inline QByteArray ZlibBomb(qsizetype size) {
    z_stream stream{};
    deflateInit(&stream, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray zipped;
    char out[1 << 16];
    // Goes on while input is left over too, since a full output buffer can stop deflate before it
    // has taken the whole block.
    for (qsizetype left = size; left > 0 || stream.avail_in > 0;) {
        if (stream.avail_in == 0) {
            // 2.5 MiB is fed as 1, 1 and 0.5 MiB.
            const qsizetype take = std::min(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            stream.avail_in = uInt(take);
            left -= take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        deflate(&stream, Z_NO_FLUSH);
        zipped.append(out, qsizetype(sizeof(out) - stream.avail_out));
    }
    int status = Z_OK;
    // Finishing may fill the buffer several times. A size of 0 starts here and still gives a
    // complete stream.
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = sizeof(out);
        status = deflate(&stream, Z_FINISH);
        zipped.append(out, qsizetype(sizeof(out) - stream.avail_out));
    }
    deflateEnd(&stream);
    return zipped;
}
