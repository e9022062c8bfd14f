#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>

#include "map/KartFormat.h"

// Writes map files record by record: figures of a style, labels at an angle,
// records of other kinds and raw bytes for damaged files.
class MapWriter {
public:
    // A box as the file holds it: (x1, y1) shown at the top left, (x2, y2) at the bottom right.
    struct Box {
        float X1, Y1, X2, Y2;
    };
    static Box Enclosing(const QList<QPointF>& points);

    // An area (kind 1) or a line (kind 2); the box encloses the points unless given.
    void Figure(uint16_t style, const QList<QPointF>& points, TKartKind kind = kkArea);
    void Figure(uint16_t style, const QList<QPointF>& points, TKartKind kind, Box box);
    // A figure's own look, drawn only when the file's header says KartFigureLooks.
    struct Look {
        uint8_t PenWidth = 0;  // pixels; 0 for its style's
        float MinScale = 0;    // the smallest scale it is drawn at; 0 for every scale
    };
    void Figure(uint16_t style, const QList<QPointF>& points, TKartKind kind, Box box, Look look);
    // An area with holes, each ring closed (its last point its first): one point list
    // of the outer ring, then each hole followed by the outer ring's first point, so
    // that the even-odd fill leaves the holes open (see KartRings.h).
    void Area(uint16_t style, const QList<QPointF>& outer, const QList<QList<QPointF>>& holes);

    // The header: the map's reference and its label encoding. Set it before the labels,
    // whose texts it encodes; without it the header says nothing.
    void SetFileInfo(const TKartFileInfo& info);

    // A label whose baseline runs `angle` degrees counter-clockwise from east, its text
    // starting at `start` and centred across the baseline there; size in map units.
    void Label(QPointF start, double angle, float size, const QString& text);
    // The same with every field given, the box included.
    void Label(QPointF anchor, double angle, float size, float height, const QByteArray& text,
               Box box);

    // A record of any kind with the given body after its 36-byte header.
    void Record(uint8_t kind, const QByteArray& body, int32_t length);
    void Raw(const QByteArray& bytes);

    const QByteArray& Bytes() const { return Data; }
    // Writes the file whole or not at all: a failed save leaves what was there.
    bool Save(const QString& path) const;

    int Figures() const { return FigureCount; }
    int Labels() const { return LabelCount; }

    // The extent of a label's text in map units, as the renderer's font will draw it.
    static QSizeF TextExtent(float size, qsizetype characters);

private:
    static TKartHeader Header(uint8_t kind, int32_t length, uint16_t style, Box box);

    QByteArray Data = QByteArray(KartFileHeaderSize, '\0');
    bool Utf8Labels = false;
    int FigureCount = 0;
    int LabelCount = 0;
};

// The scrambling of label texts, as the file stores them (the inverse of UnscrambleLabel).
QByteArray ScrambleLabel(QByteArray text);
