#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// A character's glyph in one face at its pixel size: its outline flattened to
// closed contours about its origin on the baseline (y down), and its advance.
struct TGlyphOutline {
    bool Drawable = false;  // the face's own font has it
    qreal Advance = 0;
    std::vector<QPointF> Points;
    std::vector<int> ContourEnds;  // past each contour's last point
};

// The scratch of glyph fills on one thread: the signed area each pixel gets from the
// outline's edges, and the columns each row's edges touched.
struct TGlyphArea {
    std::vector<float> Cells;
    std::vector<std::pair<int, int>> Spans;
};

// The glyphs of one face that label texts have needed so far.
class TGlyphFace {
public:
    // Whether every character of `text` is known here and can be drawn from its
    // outline: a text that needs another font, shaping or another direction cannot.
    bool Draws(QStringView text) const;
    // The outline of `text` set from its start, each glyph one advance after the last,
    // filled by `place` into `cover` (Format_Alpha8): the cover of every pixel, as
    // much of it as the glyphs cover, in its top left `size`; Draws(text).
    void Fill(QStringView text, qreal ascent, const QTransform& place, QImage& cover, QSize size,
              TGlyphArea& area) const;

private:
    friend class TKartGlyphs;
    std::unordered_map<char16_t, TGlyphOutline> Glyphs;
};

// Label glyph outlines, each taken once from the font and shared by every thread that
// makes covers, at every angle. Adding glyphs (Prepare) is for one thread while no other uses
// these; finding a face and filling from it may then happen on any number at once.
class TKartGlyphs {
public:
    // The face of `font` with the characters of `text` known.
    const TGlyphFace& Prepare(const QFont& font, const QByteArray& faceKey, QStringView text);
    const TGlyphFace* Find(const QByteArray& faceKey) const;
    size_t Bytes() const { return KeptBytes; }

private:
    QRawFont& Master(const QFont& font);
    void Add(TGlyphFace& face, const QFont& font, char16_t character);

    std::map<QByteArray, std::unique_ptr<TGlyphFace>> Faces;
    std::map<QString, QRawFont> Masters;  // each face's font of its own, by the face's key
    std::map<QString, QByteArray> Files;  // their font files, by family and style
    size_t KeptBytes = 0;
};
