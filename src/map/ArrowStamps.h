#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRgb>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <vector>

// A route's arrows laid as stamps. An arrow's points are whole pixels and nothing is
// smoothed, so the pixels the painter gives it depend only on the offset from its
// tail to its tip: drawn once into a stamp, they are copied wherever that offset comes
// again, this redraw or a later one, straight into the picture's rows.
class TArrowStamps {
public:
    // `draw(painter, tail, tip)` paints one arrow with its pen and brush set.
    using Draw = std::function<void(QPainter&, QPoint tail, QPoint tip)>;
    explicit TArrowStamps(Draw draw) : DrawOne(std::move(draw)) {}

    // Whether stamps can be laid on what the painter paints: a picture of 32-bit
    // pixels, with neither a transform nor a clip, painted over plainly.
    static bool Usable(const QPainter& canvas);
    // Lays the arrow on the picture; false for one too long to keep as a stamp, which
    // the caller draws itself.
    bool Lay(QImage& picture, QPoint tail, QPoint tip);
    // Lays arrows in order, each from its tail to its tip, calling drawLong(tail, tip)
    // for those too long for a stamp. While one is laid, the next one's stamp is asked
    // of memory: thousands of stamps do not stay in the nearest caches.
    struct Arrow {
        QPoint Tail, Tip;
    };
    template <class DrawLong>
    void LayAll(QImage& picture, const std::vector<Arrow>& arrows, DrawLong drawLong);
    void Forget() { Stamps.clear(); }

    static constexpr int LongestStamped = 128;  // pixels in x or y
    static constexpr size_t MostStamps = 8192;

private:
    struct Run {
        int16_t Y, X, Length;
        QRgb Colour;
    };
    struct Stamp {
        QPoint Origin;  // of the runs, from the tail
        std::vector<Run> Runs;
    };
    const Stamp& StampFor(QPoint offset);
    static bool Stamped(QPoint offset) {
        return std::abs(offset.x()) <= LongestStamped && std::abs(offset.y()) <= LongestStamped;
    }
    void Lay(QImage& picture, QPoint tail, const Stamp& stamp) const;
    void Prefetch(QPoint offset) const;

    Draw DrawOne;
    std::unordered_map<uint64_t, Stamp> Stamps;
};

template <class DrawLong>
void TArrowStamps::LayAll(QImage& picture, const std::vector<Arrow>& arrows, DrawLong drawLong) {
    for (size_t i = 0; i < arrows.size(); ++i) {
        const QPoint offset = arrows[i].Tip - arrows[i].Tail;
        if (!Stamped(offset)) {
            drawLong(arrows[i].Tail, arrows[i].Tip);
            continue;
        }
        const Stamp& stamp = StampFor(offset);
        if (i + 1 < arrows.size()) {
            Prefetch(arrows[i + 1].Tip - arrows[i + 1].Tail);
        }
        Lay(picture, arrows[i].Tail, stamp);
    }
}
