/*
 * Finds the gaps and stops in a route's points, words the stops' labels, and tests label boxes for
 * overlap. RouteFacts keeps its results per thread, so a redraw of the same points skips the
 * search. For a turned label, Make gives the box, OverlapsAdded tests it against those kept so
 * far, and Add keeps it; the test itself keeps nothing, so the order of the calls decides which
 * label comes first. Turned boxes find each other through a grid of cells in their common frame,
 * while level ones are compared one by one.
 */
#include "map/TraceLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/RegionalFormat.h"
#include "trace/uKlientBase.h"

double SecondsBetween(TDateTime from, TDateTime to) {
    // Times count in days, so a difference is multiplied by 86400. The rounding absorbs
    // floating-point error: five minutes that come out as 300.0000004 become 300, which TraceGap
    // does not count as a gap.
    return std::round((to - from) * 86400.0 * 1000.0) / 1000.0;
}

bool TraceGap(const TTracePoint& from, const TTracePoint& to) {
    return SecondsBetween(from.FixTime, to.FixTime) > TraceGapSeconds;
}

std::vector<TTraceStop> TraceStops(std::span<const TTracePoint> points) {
    std::vector<TTraceStop> stops;
    for (size_t first = 0; first < points.size();) {
        size_t end = first;
        // Runs on to the first moving point or the end of the route, so a stop that the route ends
        // in is found too.
        while (end < points.size() && points[end].Speed == 0) {
            ++end;
        }
        if (end > first) {
            // Measured to the last point at speed 0, not to the first moving one. Zero-speed
            // points at 0, 2 and 4 minutes make a stop of 240 seconds; a lone one lasts 0 and is
            // dropped.
            const double seconds = SecondsBetween(points[first].FixTime, points[end - 1].FixTime);
            if (seconds >= TraceStopSeconds) {
                stops.push_back({first, seconds});
            }
            first = end;
        } else {
            ++first;
        }
    }
    return stops;
}

TRouteFacts& RouteFacts(std::span<const TTracePoint> points) {
    thread_local std::vector<TTracePoint> kept;
    thread_local TRouteFacts facts;
    const size_t bytes = points.size_bytes();
    // Compared with a copy of its own, since the caller's points may be gone by now. The reference
    // returned stays the same object, so a later call on this thread with other points overwrites
    // what it shows.
    if (kept.size() == points.size() && std::memcmp(kept.data(), points.data(), bytes) == 0) {
        return facts;
    }
    kept.assign(points.begin(), points.end());
    // Also drops the label advances measured for the former points, which go by point index.
    facts = {};
    facts.GapBefore.resize(points.size());
    // Starts at 1 because the first point has none before it; its flag stays 0 from the resize.
    for (size_t i = 1; i < points.size(); ++i) {
        facts.GapBefore[i] = TraceGap(points[i - 1], points[i]);
    }
    facts.Stops = TraceStops(points);
    return facts;
}

QString TraceStopText(TDateTime start, double seconds, int hoursOffset,
                      TRegionalDateTimeWriter& times) {
    // Halves round up: a stop of 270 seconds is 4.5 minutes and reads as 5.
    return QStringLiteral("стоянка ") + times.TimeText(DateTime::IncHours(start, hoursOffset)) +
           QStringLiteral(", ") + QString::number(qint64(std::round(seconds / 60))) +
           QStringLiteral(" мин");
}

TTraceLabelBoxes::TTraceLabelBoxes(QRect picture, const QFontMetricsF& metrics, qreal orientation,
                                   qreal widestText)
    : Picture(picture), Height(metrics.height()), CellWidth(8 * Height), Orientation(orientation) {
    // Half as wide again as the widest text expected: a margin, not a bound.
    const qreal margin = 1.5 * widestText + Height;
    Reach = Picture.adjusted(-margin, -margin, margin, margin);
    ToFrame.rotate(Orientation);  // undoes the labels' turn
    Turn.rotate(-Orientation);
    const QRectF frame = ToFrame.mapRect(Reach);
    Corner = frame.topLeft();
    // Bounded for a picture of any size: more boxes to a cell, never more cells.
    Columns = int(std::clamp<qreal>(std::ceil(frame.width() / CellWidth), 1, 4096));
    Rows = int(std::clamp<qreal>(std::ceil(frame.height() / Height), 1, 4096));
    Heads.assign(size_t(Columns) * size_t(Rows), -1);
}

