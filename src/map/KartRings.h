#pragma once

#include <QtGlobal>

#include <vector>

// The rings of a filled figure. An area with holes is stored as one point list: its
// outer ring, closed, then each hole, closed and followed by the outer ring's first
// point again. The even-odd fill of the whole list leaves the holes open, and every
// step from one ring to the next is gone over there and back, so it belongs to no
// outline: only the rings are outlined.
struct TKartRing {
    qsizetype First;  // index of the ring's first point
    qsizetype Count;  // its points, the closing one included
};

// The rings of a point list of n points (x then y, 32-bit floats) into `rings`: the
// whole list as one ring unless it is laid out as above, point for point.
void FigureRings(const char* points, qsizetype n, std::vector<TKartRing>& rings);
