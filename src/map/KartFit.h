#pragma once

#include <QPoint>
#include <QSize>

#include <optional>

class TAvtoList;
class TByteBuffer;
class TKlientBase;

// A box in map units; an empty optional where there is nothing to fit.
struct TKartBox {
    double Left = 0, Bottom = 0, Right = 0, Top = 0;  // x grows east, y north

    void Include(double x, double y);
    void Include(const TKartBox& other);
    QPoint Centre() const;  // rounded to whole map units
};
using TKartBounds = std::optional<TKartBox>;

// The largest zoom step (the default scale times a power of 2, within the zoom
// bounds) at which the box fits the viewport's pixels less a margin on every side;
// the smallest step when none does.
float FitScale(const TKartBox& box, QSize viewport, int margin = 0);

// The view's centre that puts a map point at a pixel of the picture.
QPoint CentreFor(QPoint mapPoint, float scale, QPoint pixel, QPoint picCenter);

// The boxes of a layer's records, the box of the route's points and the places of
// the vehicles that have a position.
TKartBounds LayerBounds(const TByteBuffer& layer);
TKartBounds RouteBounds(const TKlientBase& traces, const TAvtoList& reference);
TKartBounds FleetBounds(const TAvtoList& avtos);
