#include "map/KartFormat.h"

#include <cstdlib>

#include <stdexcept>

#include "platform/ByteBuffer.h"
#include "platform/Round.h"

namespace {
// Figures whose box covers more than this many square map units are large areas.
constexpr int64_t LargeAreaLimit = 5000;
}  // namespace

int64_t BoxArea(const TKartHeader& header) {
    const long double area = (static_cast<long double>(header.X2) - header.X1) *
                             (static_cast<long double>(header.Y2) - header.Y1);
    return std::llabs(Round(area));
}

QByteArray UnscrambleLabel(QByteArray text) {
    const int length = static_cast<uint8_t>(text.size());
    for (int i = 1; i <= length; ++i) {
        text[i - 1] = static_cast<char>(text[i - 1] ^ static_cast<uint8_t>(length - i + 1));
    }
    return text;
}

void SortKartRecords(QByteArrayView bytes, TByteBuffer& large, TByteBuffer& small,
                     TByteBuffer& labels) {
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    // Each layer gets at most the whole file; the room is taken only as it is written.
    for (TByteBuffer* layer : {&large, &small, &labels}) {
        layer->Reserve(layer->Size() + size);
    }
    for (qsizetype start = KartFileHeaderSize; start < size;) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        // A record shorter than its own header would not move the walk past it, or
        // would make the renderer read the records after it from the wrong place.
        if (header.Length < static_cast<int32_t>(sizeof(TKartHeader))) {
            throw std::runtime_error("record length");
        }
        // A record cut short by the end of the file keeps what is there.
        const QByteArrayView record(data + start, std::min<qsizetype>(header.Length, size - start));
        if (header.Kind == kkArea || header.Kind == kkLine) {
            (BoxArea(header) > LargeAreaLimit ? large : small).Write(record);
        } else if (header.Kind == kkLabel) {
            labels.Write(record);
        }
        start += header.Length;
    }
}
