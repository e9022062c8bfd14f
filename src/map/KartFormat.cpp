#include "map/KartFormat.h"

#include <QFile>

#include <cmath>
#include <cstdlib>
#include <cstring>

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

TKartFileInfo ReadKartFileInfo(QByteArrayView headerBytes) {
    if (headerBytes.size() < KartFileHeaderSize) {
        return {};
    }
    const auto header = ReadRecord<TKartFileHeader>(headerBytes.data(), KartFileHeaderSize);
    if (std::memcmp(header.Tag, KartFileTag, sizeof(KartFileTag)) != 0) {
        return {};
    }
    const TGeoReference reference{header.Lat0, header.Lon0, header.LatPerUnit, header.LonPerUnit};
    const bool usable = std::isfinite(reference.Lat0) && std::isfinite(reference.Lon0) &&
                        std::isfinite(reference.LatPerUnit) &&
                        std::isfinite(reference.LonPerUnit) && reference.LatPerUnit > 0 &&
                        reference.LonPerUnit > 0;
    if (!usable) {
        return {};
    }
    return {reference, (header.Flags & KartUtf8Labels) != 0, (header.Flags & KartFigureLooks) != 0};
}

QByteArray KartFileInfoBytes(const TKartFileInfo& info) {
    TKartFileHeader header{};
    if (info.Reference) {
        std::memcpy(header.Tag, KartFileTag, sizeof(KartFileTag));
        header.Lat0 = info.Reference->Lat0;
        header.Lon0 = info.Reference->Lon0;
        header.LatPerUnit = info.Reference->LatPerUnit;
        header.LonPerUnit = info.Reference->LonPerUnit;
        header.Flags =
            (info.Utf8Labels ? KartUtf8Labels : 0) | (info.FigureLooks ? KartFigureLooks : 0);
    }
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof(header));
}

namespace {

// A figure's layer by its box area, decided in double where the area is clearly on
// one side of the limit and clear of 2^31, where the rounded area wraps; exactly
// otherwise.
bool IsLargeArea(const TKartHeader& header) {
    const double area = std::abs((double(header.X2) - header.X1) * (double(header.Y2) - header.Y1));
    constexpr double Wrap = 2147483648.0;
    if (area < LargeAreaLimit - 1) {
        return false;
    }
    if (area > LargeAreaLimit + 1 && area < Wrap - 1024) {
        return true;
    }
    return BoxArea(header) > LargeAreaLimit;
}

// The three layers while they are filled: each sized once to hold all the input,
// then cut to what it got.
class TLayerFiller {
public:
    enum Layer { Large, Small, Labels };
    explicit TLayerFiller(qsizetype capacity) {
        for (int i = 0; i < 3; ++i) {
            Bytes[i].resize(capacity);
            Next[i] = Bytes[i].data();
        }
    }
    void Add(Layer layer, const char* data, qsizetype count) {
        std::memcpy(Next[layer], data, static_cast<size_t>(count));
        Next[layer] += count;
    }
    void Finish(TByteBuffer& large, TByteBuffer& small, TByteBuffer& labels) {
        TByteBuffer* layers[] = {&large, &small, &labels};
        for (int i = 0; i < 3; ++i) {
            Bytes[i].resize(Next[i] - Bytes[i].constData());
            Bytes[i].squeeze();
            *layers[i] = TByteBuffer(std::move(Bytes[i]));
        }
    }

private:
    QByteArray Bytes[3];
    char* Next[3];  // where each layer's next record goes
};

// Sorts the records that lie wholly in data[0, size) into their layers and returns
// where the first one that does not begins. At the end of the input (`last`) a
// record cut short keeps what is there and everything is taken.
qsizetype SortRecords(const char* data, qsizetype size, bool last, TLayerFiller& layers) {
    constexpr auto HeaderSize = static_cast<qsizetype>(sizeof(TKartHeader));
    qsizetype start = 0;
    while (start < size) {
        const qsizetype available = size - start;
        if (!last && available < HeaderSize) {
            break;
        }
        const auto header = ReadRecord<TKartHeader>(data + start, available);
        // A record shorter than its own header would not move the walk past it, or
        // would make the renderer read the records after it from the wrong place.
        if (header.Length < HeaderSize) {
            throw std::runtime_error("record length");
        }
        if (!last && available < header.Length) {
            break;
        }
        const qsizetype length = std::min<qsizetype>(header.Length, available);
        if (header.Kind == kkArea || header.Kind == kkLine) {
            layers.Add(IsLargeArea(header) ? TLayerFiller::Large : TLayerFiller::Small,
                       data + start, length);
        } else if (header.Kind == kkLabel) {
            layers.Add(TLayerFiller::Labels, data + start, length);
        }
        start += length;
    }
    return start;
}

// Pieces of the file read at a time; a longer record gets a piece of its own size.
constexpr qsizetype PieceSize = qsizetype{1} << 16;

}  // namespace

void SortKartRecords(QByteArrayView bytes, TByteBuffer& large, TByteBuffer& small,
                     TByteBuffer& labels) {
    const qsizetype size = std::max<qsizetype>(bytes.size() - KartFileHeaderSize, 0);
    TLayerFiller layers(size);
    try {
        SortRecords(bytes.data() + KartFileHeaderSize, size, true, layers);
    } catch (...) {
        layers.Finish(large, small, labels);
        throw;
    }
    layers.Finish(large, small, labels);
}

TKartFileInfo ReadKartFile(QFile& file, TByteBuffer& large, TByteBuffer& small,
                           TByteBuffer& labels) {
    qint64 left = std::max<qint64>(file.size() - KartFileHeaderSize, 0);
    TLayerFiller layers(left);
    const auto fail = [&file] { throw std::runtime_error(file.errorString().toStdString()); };
    TKartFileInfo info;
    try {
        if (file.size() >= KartFileHeaderSize) {
            char header[KartFileHeaderSize];
            const qint64 count = file.seek(0) ? file.read(header, KartFileHeaderSize) : -1;
            if (count < 0) {
                fail();
            }
            info = ReadKartFileInfo(QByteArrayView(header, count));
            left = count < KartFileHeaderSize ? 0 : left;  // cut while it is read
        }
        QByteArray piece(std::min<qint64>(left, PieceSize), Qt::Uninitialized);
        qsizetype held = 0;
        while (left > 0) {
            if (held == piece.size()) {
                piece.resize(held + std::min<qint64>(left, held));
            }
            const qint64 count =
                file.read(piece.data() + held, std::min<qint64>(piece.size() - held, left));
            if (count < 0) {
                fail();
            }
            held += count;
            left = count == 0 ? 0 : left - count;  // a file cut while it is read ends there
            const qsizetype taken = SortRecords(piece.constData(), held, left == 0, layers);
            std::memmove(piece.data(), piece.constData() + taken,
                         static_cast<size_t>(held - taken));
            held -= taken;
        }
    } catch (...) {
        layers.Finish(large, small, labels);
        throw;
    }
    layers.Finish(large, small, labels);
    return info;
}
