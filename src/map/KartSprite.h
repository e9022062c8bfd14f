#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    friend class TDrawnMask;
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

// Which pixels of an area are drawn already, a bit each, for sprites laid topmost
// first: a sprite that adds no pixel lies wholly under those laid before it.
class TDrawnMask {
public:
    explicit TDrawnMask(QRect area);

    // Whether no pixel of the box within the area is left undrawn (a box wholly
    // outside the area has none).
    bool Hides(QRect box) const;
    // Marks the covered pixels of a sprite that Copied, with its top left at `at`, and
    // calls open(run, row, from, to, openBits) for each word of its pixels where some
    // were undrawn: row is the area's, from and to the sprite's columns of that word
    // within the run, bit 0 of openBits the column `from`. Gives whether any pixel was
    // undrawn.
    template <class Open>
    bool Lay(const TKartSprite& sprite, QPoint at, Open open);
    bool Lay(const TKartSprite& sprite, QPoint at) {
        return Lay(sprite, at, [](const TSpriteRun&, int, int, int, uint64_t) {});
    }
    QRect Area() const { return Extent; }

private:
    QRect Extent;
    int WordsPerRow;
    std::vector<uint64_t> Drawn;  // rows of whole words
    // Whether the words from first to last of each group of rows from top to bottom
    // are all flagged full.
    bool FoundFull(int firstGroup, int lastGroup, int firstWord, int lastWord) const;

    // A flag for each word of Drawn's columns over RowsPerFull rows, set once all its
    // bits are found set: bits are only ever set, so a flag once set holds. The flags
    // of a group of rows are bits, a word's flag bit word % 64 of the group's
    // FlagWordsPerGroup.
    static constexpr int RowsPerFull = 8;
    int FlagWordsPerGroup;
    mutable std::vector<uint64_t> Full;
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
    std::optional<TDrawnMask> Drawn;  // for DrawUnder: the clip's pixels drawn so far
};

template <class Open>
bool TDrawnMask::Lay(const TKartSprite& sprite, QPoint at, Open open) {
    const QRect shown = QRect(at, sprite.Size()) & Extent;
    bool any = false;
    if (shown.isEmpty()) {
        return any;
    }
    const int left = shown.left() - at.x(), right = shown.right() + 1 - at.x();
    const int top = shown.top() - at.y(), bottom = shown.bottom() + 1 - at.y();
    const int shift = at.x() - Extent.left();  // a sprite column's column in the mask
    for (const TSpriteRun& run : sprite.Runs) {
        if (run.Y >= bottom) {
            break;  // the runs go down the rows
        }
        const int from = std::max<int>(run.X, left), to = std::min(run.X + run.Length, right);
        if (run.Y < top || from >= to) {
            continue;
        }
        const int row = at.y() + run.Y;
        uint64_t* drawn = &Drawn[size_t(row - Extent.top()) * size_t(WordsPerRow)];
        for (int column = from + shift, end = to + shift; column < end;) {
            uint64_t& word = drawn[column / 64];
            const int bit = column % 64, count = std::min(64 - bit, end - column);
            const uint64_t wanted = (count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1);
            if (const uint64_t openBits = wanted & ~(word >> bit); openBits != 0) {
                any = true;
                open(run, row, column - shift, column - shift + count, openBits);
                word |= wanted << bit;
            }
            column += count;
        }
    }
    return any;
}
