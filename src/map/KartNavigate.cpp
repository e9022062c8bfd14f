// Moving the view by commands: zoom and pan about the visible area, fitting the map,
// the route or the fleet into it.

#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fleet/uAvtoList.h"
#include "gui/PictureView.h"
#include "map/KartView.h"
#include "trace/uKlientBase.h"

namespace {
// Room around a fitted route for its end markers, around the fleet for the car pictures.
constexpr int RouteMargin = 8;
constexpr int FleetMargin = 40;

// NaN becomes 0 and the clamp comes before the cast, because converting NaN or a value outside
// int's range is undefined.
int MapUnit(double value) {
    return static_cast<int>(std::clamp(std::isnan(value) ? 0.0 : std::round(value),
                                       double(-MaxKartCentre), double(MaxKartCentre)));
}
}  // namespace

QSize TKartView::VisibleSize() const { return ScrollBox1.viewport()->size(); }

QPoint TKartView::VisibleCentre() const {
    const QSize visible = VisibleSize();
    return {ScrollBox1.horizontalScrollBar()->value() + visible.width() / 2,
            ScrollBox1.verticalScrollBar()->value() + visible.height() / 2};
}

QImage TKartView::VisibleKart() const {
    const QPoint corner(ScrollBox1.horizontalScrollBar()->value(),
                        ScrollBox1.verticalScrollBar()->value());
    // The intersection keeps the copy to pixels the picture has; QImage::copy would pad the rest
    // when the viewport is larger.
    return Image1.Picture().copy(QRect(corner, VisibleSize()) & Image1.Picture().rect());
}

void TKartView::ShowAtVisibleCentre(QPoint mapPoint, float scale) {
    // The redraw centres the scroll box; the middle of the visible area is known from there.
    CenterScroll();
    KartScale = scale;
    // VisibleCentre reads the scroll bars, so it has to follow CenterScroll; read earlier, it
    // would give the middle of the old scroll position.
    KartCenter = CentreFor(mapPoint, scale, VisibleCentre(), PicCenter);
    RedrawKart();
}

void TKartView::CentreOnMap(double x, double y) {
    ShowAtVisibleCentre(QPoint(MapUnit(x), MapUnit(y)), KartScale);
}

void TKartView::Zoom(bool in) {
    // Taken before ShowAtVisibleCentre changes the scale and centre, so the point in the middle of
    // the visible area stays there through the zoom.
    const QPoint middle = Projection().CentreOn(VisibleCentre());
    ShowAtVisibleCentre(middle,
                        std::clamp(in ? KartScale * 2 : KartScale / 2, MinKartScale, MaxKartScale));
}

void TKartView::Pan(int dx, int dy) {
    const QSize visible = VisibleSize();
    // One step is a quarter of the visible size: with 800 pixels across, dx = 1 moves the centre
    // 200 pixels right. Positive dy moves it down the picture.
    const QPoint target =
        VisibleCentre() + QPoint(dx * visible.width() / 4, dy * visible.height() / 4);
    ShowAtVisibleCentre(Projection().CentreOn(target), KartScale);
}

// Empty bounds leave the view as it is and return false, so the caller can tell that there was
// nothing to fit.
bool TKartView::Fit(const TKartBounds& bounds, int margin) {
    if (!bounds) {
        return false;
    }
    ShowAtVisibleCentre(bounds->Centre(), FitScale(*bounds, VisibleSize(), margin));
    return true;
}

bool TKartView::FitKart() { return Fit(KartBounds, 0); }

bool TKartView::FitRoute() { return Fit(RouteBounds(Traces, Avtos), RouteMargin); }

// Moves only KartCenter, and only if no route point lies on the picture, its scrolled-off parts
// included. The scale stays, and nothing is redrawn here.
void TKartView::BringRouteIntoView() {
    const std::vector<TTracePoint> route = Traces.Route();
    const TKartProjection view = Projection();
    const QRect picture(QPoint(0, 0), PicSize);
    const auto onPicture = [&](const TTracePoint& point) {
        double x = point.Lat, y = point.Lon;
        Avtos.GeoToMap(x, y);
        return picture.contains(view.ToPixel(x, y));
    };
    if (route.empty() || std::any_of(route.begin(), route.end(), onPicture)) {
        return;
    }
    // The middle by index, not by distance: of 5 points, number 2 counted from 0. The empty route
    // has already returned above, so the index is valid.
    double x = route[route.size() / 2].Lat, y = route[route.size() / 2].Lon;
    Avtos.GeoToMap(x, y);
    KartCenter = QPoint(MapUnit(x), MapUnit(y));
}

bool TKartView::FitFleet() { return Fit(FleetBounds(Avtos), FleetMargin); }
