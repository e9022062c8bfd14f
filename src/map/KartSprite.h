#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <vector>

// Pixels of a row that are kept, one after another in a picture's store; pictures
// are at most MaxSpriteSide pixels wide and high.
struct TSpriteRun {
    int16_t Y, X, Length;
    uint32_t First;  // in the store
};
constexpr int MaxSpriteSide = 32767;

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
    QSize Extent;
    QImage Image;  // ARGB32 premultiplied, when not Binary
    // Covered pixels, row by row: only they are kept of a picture that has no others.
    std::vector<TSpriteRun> Runs;
    std::vector<QRgb> Pixels;
    bool Binary = false;
};

// A text's cover (how much of each pixel it covers, as Format_Alpha8 holds it), kept
// as its runs of pixels covered at all: rotated text leaves most of its box empty.
class TKartCover {
public:
    explicit TKartCover(const QImage& cover);

    QSize Size() const { return Extent; }
    bool IsEmpty() const { return Runs.empty(); }
    size_t Bytes() const;

private:
    friend class TSpriteCanvas;
    QSize Extent;
    std::vector<TSpriteRun> Runs;
    std::vector<uchar> Covers;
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
    // Only when Direct, for a sprite that Copied: the sprite with its top left at `at`,
    // under everything drawn so far by DrawUnder. Sprites drawn topmost first so give
    // the pixels of Draw bottom first, and each pixel of the picture is written once.
    void DrawUnder(const TKartSprite& sprite, QPoint at);
    // Only when Direct: a cover in an opaque colour with its top left at `at`, each
    // pixel blended as QPainter blends text of that cover, source-over of the colour
    // times the cover.
    void Blend(const TKartCover& cover, QPoint at, QRgb colour);

private:
    // Calls draw(target, from, to, run) for the part of each run within the clip, the
    // runs' top left at `at`: target is the picture's row, from and to its columns.
    template <class Visit>
    void ForEachRun(const std::vector<TSpriteRun>& runs, QPoint at, QSize size, Visit draw);

    QPainter& Canvas;
    uchar* Bits = nullptr;
    qsizetype Stride = 0;
    QRect Clip;
    // For DrawUnder: a bit for each pixel of the clip drawn so far, rows of whole words.
    std::vector<uint64_t> Drawn;
    int WordsPerRow = 0;
};
