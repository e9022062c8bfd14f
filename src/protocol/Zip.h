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
// The data exceeds the caller's limit; caught as any other decompression error by
// callers that need not tell the two apart.
class EDecompressedTooLarge : public EDecompressionError {};

// Both take the buffer's whole contents, whatever its position, and leave the
// result in it with the position at 0. On failure they raise and the buffer
// keeps what it held.

// One zlib stream (RFC 1950), at the best compression level unless a zlib level
// from 1 (fastest) to 9 is given.
void ZipStream(TByteBuffer& buffer, int level = 9);
// The data of the zlib stream the buffer begins with; bytes after the stream are dropped.
// Data of more than maxSize bytes raises EDecompressedTooLarge as soon as it is found
// to exceed it: a few kilobytes can claim gigabytes, and no more than maxSize + 1
// bytes of them are ever inflated.
void UnzipStream(TByteBuffer& buffer, qsizetype maxSize);
