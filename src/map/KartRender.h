#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QSize>

#include <vector>

#include "map/KartView.h"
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

// Draws the map's layers on a picture at every full redraw. It holds no geometry:
// each record is decoded from its layer while it is drawn. Pen, brush and font
// carry over from one drawing call to the next, as the style switching relies on.
class TKartRenderer {
public:
    TKartRenderer(QPainter& canvas, const TKartProjection& view, QSize picSize);

    void ClearKart();
    void DrawLargeLayer(const TByteBuffer& layer);
    void DrawSmallLayer(const TByteBuffer& layer);
    void SetFontColour(QColor colour) { FontColour = colour; }
    void DrawLabelLayer(const TByteBuffer& layer);

private:
    enum class Pass { LargeAreas, SmallObjects };

    void DrawFigures(const QByteArray& layer, Pass pass);
    bool Visible(Pass pass, QPoint topLeft, QPoint bottomRight) const;
    void SetKartStyle(int code);
    void DrawFigure(const char* points, qsizetype bytes);
    void DrawLabel(const char* record, qsizetype length);
    struct LabelFace {
        int Points;
        bool Bold;
        QFont Font;
        qreal Ascent;
    };
    const LabelFace& Face(int points, bool bold);

    QPainter& Canvas;
    const TKartProjection View;
    const QSize PicSize;
    QColor BrushColour = Qt::white;
    QColor FontColour = Qt::black;
    int CurrentStyle = -1;
    std::vector<QPoint> Pixels;    // the figure being drawn
    std::vector<LabelFace> Faces;  // the label fonts of this redraw
};
