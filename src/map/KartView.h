#pragma once

#include <QPoint>

#include <cstdint>

#include "platform/Round.h"

// The map-to-pixel transform of the view: map point Center is drawn at pixel
// PicCenter, Scale pixels per map unit, north up.
struct TKartProjection {
    QPoint Center;
    float Scale = 0.02f;
    QPoint PicCenter;

    // Differences and products in extended precision, rounded halves to even.
    template <class T>
    QPoint ToPixel(T x, T y) const {
        return {Round((static_cast<long double>(x) - Center.x()) * Scale) + PicCenter.x(),
                PicCenter.y() - Round((static_cast<long double>(y) - Center.y()) * Scale)};
    }

    // The map point under a pixel of the picture, as the new centre of the view.
    QPoint CentreOn(QPoint pixel) const;
};

// Zoom bounds: 32 halvings below the default still show the whole reference
// rectangle (6 pixels wide); 12 doublings above it give 82 pixels per map unit.
// With the centre kept within ±2^24 map units no pixel position of a map point
// overflows 32 bits.
inline constexpr float DefaultKartScale = 0.02f;
inline constexpr float MinKartScale = DefaultKartScale / 32;
inline constexpr float MaxKartScale = DefaultKartScale * 4096;
inline constexpr int32_t MaxKartCentre = 1 << 24;

// A scale within the bounds; zero, negative and non-finite scales become the default.
float ValidKartScale(float scale);
