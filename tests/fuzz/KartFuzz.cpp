// The map loader and the renderer together on arbitrary file bytes: the records are
// sorted into their layers as a load does, and the layers drawn at the whole-city
// view and at a few scales around the first record.

#include <QImage>
#include <QPainter>

#include <cmath>
#include <stdexcept>

#include "Fuzz.h"
#include "map/KartFormat.h"
#include "map/KartRender.h"

namespace {

const QSize PicSize(256, 192);

// A map coordinate as a view centre: the centre stays within the bounds clicks keep.
int Centre(float coordinate) {
    if (!std::isfinite(coordinate)) {
        return 0;
    }
    return int(std::clamp<float>(coordinate, -MaxKartCentre, MaxKartCentre));
}

void Draw(const TByteBuffer& large, const TByteBuffer& small, const TByteBuffer& labels,
          const TKartProjection& view) {
    QImage picture(PicSize, QImage::Format_RGB32);
    QPainter canvas(&picture);
    TKartRenderer renderer(canvas, view, PicSize);
    renderer.ClearKart();
    renderer.DrawLargeLayer(large);
    renderer.DrawSmallLayer(small);
    renderer.SetFontColour(Qt::black);
    renderer.DrawLabelLayer(labels);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes = fuzz::Bytes(data, size);
    TByteBuffer large, small, labels;
    try {
        SortKartRecords(bytes, large, small, labels);
    } catch (const std::runtime_error&) {
        return 0;  // a damaged file: the program clears the picture and draws nothing
    }
    FUZZ_CHECK(large.Size() + small.Size() + labels.Size() <=
               std::max<qsizetype>(0, bytes.size() - KartFileHeaderSize));

    const auto first = ReadRecord<TKartHeader>(
        bytes.data() + std::min<qsizetype>(KartFileHeaderSize, bytes.size()),
        bytes.size() - KartFileHeaderSize);
    const QPoint near(Centre(first.X1), Centre(first.Y1));
    const QPoint picCentre(PicSize.width() / 2, PicSize.height() / 2);
    const TKartProjection views[] = {
        {QPoint(5000, 5000), DefaultKartScale, picCentre},
        {near, 1, picCentre},
        {near, MaxKartScale, picCentre},
        {QPoint(MaxKartCentre, -MaxKartCentre), MaxKartScale, picCentre},
        {QPoint(0, 0), MinKartScale, picCentre},
    };
    for (const TKartProjection& view : views) {
        Draw(large, small, labels, view);
    }
    return 0;
}
