/*
 * Turns a picture pixel back into a map centre and keeps centres and scales within their bounds.
 */
#include "map/KartProjection.h"

#include <algorithm>
#include <cmath>

#include "platform/Round.h"

QPoint TKartProjection::CentreOn(QPoint pixel) const {
    const auto step = [this](int offset) {
        return Round(static_cast<long double>(offset) / Scale);
    };
    // Pixel y grows downward, map y northward, hence the minus: at scale 0.02, 10 pixels up moves
    // the centre 500 units north.
    return ValidKartCentre(int64_t{Center.x()} + step(pixel.x() - PicCenter.x()),
                           int64_t{Center.y()} - step(pixel.y() - PicCenter.y()));
}

QPoint ValidKartCentre(int64_t x, int64_t y) {
    const auto bounded = [](int64_t c) {
        return static_cast<int>(std::clamp<int64_t>(c, -MaxKartCentre, MaxKartCentre));
    };
    return {bounded(x), bounded(y)};
}

float ValidKartScale(float scale) {
    // Tested before the clamp, which would let a NaN through.
    if (!std::isfinite(scale) || scale <= 0) {
        return DefaultKartScale;
    }
    return std::clamp(scale, MinKartScale, MaxKartScale);
}
