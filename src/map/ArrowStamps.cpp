/*
 * Draws an arrow once for its tail-to-tip offset, keeps it as horizontal runs of one colour, and
 * fills those runs straight into a picture's rows. StampFor finds or makes the runs, and the
 * private Lay clips them to the picture. Neither Lay checks the pixel format, so Usable must have
 * accepted the target first. Stamps keep the colours they were drawn with until Forget or a full
 * map drops them.
 */
#include "map/ArrowStamps.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Beyond the box of tail and tip: the head reaches 12 pixels back from the tip, the
// pen one more.
constexpr int StampMargin = 14;

// Without the uint32_t cast a negative y would sign-extend over the x half: (1, -1) gives
// 0x00000001FFFFFFFF.
uint64_t Key(QPoint offset) { return uint64_t(uint32_t(offset.x())) << 32 | uint32_t(offset.y()); }

}  // namespace

bool TArrowStamps::Usable(const QPainter& canvas) {
    const QPaintDevice* device = canvas.device();
    if (!device || device->devType() != QInternal::Image) {
        return false;
    }
    const QImage::Format format = static_cast<const QImage*>(device)->format();
    // Lay overwrites pixels, which matches painting only for opaque colour laid source-over at
    // full opacity.
    return (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
            format == QImage::Format_ARGB32_Premultiplied) &&
           canvas.deviceTransform().isIdentity() && !canvas.hasClipping() &&
           canvas.compositionMode() == QPainter::CompositionMode_SourceOver &&
           canvas.opacity() == 1.0;
}

bool TArrowStamps::Lay(QImage& picture, QPoint tail, QPoint tip) {
    const QPoint offset = tip - tail;
    if (!Stamped(offset)) {
        return false;
    }
    Lay(picture, tail, StampFor(offset));
    return true;
}

void TArrowStamps::Lay(QImage& picture, QPoint tail, const Stamp& stamp) const {
    const QPoint origin = tail + stamp.Origin;
    const int width = picture.width(), height = picture.height();
    // The painter paints into these very rows: no copy of a shared picture is made.
    auto* bits = const_cast<uchar*>(picture.constBits());
    const qsizetype stride = picture.bytesPerLine();
    for (const Run& run : stamp.Runs) {
        const int y = origin.y() + run.Y;
        if (y < 0 || y >= height) {
            continue;
        }
        // A run starting at -5 with length 3 gives left 0 and right -2; the min below then makes
        // the fill empty.
        const int left = std::max(origin.x() + run.X, 0);
        const int right = std::min(origin.x() + run.X + run.Length, width);
        auto* row = reinterpret_cast<QRgb*>(bits + qsizetype(y) * stride);
        std::fill(row + std::min(left, right), row + right, run.Colour);
    }
}

// Adds and clears nothing, because LayAll still holds a reference to the current stamp.
void TArrowStamps::Prefetch(QPoint offset) const {
    const auto found = Stamps.find(Key(offset));
    if (found == Stamps.end()) {
        return;
    }
    const std::vector<Run>& runs = found->second.Runs;
    const auto* bytes = reinterpret_cast<const char*>(runs.data());
    for (size_t at = 0; at < runs.size() * sizeof(Run); at += 64) {
        __builtin_prefetch(bytes + at);
    }
}

const TArrowStamps::Stamp& TArrowStamps::StampFor(QPoint offset) {
    if (const auto found = Stamps.find(Key(offset)); found != Stamps.end()) {
        return found->second;
    }
    // This ends the references handed out earlier, so a caller must finish with one stamp before
    // asking for another.
    if (Stamps.size() >= MostStamps) {
        Stamps.clear();
    }
    // Offset (10, 5) gives a box from (-14, -14) to (24, 19), 39 by 34 pixels, with the tail drawn
    // at (14, 14).
    const QRect box = QRect(QPoint(0, 0), offset)
                          .normalized()
                          .adjusted(-StampMargin, -StampMargin, StampMargin, StampMargin);
    QImage drawn(box.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(0);
    {
        QPainter canvas(&drawn);
        canvas.setRenderHint(QPainter::Antialiasing, false);
        DrawOne(canvas, -box.topLeft(), offset - box.topLeft());
    }
    Stamp stamp{box.topLeft(), {}};
    const int width = drawn.width();
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < width;) {
            int end = x + 1;
            while (end < width && row[end] == row[x]) {
                ++end;
            }
            if (qAlpha(row[x]) != 0) {  // nothing is smoothed: every pixel drawn is opaque
                stamp.Runs.push_back({int16_t(y), int16_t(x), int16_t(end - x), row[x]});
            }
            x = end;
        }
    }
    return Stamps.emplace(Key(offset), std::move(stamp)).first->second;
}
