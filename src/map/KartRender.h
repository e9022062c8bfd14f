#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QSize>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "map/KartProjection.h"
#include "map/KartRenderGlyphs.h"
#include "map/KartRings.h"
#include "map/KartSprite.h"
#include "map/LruCache.h"
#include "platform/ByteBuffer.h"

// Pen and brush of a figure style.
struct TKartStyle {
    enum class Fill { Colour, Kept, None };
    Fill Brush = Fill::Colour;
    QColor BrushColour;  // for Fill::Colour
    QColor PenColour;
    int PenWidth = 1;  // 0 is the thinnest line the surface has
};
TKartStyle KartStyle(int code, float scale);

// The two figure passes, each with its own visibility rule for a record's box.
enum class TKartPass { LargeAreas, SmallObjects };
bool FigureVisible(TKartPass pass, QPoint topLeft, QPoint bottomRight, QSize picSize);
bool LabelVisible(QPoint topLeft, QPoint bottomRight, QSize picSize);

// A label's text as drawn at one face and angle: the cover of each pixel that black
// text gives, and the offset of its top left from the label's reference pixel.
struct TLabelMask {
    std::shared_ptr<const TKartCover> Cover;
    QPoint Offset;
};
// Label texts kept across redraws, by text, face and angle, and the glyph outlines
// they are drawn from; every band may share one.
class TKartLabelCache : public TLruCache<TLabelMask> {
public:
    using TLruCache<TLabelMask>::TLruCache;
    TKartGlyphs Glyphs;  // grown only by the thread that asks for a picture
};
constexpr size_t MaxLabelCacheBytes = 32 << 20;  // the least bound
constexpr size_t LabelCacheCapBytes = 256 << 20;
// The bound that keeps the covers of a picture whose covers take `used` bytes and
// those of its neighbouring scales.
size_t LabelCacheBound(size_t used);

// A label cover that a redraw will blend, found before the drawing so that each is
// made once and the making is shared among the band threads.
struct TLabelCoverJob {
    int Points;
    bool Bold;
    int Orientation;  // tenths of a degree
    QByteArray Text, Key;
};
// The covers of the labels of a part of a layer (the records from byte `from` to
// `to`) that a picture shows and `cache` lacks, each once; adds the bytes of those it
// holds to `heldBytes`.
std::vector<TLabelCoverJob> MissingLabelCovers(const TByteBuffer& layer, qsizetype from,
                                               qsizetype to, const TKartProjection& view,
                                               QSize picSize, bool utf8, TKartLabelCache& cache,
                                               size_t& heldBytes);
// Learns the glyphs of the jobs' texts, on the thread that asks for the picture
// before any cover is made.
void PrepareLabelGlyphs(const std::vector<TLabelCoverJob>& jobs, bool utf8, TKartLabelCache& cache);
struct TFaceMeasures;
// Makes label covers, one thread's one after another: from the glyph outlines of
// `glyphs` where it has the text's, else by drawing the text.
class TLabelCoverMaker {
public:
    TLabelCoverMaker();
    ~TLabelCoverMaker();
    TLabelMask Make(const QFont& font, qreal ascent, const QRectF& cell, int orientation,
                    const QString& text, const TGlyphFace* glyphs);

    // The face of the last cover made through MakeLabelCover, whose jobs come grouped
    // by face: finding a face's font, metrics and glyphs costs more than many covers.
    struct Face {
        int Points = 0;
        bool Bold = false;
        QFont Font;
        const TFaceMeasures* Measures = nullptr;
        std::unordered_map<char16_t, qreal>* Characters = nullptr;
        const TGlyphFace* Glyphs = nullptr;
    };
    const Face& FaceOf(int points, bool bold, const TKartLabelCache& cache);

private:
    QImage Scratch;
    std::unique_ptr<QPainter> Canvas;  // once a text is drawn
    TGlyphArea Area;
    Face Last;
};
// Makes a job's cover as the renderer would and keeps it; gives its bytes, 0 for a
// text too long for a cover.
size_t MakeLabelCover(const TLabelCoverJob& job, bool utf8, TKartLabelCache& cache,
                      TLabelCoverMaker& maker);

