// UnzipStream on arbitrary bytes, with the settings file's limit: it either gives the
// stream's data, no more than the limit, which compresses and decompresses back to
// itself and is refused under a limit one byte smaller, or raises with the buffer as
// it was.

#include "Fuzz.h"
#include "protocol/Zip.h"

namespace {
constexpr qsizetype Limit = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::Bytes(data, size).toByteArray();
    TByteBuffer buffer(input);
    buffer.SetPosition(buffer.Size() / 2);  // the whole contents count, whatever the position
    try {
        UnzipStream(buffer, Limit);
    } catch (const EDecompressionError&) {
        FUZZ_CHECK(buffer.Bytes() == input);
        return 0;
    }
    FUZZ_CHECK(buffer.Position() == 0);
    const QByteArray unzipped = buffer.Bytes();
    FUZZ_CHECK(unzipped.size() <= Limit);
    ZipStream(buffer);
    const QByteArray zipped = buffer.Bytes();
    UnzipStream(buffer, unzipped.size());
    FUZZ_CHECK(buffer.Bytes() == unzipped);
    if (!unzipped.isEmpty()) {
        TByteBuffer again(zipped);
        bool refused = false;
        try {
            UnzipStream(again, unzipped.size() - 1);
        } catch (const EDecompressionError&) {
            refused = true;
        }
        FUZZ_CHECK(refused && again.Bytes() == zipped);
    }
    return 0;
}
