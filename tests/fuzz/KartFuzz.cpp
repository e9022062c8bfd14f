// The map loader and the renderer together on arbitrary file bytes: the file read as a
// load reads it (the same layers as sorting its bytes at once, the same header as
// reading it alone, a reference only when it is usable), and the layers drawn with
// the label encoding the header gives
// at the whole-city view and at a few scales around the first record, in one piece and
// in bands on three threads, which must give the same pixels, with the label texts
// from a cache as well; the box of each layer's records, which "Вся карта" fits into
// the window, is finite and fits at a zoom step.

#include <QFile>
#include <QImage>

#include <cmath>
#include <stdexcept>

#include "Fuzz.h"
#include "map/KartBands.h"
#include "map/KartFit.h"
#include "map/KartFormat.h"
#include "map/KartRender.h"
#include "support/Sandbox.h"

namespace {

const QSize PicSize(256, 192);

// A map coordinate as a view centre: the centre stays within the bounds clicks keep.
int Centre(float coordinate) {
    if (!std::isfinite(coordinate)) {
        return 0;
    }
    return int(std::clamp<float>(coordinate, -MaxKartCentre, MaxKartCentre));
}

struct Layers {
    TByteBuffer Large, Small, Labels;
    TKartFileInfo Info;
    bool Damaged = false;
};

Layers Loaded(const QString& path) {
    Layers layers;
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    try {
        layers.Info = ReadKartFile(file, layers.Large, layers.Small, layers.Labels);
    } catch (const std::runtime_error&) {
        layers.Damaged = true;
    }
    return layers;
}

Layers Sorted(QByteArrayView bytes) {
    Layers layers;
    try {
        SortKartRecords(bytes, layers.Large, layers.Small, layers.Labels);
    } catch (const std::runtime_error&) {
        layers.Damaged = true;
    }
    return layers;
}

QImage Drawn(const TKartLayers& kart, const TKartProjection& view, TKartBands& bands,
             const std::vector<int>& edges, TKartLabelCache* labels = nullptr) {
    QImage picture(PicSize, QImage::Format_RGB32);
    DrawKartBands(picture, kart, view, bands, edges, labels);
    return picture;
}

TKartBands& OneBand() {
    static TKartBands* bands = new TKartBands(1);
    return *bands;
}
TKartBands& ThreeBands() {
    static TKartBands* bands = new TKartBands(3);
    return *bands;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TheSandbox();
    OneBand();
    ThreeBands();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes = fuzz::Bytes(data, size);
    const QString path = fuzz::TheSandbox().FilePath(QStringLiteral("fuzz.rn"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes.data(), bytes.size()) == bytes.size());
    }
    const Layers layers = Loaded(path);
    const Layers sorted = Sorted(bytes);
    FUZZ_CHECK(layers.Damaged == sorted.Damaged);
    const TKartFileInfo info =
        ReadKartFileInfo(bytes.first(std::min(bytes.size(), KartFileHeaderSize)));
    FUZZ_CHECK(layers.Damaged || layers.Info == info);
    if (info.Reference) {
        const TGeoReference& r = *info.Reference;
        FUZZ_CHECK(std::isfinite(r.Lat0) && std::isfinite(r.Lon0) && r.LatPerUnit > 0 &&
                   r.LonPerUnit > 0 && std::isfinite(r.LatPerUnit) && std::isfinite(r.LonPerUnit));
        FUZZ_CHECK(ReadKartFileInfo(KartFileInfoBytes(info)) == info);
    } else {
        FUZZ_CHECK(!info.Utf8Labels);
    }
    FUZZ_CHECK(layers.Large.Bytes() == sorted.Large.Bytes());
    FUZZ_CHECK(layers.Small.Bytes() == sorted.Small.Bytes());
    FUZZ_CHECK(layers.Labels.Bytes() == sorted.Labels.Bytes());
    if (layers.Damaged) {
        return 0;  // the program clears the picture and draws nothing
    }

    for (const TByteBuffer* layer : {&layers.Large, &layers.Small, &layers.Labels}) {
        if (const TKartBounds box = LayerBounds(*layer)) {
            FUZZ_CHECK(std::isfinite(box->Left) && std::isfinite(box->Top));
            FUZZ_CHECK(box->Left <= box->Right && box->Bottom <= box->Top);
            const float scale = FitScale(*box, PicSize);
            FUZZ_CHECK(MinKartScale <= scale && scale <= MaxKartScale);
            const QPoint centre = box->Centre();
            FUZZ_CHECK(std::abs(centre.x()) <= MaxKartCentre &&
                       std::abs(centre.y()) <= MaxKartCentre);
        }
    }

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
    const TKartLayers kart{layers.Large, layers.Small, layers.Labels, info.Utf8Labels};
    TKartLabelCache labels(1 << 20);
    for (const TKartProjection& view : views) {
        const QImage whole = Drawn(kart, view, OneBand(), {0, PicSize.height()});
        // Uneven bands, the middle one a single row.
        FUZZ_CHECK(Drawn(kart, view, ThreeBands(), {0, 61, 62, PicSize.height()}) == whole);
        const QImage cached = Drawn(kart, view, OneBand(), {0, PicSize.height()}, &labels);
        FUZZ_CHECK(Drawn(kart, view, ThreeBands(), {0, 61, 62, PicSize.height()}, &labels) ==
                   cached);
        FUZZ_CHECK(labels.KeptBytes() <= size_t(1 << 20));
    }
    return 0;
}
