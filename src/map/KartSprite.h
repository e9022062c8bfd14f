#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <vector>

// A small picture drawn many times over the map: the car, a vehicle's name, a
// vehicle's marker. Where every pixel of it is either fully covered or not at all,
// its covered runs are copied straight into the picture's memory, which gives the
// pixels that QPainter::drawImage gives without blending each pixel.
class TKartSprite {
public:
    TKartSprite() = default;
    explicit TKartSprite(const QImage& picture);

    QSize Size() const { return Extent; }
    // Whether the runs are drawn: no pixel partly covered.
    bool Copied() const { return Binary; }
    size_t Bytes() const;

private:
    friend class TSpriteCanvas;
    // Covered pixels, row by row: only they are kept of a picture that has no others.
    struct Run {
        int Y, X, Length;
        size_t First;  // in Pixels
    };
    QSize Extent;
    QImage Image;  // ARGB32 premultiplied, when not Binary
    std::vector<Run> Runs;
    std::vector<QRgb> Pixels;
    bool Binary = false;
};

// A painter's surface for sprites. When the painter writes a 32-bit picture without a
// transformation, with full opacity, by source-over and clipped to one rectangle at
// most, sprites are copied into that picture's memory, clipped as the painter is;
// otherwise they go through the painter.
class TSpriteCanvas {
public:
    explicit TSpriteCanvas(QPainter& canvas);

    // The sprite with its top left at `at`.
    void Draw(const TKartSprite& sprite, QPoint at);
    bool Direct() const { return Bits != nullptr; }
    // Only when Direct: a cover (Format_Alpha8) in an opaque colour with its top left at
    // `at`, each pixel blended as QPainter blends text of that cover, source-over of
    // the colour times the cover.
    void Blend(const QImage& cover, QPoint at, QRgb colour);

private:
    QPainter& Canvas;
    uchar* Bits = nullptr;
    qsizetype Stride = 0;
    QRect Clip;
};
