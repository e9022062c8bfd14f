#pragma once

#include <stdexcept>

#include "platform/ByteBuffer.h"

// zlib failures; the message is always "Error".
class ECompressionError : public std::runtime_error {
public:
    ECompressionError() : std::runtime_error("Error") {}
};
class EDecompressionError : public std::runtime_error {
public:
    EDecompressionError() : std::runtime_error("Error") {}
};

// Both take the buffer's whole contents, whatever its position, and leave the
// result in it with the position at 0. On failure they raise and the buffer
// keeps what it held.

// One zlib stream (RFC 1950), at the best compression level unless a zlib level
// from 1 (fastest) to 9 is given.
void ZipStream(TByteBuffer& buffer, int level = 9);
// The data of the zlib stream the buffer begins with; bytes after the stream are dropped.
// Data of more than maxSize bytes is refused as a damaged stream: a few kilobytes can
// claim gigabytes.
void UnzipStream(TByteBuffer& buffer, qsizetype maxSize);
