/*
 * Measures what is on the map as a box and turns that box into a view. The layer, route and fleet
 * functions each grow an optional box that stays empty until a first finite point arrives. Centre
 * and FitScale then give the middle and the zoom step for it, and CentreFor finds the view centre
 * that puts a map point at a chosen pixel. Nothing is kept between calls.
 */
#include "map/KartFit.h"

#include <algorithm>
#include <cmath>

#include "fleet/uAvtoList.h"
#include "map/KartFormat.h"
#include "map/KartProjection.h"
#include "platform/ByteBuffer.h"
#include "platform/Round.h"
#include "trace/uKlientBase.h"

namespace {
void Include(TKartBounds& bounds, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return;  // a damaged record or point has no place to fit
    }
    if (bounds) {
        bounds->Include(x, y);
    } else {
        // The first point becomes a box of no size; growing a default box instead would pull 0, 0
        // into every result.
        bounds = TKartBox{x, y, x, y};
    }
}
}  // namespace

void TKartBox::Include(double x, double y) {
    Left = std::min(Left, x);
    Right = std::max(Right, x);
    Bottom = std::min(Bottom, y);
    Top = std::max(Top, y);
}

void TKartBox::Include(const TKartBox& other) {
    Include(other.Left, other.Bottom);
    Include(other.Right, other.Top);
}

QPoint TKartBox::Centre() const {
    const auto half = [](double a, double b) {
        const long double mid = (static_cast<long double>(a) + b) / 2;
        return Round(std::clamp<long double>(mid, -MaxKartCentre, MaxKartCentre));
    };
    return {half(Left, Right), half(Bottom, Top)};
}

float FitScale(const TKartBox& box, QSize viewport, int margin) {
    // At least one pixel, even when the margins take up the whole viewport. A 500-pixel width with
    // margin 50 leaves 400, so a box 1000 units wide passes at scale 0.4 or below.
    const double width = std::max(1, viewport.width() - 2 * margin);
    const double height = std::max(1, viewport.height() - 2 * margin);
    const double extentX = box.Right - box.Left, extentY = box.Top - box.Bottom;
    float scale = MaxKartScale;
    while (scale > MinKartScale && (extentX * scale > width || extentY * scale > height)) {
        scale /= 2;
    }
    return scale;
}

QPoint CentreFor(QPoint mapPoint, float scale, QPoint pixel, QPoint picCenter) {
    // With picCenter (400, 300) and pixel (500, 300) the mirror is (300, 300): centring what lies
    // there moves mapPoint 100 pixels right of the middle.
    const TKartProjection at{mapPoint, scale, picCenter};
    // The map point under the mirror pixel of `pixel` about the picture's centre.
    return at.CentreOn(2 * picCenter - pixel);
}

TKartBounds LayerBounds(const TByteBuffer& layer) {
    TKartBounds bounds;
    const QByteArray& bytes = layer.Bytes();
    qsizetype at = 0;
    while (at < bytes.size()) {
        const auto header = ReadRecord<TKartHeader>(bytes.constData() + at, bytes.size() - at);
        if (header.Length < qsizetype(sizeof(TKartHeader))) {
            break;  // the layers hold only records the loading accepted; this guards the loop
        }
        Include(bounds, header.X1, header.Y1);
        Include(bounds, header.X2, header.Y2);
        // A last record cut short still has its full Length, so this may step past the end, which
        // ends the loop.
        at += header.Length;
    }
    return bounds;
}

TKartBounds RouteBounds(const TKlientBase& traces, const TAvtoList& reference) {
    TKartBounds bounds;
    for (const TTracePoint& point : traces.Route()) {
        double x = point.Lat, y = point.Lon;
        reference.GeoToMap(x, y);
        Include(bounds, x, y);
    }
    return bounds;
}

TKartBounds FleetBounds(const TAvtoList& avtos) {
    TKartBounds bounds;
    for (int i = 0; i < avtos.Count; ++i) {
        const TAvtoRec rec = avtos.GetAvto(i);
        if (rec.HasPosition) {
            Include(bounds, rec.MapX, rec.MapY);
        }
    }
    return bounds;
}