TTraceLabelBoxes::Box TTraceLabelBoxes::Make(QPointF anchor, qreal width) const {
    return {anchor, ToFrame.map(anchor), width};
}

bool TTraceLabelBoxes::OnPicture(const Box& box) const {
    // Tests the upright rectangle around the turned box, so a box that only comes near a corner of
    // the picture may count as on it.
    return Placement(box).mapRect(QRectF(0, 0, box.Width, Height)).intersects(Picture);
}

bool TTraceLabelBoxes::Overlap(const Box& a, const Box& b) const {
    // The comparisons are strict, so boxes that merely touch do not overlap.
    return a.At.x() < b.At.x() + b.Width && b.At.x() < a.At.x() + a.Width &&
           std::abs(a.At.y() - b.At.y()) < Height;
}

QTransform TTraceLabelBoxes::Placement(const Box& box) const {
    // The turn applies first and the shift second; the other way round the anchor itself would be
    // swung about the origin.
    return Turn * QTransform::fromTranslate(box.Anchor.x(), box.Anchor.y());
}

template <class Visit>
void TTraceLabelBoxes::ForCells(QPointF at, qreal width, Visit visit) const {
    const auto cell = [](qreal v, qreal size, int count) {
        return int(std::clamp<qreal>(std::floor(v / size), 0, count - 1));
    };
    const QPointF from = at - Corner;
    // A box seldom starts on a row's edge, so it may reach into the next: at y 25 with rows 10
    // high it covers rows 2 and 3.
    const int top = cell(from.y(), Height, Rows), bottom = std::min(top + 1, Rows - 1);
    const int left = cell(from.x(), CellWidth, Columns);
    const int right = cell(from.x() + width, CellWidth, Columns);
    for (int y = top; y <= bottom; ++y) {  // a box is one row high
        for (int x = left; x <= right; ++x) {
            visit(size_t(y) * size_t(Columns) + size_t(x));
        }
    }
}

void TTraceLabelBoxes::Add(const Box& box) {
    All.push_back(box);
    ForCells(box.At, box.Width, [&](size_t cell) {
        // The new entry goes to the front of the cell's list, linked to the former head. A box
        // over several cells gets an entry in each.
        Entries.push_back({box, Heads[cell]});
        Heads[cell] = int(Entries.size() - 1);
    });
}

bool TTraceLabelBoxes::Overlap(const Box& turned, const QRectF& level) const {
    // Two rectangles overlap unless one's sides part them: seen level, and seen turned.
    const QRectF cell(0, 0, turned.Width, Height);
    const QRectF seenLevel = Placement(turned).mapRect(cell);
    const QRectF seenTurned = ToFrame.mapRect(level);
    return seenLevel.intersects(level) &&
           seenTurned.intersects(QRectF(turned.At, QSizeF(turned.Width, Height)));
}

void TTraceLabelBoxes::AddLevel(const QRectF& level) { Levels.push_back(level); }

bool TTraceLabelBoxes::OverlapsAdded(const QRectF& level) const {
    return std::any_of(Levels.begin(), Levels.end(),
                       [&](const QRectF& other) { return other.intersects(level); }) ||
           std::any_of(All.begin(), All.end(),
                       [&](const Box& turned) { return Overlap(turned, level); });
}

TTraceLabelBoxes::Box TTraceLabelBoxes::LineBelow(const Box& box) const {
    // The step is taken in the frame, then mapped back, so that Anchor and At still name the same
    // place.
    const QPointF at = box.At + QPointF(0, Height);
    return {ToFrame.inverted().map(at), at, box.Width};
}

bool TTraceLabelBoxes::OverlapsAdded(const Box& box) const {
    if (std::any_of(Levels.begin(), Levels.end(),
                    [&](const QRectF& level) { return Overlap(box, level); })) {
        return true;
    }
    bool overlaps = false;
    ForCells(box.At, box.Width, [&](size_t cell) {
        // The flag ends the search within a cell; the cells left are still visited, but their
        // lists are skipped.
        for (int entry = Heads[cell]; entry >= 0 && !overlaps;
             entry = Entries[size_t(entry)].Next) {
            overlaps = Overlap(box, Entries[size_t(entry)].Added);
        }
    });
    return overlaps;
}
