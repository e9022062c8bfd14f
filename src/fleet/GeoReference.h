#pragma once

// Where a map lies on the globe: map point (0, 0) is at latitude Lat0, longitude Lon0
// (degrees, south and west negative); one map unit north is LatPerUnit degrees, one
// unit east LonPerUnit degrees. Map x grows to the east, map y to the north.
struct TGeoReference {
    double Lat0 = 0;
    double Lon0 = 0;
    double LatPerUnit = 0;
    double LonPerUnit = 0;

    bool operator==(const TGeoReference&) const = default;
};

// The reference of maps that carry none: a rectangle whose corners map to 0 and
// 10000 map units.
inline constexpr TGeoReference FixedGeoReference{
    48.709830922222224, 44.510461319444445, (48.79967150277778 - 48.709830922222224) / 10000,
    (44.64656131666667 - 44.510461319444445) / 10000};
