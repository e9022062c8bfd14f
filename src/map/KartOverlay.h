#pragma once

#include <QPainter>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "map/KartProjection.h"
#include "map/KartSprite.h"
#include "map/TraceLayout.h"
#include "platform/ByteBuffer.h"
#include "platform/DateTime.h"

class TAvtoList;
class TRegionalDateTimeWriter;
struct TTracePoint;

// The go-to marker in map units, x then y; a coordinate equal to 0 means no marker.
struct TMarkPoint {
    float X = 0;
    float Y = 0;
};

// How the vehicles are drawn: each one's identifier under it, and a small marker turned
// to its course instead of the car picture where the pictures would hide the map: at
// the overview scales of the map in the window (Overview), and, when asked, at scales
// below SmallMarkerScale or wherever two pictures would overlap. The vehicle chosen in
// the panel (Chosen, a table entry; -1 for none) has a ring under it at every scale.
struct TAvtoLook {
    bool Names = true;
    bool SmallMarkers = false;
    bool Overview = false;
    int Chosen = -1;
};
constexpr float SmallMarkerScale = 0.08f;

// Where a vehicle's picture lies on the picture drawn, for the mouse: left ≤ x < right,
// top ≤ y < bottom.
struct TPixelRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Holds(int x, int y) const { return Left <= x && x < Right && Top <= y && y < Bottom; }
};

// A vehicle ready to be drawn: the table's record it shows, its picture or marker and
// its name (none: null, also where the vehicles above hide all of it), each with the
// picture position of its top left, the pixel of the vehicle itself and the hit
// rectangle of what is drawn for it (the 80 × 60 of the car picture, or the marker's
// box). Hidden: the vehicles above it, or the picture's edges, leave nothing of its
// picture to be seen, and drawing it is skipped.
struct TPlacedAvto {
    int Entry = 0;
    bool Chosen = false;  // ringed
    bool Hidden = false;
    std::shared_ptr<const TKartSprite> Body, Name;
    QPoint BodyAt, NameAt;
    QPoint At;
    TPixelRect Hit;
};

// Where each vehicle of the table with a position goes at a view, in table order; a
// vehicle without one has no place. The table is only read: each drawing has its own
// places. Names are made only where a pixel of them can show on the picture, and kept
// from one drawing to the next. Any thread may place vehicles.
std::vector<TPlacedAvto> PlaceAvtos(const TAvtoList& avtos, const TKartProjection& view,
                                    TAvtoLook look = {});
// Draws placed vehicles in order, later ones over earlier ones; the same on every
// band of a picture, since it paints only within the painter's clip.
void DrawPlacedAvtos(QPainter& canvas, const std::vector<TPlacedAvto>& avtos);

// Draws what lies over the map at every full redraw: the vehicles of the fleet
// table, the route of the trace store and the go-to marker. It paints on any
// QPainter, setting every pen, brush and font it relies on.
class TKartOverlay {
public:
    TKartOverlay(QPainter& canvas, const TKartProjection& view);
    ~TKartOverlay();  // where a route point is a complete type

    // The route of `count` points read from the buffer's position: start marker,
    // arrows (each from the last point drawn, once 5 pixels away; a gap as a dashed
    // line), stop signs, end marker, then the labels when the scale makes them
    // readable. What lies off the picture costs no drawing calls.
    void DrawTrace(TByteBuffer& points, int32_t count, const TAvtoList& reference, int hoursOffset);
    // One segment with its head at (x2, y2), in the canvas's pen and brush; nothing
    // at all when the segment is shorter than `size`.
    static void DrawArrow(QPainter& canvas, int x1, int y1, int x2, int y2, int size);
    // The route's arrows and its labels' covers are kept from one redraw to the next;
    // this forgets them, so that the next route makes each afresh (for measurements).
    static void ForgetRouteStamps();
    void DrawMarker(TMarkPoint mark);

private:
    void ReadTrace(TByteBuffer& points, size_t count, const TAvtoList& reference);
    void DrawTraceMarker(QPoint at, QColor pen, QColor brush);
    void DrawTraceSegments(const TRouteFacts& facts);
    void DrawGap(QPoint from, QPoint to);
    void DrawStopSigns(const std::vector<TTraceStop>& stops);
    void DrawTraceLabels(TRouteFacts& facts, int hoursOffset);
    void DrawStopLabels(const std::vector<TTraceStop>& stops, int hoursOffset,
                        const QFontMetricsF& metrics, TRegionalDateTimeWriter& times,
                        TTraceLabelBoxes& boxes);
    // Whether anything drawn within `margin` pixels of the box of a and b is on the picture.
    bool Shown(QPoint a, QPoint b, int margin) const;

    QPainter& Canvas;
    const TKartProjection View;
    const QRect Area;                 // of the picture painted on
    std::vector<TTracePoint> Points;  // the route's points…
    std::vector<QPoint> Pixels;       // …and their places on the picture
};

// The entries of the placed vehicles whose picture holds the pixel, in table order.
std::vector<int> AvtosAt(const std::vector<TPlacedAvto>& placed, int X, int Y);

// The six points of an arrow's polygon: base, one wing, tip, other wing, base, tail.
std::array<QPoint, 6> ArrowPolygon(int x1, int y1, int x2, int y2, int size);

// The size in points of the route's labels at a scale; 0 or less: no labels.
int TraceLabelPoints(float scale);
// A route point's label: its time shifted by the hours offset as the user's regional
// settings show it (the date alone at midnight to the second), then the speed.
QString TraceLabelText(const TTracePoint& point, int hoursOffset, TRegionalDateTimeWriter& times);
