#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QRect>
#include <QSize>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

#include "map/KartProjection.h"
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
// Label texts kept across redraws, by text, face and angle; every band may share one.
using TKartLabelCache = TLruCache<TLabelMask>;
constexpr size_t MaxLabelCacheBytes = 32 << 20;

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
// blended in every band; against text drawn each time a pixel may differ where two
// glyphs' covers overlap, since the cover holds them blended once.
class TKartRenderer {
public:
    TKartRenderer(QPainter& canvas, const TKartProjection& view, QSize picSize,
                  QRect band = QRect(), TKartLabelCache* labels = nullptr);

    void ClearKart();
    void DrawLargeLayer(const TByteBuffer& layer);
    void DrawSmallLayer(const TByteBuffer& layer);
    void SetFontColour(QColor colour) { FontColour = colour; }
    // Figures are drawn by their style alone unless the map says that they carry their
    // own pen width and smallest scale (KartFigureLooks).
    void SetFigureLooks(bool looks) { FigureLooks = looks; }
    // Label texts are Windows-1251 unless the map says they are UTF-8.
    void SetUtf8Labels(bool utf8) { Utf8Labels = utf8; }
    void DrawLabelLayer(const TByteBuffer& layer);

private:
    void DrawFigures(const QByteArray& layer, TKartPass pass);
    void SetKartStyle(int code, int penWidth = 0);
    void DrawFigure(const char* points, qsizetype bytes);
    void DrawLabel(const char* record, qsizetype length, TSpriteCanvas& covers);
    bool InBand(qreal top, qreal bottom) const;
    QString LabelText(const QByteArray& plain) const;
    struct LabelFace {
        int Points;
        bool Bold;
        QFont Font;
        qreal Ascent, Height;
        const std::array<qreal, 256>* Advances;  // of each Windows-1251 byte, for text cells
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
    int CurrentPenWidth = 0;       // a figure's own, 0 for its style's
    std::vector<QPoint> Pixels;    // the figure being drawn
    std::vector<TKartRing> Rings;  // and its rings
    std::vector<LabelFace> Faces;  // the label fonts of this redraw
};
