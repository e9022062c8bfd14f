#pragma once

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <bit>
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
    // Bits 0 to 63 of the covered columns of row y from `column` on (columns beyond
    // the picture are not covered), for column > -64.
    uint64_t CoveredFrom(int y, int column) const {
        const uint64_t* row = &Covered[size_t(y) * size_t(RowWords)];
        const int word = column >> 6, bit = column & 63;
        const uint64_t low = word >= 0 && word < RowWords ? row[word] >> bit : 0;
        const uint64_t high = bit != 0 && word + 1 < RowWords ? row[word + 1] << (64 - bit) : 0;
        return low | high;
    }
    // Where in Pixels the pixel of a covered column of row y is.
    uint32_t PixelAt(int y, int column) const {
        const size_t word = size_t(y) * size_t(RowWords) + size_t(column / 64);
        const uint64_t before = (uint64_t(1) << (column % 64)) - 1;
        return WordFirst[word] + uint32_t(std::popcount(Covered[word] & before));
    }

    // Covered pixels, row by row: only they are kept of a picture that has no others.
    std::vector<TSpriteRun> Runs;
    std::vector<QRgb> Pixels;
    // The same as bits, RowWords to a row, bit x % 64 of word x / 64 for column x, and
    // where in Pixels the first covered pixel of each word lies.
    int RowWords = 0;
    std::vector<uint64_t> Covered;
    std::vector<uint32_t> WordFirst;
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
    // calls open(y, column, openBits) for each word of the mask where some of them were
    // undrawn: y is the sprite's row, bit 0 of openBits the sprite's column `column`.
    // Gives whether any pixel was undrawn.
    template <class Open>
    bool Lay(const TKartSprite& sprite, QPoint at, Open open);
    bool Lay(const TKartSprite& sprite, QPoint at) {
        return Lay(sprite, at, [](int, int, uint64_t) {});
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
    // In the mask's columns: the sprite's column 0 lies at `shift`.
    const int shift = at.x() - Extent.left();
    const int left = shown.left() - Extent.left(), right = shown.right() + 1 - Extent.left();
    const int firstWord = left / 64, lastWord = (right - 1) / 64;
    const uint64_t lastBits = ~uint64_t(0) >> (63 - (right - 1) % 64);
    for (int y = shown.top() - at.y(), end = shown.bottom() + 1 - at.y(); y < end; ++y) {
        uint64_t* drawn = &Drawn[size_t(at.y() + y - Extent.top()) * size_t(WordsPerRow)];
        for (int word = firstWord; word <= lastWord; ++word) {
            const int column = 64 * word - shift;  // the sprite's, of the word's bit 0
            // Nothing left of the area needs masking off: either the sprite starts within
            // it, and has no columns before 0, or the area starts its first word.
            const uint64_t covered =
                sprite.CoveredFrom(y, column) & (word == lastWord ? lastBits : ~uint64_t(0));
            if (const uint64_t openBits = covered & ~drawn[word]; openBits != 0) {
                any = true;
                open(y, column, openBits);
                drawn[word] |= covered;
            }
        }
    }
    return any;
}
