// UnzipStream on arbitrary bytes: it either gives the stream's data, which compresses
// and decompresses back to itself, or raises with the buffer as it was.

#include "Fuzz.h"
#include "link/Zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::Bytes(data, size).toByteArray();
    TByteBuffer buffer(input);
    buffer.SetPosition(buffer.Size() / 2);  // the whole contents count, whatever the position
    try {
        UnzipStream(buffer);
    } catch (const EDecompressionError&) {
        FUZZ_CHECK(buffer.Bytes() == input);
        return 0;
    }
    FUZZ_CHECK(buffer.Position() == 0);
    const QByteArray unzipped = buffer.Bytes();
    ZipStream(buffer);
    UnzipStream(buffer);
    FUZZ_CHECK(buffer.Bytes() == unzipped);
    return 0;
}
