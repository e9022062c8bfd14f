#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QString>
#include <QTransform>

#include <cmath>
#include <vector>

#include "map/KartSprite.h"
#include "map/TraceLayout.h"
#include "platform/RegionalFormat.h"

struct TTracePoint;

// A route point's label at a face: its text and how far it advances.
struct TRouteLabel {
    QString Text;
    qreal Advance = 0;
};

// Route labels of one face, regional form and hours offset: each point's text and
// advance made once and kept from one redraw to the next, on the drawing thread; and
// the advances of a route's points, kept with its facts.
class TRouteLabelFace {
public:
    TRouteLabelFace(const QFont& font, int hoursOffset, TRouteFacts& route);

    const QFontMetricsF& Measures() const { return Metrics; }
    const TRouteLabel& Label(const TTracePoint& point);
    // The advance of the label of the route's point j.
    qreal Advance(size_t j, const TTracePoint& point) {
        qreal& advance = Advances[j];
        if (std::isnan(advance)) {
            advance = Label(point).Advance;
        }
        return advance;
    }

    struct Kept;  // the texts of one face, form and offset

private:
    QFontMetricsF Metrics;
    int HoursOffset;
    TRegionalDateTimeWriter Times;
    Kept& Labels;
    std::vector<qreal>& Advances;
};

// Draws a route's turned labels. Where the painter writes its picture plainly, a text
// drawn again is blended from its cover at the labels' face and angle, made once
// (filled from the glyphs' outlines where the face has them) and kept across redraws
// by bytes; its edge pixels then differ a little from the text the painter draws,
// which is what any other surface gets, and a text's first drawing, and a label whose
// anchor is not a whole pixel.
class TRouteLabelPainter {
public:
    // `orientation` in degrees counter-clockwise; the painter's font and pen are set here.
    TRouteLabelPainter(QPainter& canvas, const QFont& font, QColor colour, qreal orientation);
    ~TRouteLabelPainter();

    // The text with its cell's top left at the anchor, turned about it by `placement`
    // (the anchor, then the turn).
    void Draw(QPointF anchor, const QTransform& placement, const QString& text, qreal advance);

    // Lets go of the kept covers and of the texts drawn once (for measurements).
    static void Forget();

private:
    void DrawText(const QTransform& placement, const QString& text);

    QPainter& Canvas;
    QFont Font;
    QFontMetricsF Metrics;
    QByteArray FaceKey;
    int Orientation;  // tenths of a degree
    QRgb Colour;
    TSpriteCanvas Covers;
    QTransform Turn;
    QByteArray Key;  // of a cover: the face's and angle's part, then the text
    qsizetype KeyPrefix;
    size_t UsedBytes = 0;  // by the covers blended in this drawing
};
