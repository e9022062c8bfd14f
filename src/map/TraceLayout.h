#pragma once

#include <QByteArray>
#include <QFontMetricsF>
#include <QPoint>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/DateTime.h"

class TRegionalDateTimeWriter;
struct TTracePoint;

// What a route's picture shows besides its arrows, decided from the points alone.

// More than this between two consecutive points is a gap: nothing is known of the way.
inline constexpr int TraceGapSeconds = 5 * 60;
// Consecutive points at speed 0 for this long or longer are a stop.
inline constexpr int TraceStopSeconds = 3 * 60;

// Seconds from one time to a later one, to the millisecond, so that a whole number of
// minutes is exactly that number however the times were written.
double SecondsBetween(TDateTime from, TDateTime to);
bool TraceGap(const TTracePoint& from, const TTracePoint& to);

// A stop: the index of its first point and how long it lasted.
struct TTraceStop {
    size_t First;
    double Seconds;
    bool operator==(const TTraceStop&) const = default;
};
std::vector<TTraceStop> TraceStops(std::span<const TTracePoint> points);

// What a route's drawing learns from its points alone, kept on the drawing thread
// while the same points come again (a redraw after a pan, a zoom or a new fleet).
struct TRouteFacts {
    std::vector<uint8_t> GapBefore;  // whether point i follows a gap
    std::vector<TTraceStop> Stops;
    // Each point's label advance at each face met (by the face's key), NaN until measured.
    std::map<QByteArray, std::vector<qreal>> Advances;
};
// The facts of these points: those kept when they are, byte for byte, the points
// whose facts were asked last on this thread; else found afresh.
TRouteFacts& RouteFacts(std::span<const TTracePoint> points);

// "стоянка" with the stop's start time of day (shifted by the hours offset, in the form
// the route's labels give times) and its length rounded to whole minutes.
QString TraceStopText(TDateTime start, double seconds, int hoursOffset,
                      TRegionalDateTimeWriter& times);

// The boxes of a route's turned labels and the choice of the ones drawn: a label's
// text cell starts at its anchor and is turned about it, so all boxes share one
// turned frame, in which two of them overlap as plain rectangles do. The boxes of
// the labels drawn are kept by the cells of that frame they cover. Level boxes (the
// stops' labels) take part too, tested against turned ones as two rectangles are.
class TTraceLabelBoxes {
public:
    TTraceLabelBoxes(QRect picture, const QFontMetricsF& metrics, qreal orientation,
                     qreal widestText);

    struct Box {
        QPointF Anchor;  // on the picture
        QPointF At;      // the anchor in the turned frame
        qreal Width;
    };
    // Whether a label at the anchor may reach the picture at all: cheap, no text needed.
    bool Near(QPointF anchor) const {
        return Reach.left() <= anchor.x() && anchor.x() <= Reach.right() &&
               Reach.top() <= anchor.y() && anchor.y() <= Reach.bottom();
    }
    Box Make(QPointF anchor, qreal width) const;
    bool OnPicture(const Box& box) const;
    bool Overlap(const Box& a, const Box& b) const;
    // Where the painter's origin goes for the label: turned about its anchor.
    QTransform Placement(const Box& box) const;

    void Add(const Box& box);
    bool OverlapsAdded(const Box& box) const;

    bool Overlap(const Box& turned, const QRectF& level) const;
    void AddLevel(const QRectF& level);
    bool OverlapsAdded(const QRectF& level) const;

    // The box a line further down its turned frame: for a label that is always drawn.
    Box LineBelow(const Box& box) const;

private:
    // Calls visit(cell) for the cells that a box from `at` of that width covers.
    template <class Visit>
    void ForCells(QPointF at, qreal width, Visit visit) const;

    QRectF Picture;
    QRectF Reach;
    qreal Height;
    qreal CellWidth;
    qreal Orientation;
    QTransform ToFrame;
    QTransform Turn;  // the labels' turn, from the frame to the picture
    // The cells over the turned frame of what the labels may reach, a row a label
    // high: each holds the boxes added there, as a list through Entries (-1 ends it).
    // A box beyond them counts in the nearest cell.
    QPointF Corner;
    int Columns = 1, Rows = 1;
    std::vector<int> Heads;
    struct Entry {
        Box Added;
        int Next;
    };
    std::vector<Entry> Entries;
    std::vector<Box> All;
    std::vector<QRectF> Levels;
};
