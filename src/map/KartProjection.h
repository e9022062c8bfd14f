#pragma once

#include <QPoint>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// Pixel positions are kept within ±2^24: Qt's raster engine draws such coordinates
// exactly, and no difference of two of them overflows 32 bits.
inline constexpr int64_t MaxKartPixel = int64_t{1} << 24;

// The map-to-pixel transform of the view: map point Center is drawn at pixel
// PicCenter, Scale pixels per map unit, north up.
struct TKartProjection {
    QPoint Center;
    float Scale = 0.02f;
    QPoint PicCenter;

    // Differences and products in extended precision, rounded halves to even, the
    // sums in 64 bits; a position beyond ±2^24 is taken at that bound.
    template <class T>
    QPoint ToPixel(T x, T y) const {
        const long double dx = (static_cast<long double>(x) - Center.x()) * Scale;
        const long double dy = (static_cast<long double>(y) - Center.y()) * Scale;
        return {Bounded(PicCenter.x() + Steps(dx)), Bounded(PicCenter.y() - Steps(dy))};
    }

    // The map point under a pixel of the picture, as the new centre of the view.
    QPoint CentreOn(QPoint pixel) const;

private:
    // Rounded to whole pixels; offsets far beyond the bound are cut before rounding
    // (a NaN counts as far away: nothing is drawn for it in the picture). Adding and taking
    // away 1.5 · 2^(digits − 1) rounds to a whole number with halves to even, as llrint does,
    // without its library call on this hot path.
    static int64_t Steps(long double offset) {
        constexpr long double Far = 4 * MaxKartPixel;
        constexpr long double Shift =
            1.5L *
            static_cast<long double>(uint64_t{1} << (std::numeric_limits<long double>::digits - 1));
        if (std::isnan(offset)) {
            return -static_cast<int64_t>(Far);
        }
        const long double shifted = std::clamp(offset, -Far, Far) + Shift;
        // Whole and small, the result converts exactly through double, whose conversion
        // to an integer needs no change of the x87 rounding mode.
        return static_cast<int64_t>(static_cast<double>(shifted - Shift));
    }
    static int Bounded(int64_t pixel) {
        return static_cast<int>(std::clamp(pixel, -MaxKartPixel, MaxKartPixel));
    }
};

// Zoom bounds: 3 halvings below the default show the reference rectangle 25 pixels
// wide; 9 doublings above it give 10 pixels per map unit.
inline constexpr float DefaultKartScale = 0.02f;
inline constexpr float MinKartScale = DefaultKartScale / 8;
inline constexpr float MaxKartScale = DefaultKartScale * 512;

// The centre is kept within ±2^24 map units, wherever it comes from.
inline constexpr int32_t MaxKartCentre = 1 << 24;
QPoint ValidKartCentre(int64_t x, int64_t y);

// A scale within the bounds; zero, negative and non-finite scales become the default.
float ValidKartScale(float scale);