// Where a record that a view draws lies in the picture's rows: the top and bottom
// rows of a figure's points, or of a label's text cell. Found once per redraw for all
// bands, which skip the records outside their rows without reading them further.
struct TRecordRows {
    bool Drawn = false;  // the view draws the record at all
    qreal Top = 0, Bottom = 0;
};
// The rows of a layer's records from the one at byte `from`, the `first`-th, to the
// one before byte `to`, into `rows` (one entry per record of the layer).
void FindFigureRows(const TByteBuffer& layer, TKartPass pass, const TKartProjection& view,
                    QSize picSize, bool figureLooks, qsizetype from, qsizetype to, size_t first,
                    std::vector<TRecordRows>& rows);
void FindLabelRows(const TByteBuffer& layer, const TKartProjection& view, QSize picSize, bool utf8,
                   qsizetype from, qsizetype to, size_t first, std::vector<TRecordRows>& rows);

// Draws the map's layers on a picture at every full redraw. It holds no geometry:
// each record is decoded from its layer while it is drawn. Pen, brush and font
// carry over from one drawing call to the next, as the style switching relies on.
//
// Given a band (rows of the picture), it draws only there: the painter is clipped
// to the band and what cannot touch it is skipped, while the style state still
// follows every record, so the band's pixels are those of the whole picture.
//
// Given a label cache, it draws each label's text from the cover kept there, made
// when first met, where the picture can be written directly. The same cover is
// blended in every band; against text drawn each time, a turned text's edge pixels
// differ a little, since its cover is filled from the glyphs' outlines.
class TKartRenderer {
public:
    TKartRenderer(QPainter& canvas, const TKartProjection& view, QSize picSize,
                  QRect band = QRect(), TKartLabelCache* labels = nullptr);

    void ClearKart();
    // With `rows` (FindFigureRows of this view and layer), a band skips the figures
    // outside it at once.
    void DrawLargeLayer(const TByteBuffer& layer, const std::vector<TRecordRows>* rows = nullptr);
    void DrawSmallLayer(const TByteBuffer& layer, const std::vector<TRecordRows>* rows = nullptr);
    void SetFontColour(QColor colour) { FontColour = colour; }
    // Figures are drawn by their style alone unless the map says that they carry their
    // own pen width and smallest scale (KartFigureLooks).
    void SetFigureLooks(bool looks) { FigureLooks = looks; }
    // Label texts are Windows-1251 unless the map says they are UTF-8.
    void SetUtf8Labels(bool utf8) { Utf8Labels = utf8; }
    void DrawLabelLayer(const TByteBuffer& layer, const std::vector<TRecordRows>* rows = nullptr);

private:
    void DrawFigures(const QByteArray& layer, TKartPass pass, const std::vector<TRecordRows>* rows);
    void SetKartStyle(int code, int penWidth = 0);
    void DrawFigure(const char* points, qsizetype bytes, const TRecordRows* rows);
    void DrawLabel(const char* record, qsizetype length, TSpriteCanvas& covers);
    bool InBand(qreal top, qreal bottom) const;
    struct LabelFace {
        int Points;
        bool Bold;
        QFont Font;  // this renderer's own
        qreal Ascent, Height;
        const TFaceMeasures* Measures;                    // shared by every thread
        std::unordered_map<char16_t, qreal>* Characters;  // of UTF-8 texts' characters
        QByteArray Key;                                   // the font's, for the label cache
    };
    qreal TextAdvance(const LabelFace& face, const QByteArray& plain) const;
    const LabelFace& Face(int points, bool bold);
    void DrawText(const LabelFace& face, const QTransform& turn, const QByteArray& text);

    QPainter& Canvas;
    const TKartProjection View;
    const QSize PicSize;
    const QRect Band;  // the rows drawn; the whole picture without a band
    const bool Banded;
    TKartLabelCache* const Labels;
    // The style in force, handed to the painter only when a figure is drawn.
    void ApplyStyle();
    TKartStyle Style;
    QColor BrushColour = Qt::white;
    bool StyleChanged = false;
    QColor FontColour = Qt::black;
    bool Utf8Labels = false;
    bool FigureLooks = false;
    int CurrentStyle = -1;
    int CurrentPenWidth = 0;                  // a figure's own, 0 for its style's
    std::vector<QPoint> Pixels;               // the figure being drawn
    std::vector<TKartRing> Rings;             // and its rings
    std::vector<LabelFace> Faces;             // the label fonts of this redraw
    std::unique_ptr<TLabelCoverMaker> Maker;  // once a cover is made here
};
