// What the full redraw draws over the map: vehicles, route and go-to marker; and the
// vehicles under the mouse.

#include "map/KartOverlay.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

#include "fleet/uAvtoList.h"
#include "platform/RegionalFormat.h"
#include "platform/Resources.h"
#include "platform/Round.h"
#include "platform/Screen.h"
#include "trace/uKlientBase.h"

namespace {

const QColor Navy(0, 0, 128), Green(0, 255, 0), Red(255, 0, 0), Yellow(255, 255, 0);
constexpr int TracePenWidth = 2;
constexpr int MarkerRadius = 6;
constexpr int ArrowSize = 5;
constexpr int LabelRise = 5;              // pixels between a route point and its label
constexpr qreal LabelOrientation = 30.0;  // degrees counter-clockwise

QPen TracePen(QColor colour) {
    return QPen(colour, TracePenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The car picture with its white pixels left out, and where in the picture the
// pixels that are left lie: only that part needs drawing.
struct TVehiclePicture {
    QSize Size;
    QImage Shown;
    QPoint ShownAt;
};

TVehiclePicture VehiclePicture() {
    QImage picture = LoadResourcePicture(QStringLiteral("bip"))
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QRect shown;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (row[x] == QRgb(0xFFFFFFFF)) {
                row[x] = 0;
            } else {
                shown |= QRect(x, y, 1, 1);
            }
        }
    }
    return {picture.size(), picture.copy(shown), shown.topLeft()};
}

}  // namespace

TKartOverlay::TKartOverlay(QPainter& canvas, const TKartProjection& view)
    : Canvas(canvas), View(view) {
    Canvas.setRenderHint(QPainter::Antialiasing, false);
}

void TKartOverlay::DrawAvtos(TAvtoList& avtos, const TAvtoLook& /*look*/) {
    const TVehiclePicture picture = VehiclePicture();  // once per redraw, not per vehicle
    const int halfWidth = picture.Size.width() / 2, halfHeight = picture.Size.height() / 2;
    for (int i = 0; i < avtos.Count; ++i) {
        TAvtoRec rec = avtos.GetAvto(i);
        const QPoint p = View.ToPixel(rec.MapX, rec.MapY);
        Canvas.drawImage(QPoint(p.x() - halfWidth, p.y() - halfHeight) + picture.ShownAt,
                         picture.Shown);
        rec.PixelX = p.x();
        rec.PixelY = p.y();
        // 80 × 60 around the vehicle, although the picture is 61 high.
        rec.PictureRect = {p.x() - halfWidth, p.y() - halfHeight, p.x() + halfWidth,
                           p.y() + halfHeight};
        avtos.SetAvto(i, rec);
    }
}

void TKartOverlay::DrawTrace(TByteBuffer& points, int32_t count, const TAvtoList& reference,
                             int hoursOffset) {
    const qsizetype start = points.Position();
    const qsizetype stored = (points.Size() - start) / qsizetype(sizeof(TTracePoint));
    const auto n = static_cast<size_t>(std::clamp<qsizetype>(count, 0, stored));
    if (n <= 1) {
        return;
    }
    Pixels.resize(n);
    const auto next = [&] {
        TTracePoint point;
        points.Read(&point, sizeof(point));
        double x = point.Lat, y = point.Lon;
        reference.GeoToMap(x, y);
        return View.ToPixel(x, y);
    };
    Pixels[0] = next();
    DrawTraceMarker(Pixels[0], Navy, Green);
    Canvas.setPen(TracePen(Red));
    Canvas.setBrush(Yellow);
    for (size_t i = 1; i < n; ++i) {
        Pixels[i] = next();
        DrawArrow(Canvas, Pixels[i - 1].x(), Pixels[i - 1].y(), Pixels[i].x(), Pixels[i].y(),
                  ArrowSize);
    }
    DrawTraceMarker(Pixels[n - 1], Red, Red);
    DrawTraceLabels(points, start, hoursOffset);
}

void TKartOverlay::DrawTraceMarker(QPoint at, QColor pen, QColor brush) {
    Canvas.setPen(TracePen(pen));
    Canvas.setBrush(brush);
    Canvas.drawEllipse(
        QRectF(at.x() - MarkerRadius, at.y() - MarkerRadius, 2 * MarkerRadius, 2 * MarkerRadius));
}

void TKartOverlay::DrawTraceLabels(TByteBuffer& points, qsizetype start, int hoursOffset) {
    const int size = TraceLabelPoints(View.Scale);
    if (size <= 0) {
        return;
    }
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(size));
    font.setBold(true);
    const qreal ascent = QFontMetricsF(font).ascent();
    Canvas.setFont(font);
    Canvas.setPen(Navy);
    points.SetPosition(start);
    TRegionalDateTimeWriter times;
    for (const QPoint& at : Pixels) {
        TTracePoint point;
        points.Read(&point, sizeof(point));
        // The text's cell starts at its top left, turned about that corner.
        Canvas.save();
        Canvas.translate(at.x(), at.y() - LabelRise);
        Canvas.rotate(-LabelOrientation);
        Canvas.drawText(QPointF(0, ascent), TraceLabelText(point, hoursOffset, times));
        Canvas.restore();
    }
}

void TKartOverlay::DrawArrow(QPainter& canvas, int x1, int y1, int x2, int y2, int size) {
    const double length = std::hypot(double(x2) - x1, double(y2) - y1);
    if (size > length || length == 0) {  // a segment of no length has no direction either
        return;
    }
    const std::array<QPoint, 6> polygon = ArrowPolygon(x1, y1, x2, y2, size);
    canvas.drawPolygon(polygon.data(), int(polygon.size()), Qt::OddEvenFill);
}

std::array<QPoint, 6> ArrowPolygon(int x1, int y1, int x2, int y2, int size) {
    const double dx = double(x2) - x1, dy = double(y2) - y1;
    const double k = size / (2 * std::hypot(dx, dy));
    const int u = Round(dy * k), v = Round(dx * k);
    const QPoint base(x2 - 4 * v, y2 - 4 * u);
    return {base,           QPoint(base.x() - 2 * u, base.y() + 2 * v),
            QPoint(x2, y2), QPoint(base.x() + 2 * u, base.y() - 2 * v),
            base,           QPoint(x1, y1)};
}

void TKartOverlay::DrawMarker(TMarkPoint mark) {
    if (mark.X == 0 || mark.Y == 0) {
        return;
    }
    const QPoint p = View.ToPixel(mark.X, mark.Y);
    Canvas.setBrush(Yellow);
    Canvas.setPen(TracePen(Red));
    Canvas.drawEllipse(
        QRectF(p.x() - MarkerRadius, p.y() - MarkerRadius, 2 * MarkerRadius, 2 * MarkerRadius));
}

int TraceLabelPoints(float scale) { return 6 * Round(static_cast<long double>(scale) / 1.3L); }

QString TraceLabelText(const TTracePoint& point, int hoursOffset, TRegionalDateTimeWriter& times) {
    return times.Text(DateTime::IncHours(point.FixTime, hoursOffset)) + QStringLiteral(" (") +
           QString::number(point.Speed) + QStringLiteral(" км/ч)");
}

std::vector<int> AvtosAt(const TAvtoList& avtos, int X, int Y) {
    std::vector<int> hits;
    for (int i = 0; i < avtos.Count; ++i) {
        const auto r = avtos.GetAvto(i).PictureRect;
        if (r.Left <= X && X < r.Right && r.Top <= Y && Y < r.Bottom) {
            hits.push_back(i);
        }
    }
    return hits;
}
