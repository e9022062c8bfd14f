#include "map/KartRings.h"

#include <cstring>

namespace {
constexpr qsizetype PointSize = 8;

bool SamePoint(const char* points, qsizetype a, qsizetype b) {
    return std::memcmp(points + a * PointSize, points + b * PointSize, PointSize) == 0;
}

// Where the ring that starts at `first` comes back to its first point; -1 when it never does.
qsizetype RingEnd(const char* points, qsizetype n, qsizetype first) {
    for (qsizetype at = first + 1; at < n; ++at) {
        if (SamePoint(points, first, at)) {
            return at;
        }
    }
    return -1;
}
}  // namespace

void FigureRings(const char* points, qsizetype n, std::vector<TKartRing>& rings) {
    rings.assign(1, {0, n});
    const qsizetype outerEnd = RingEnd(points, n, 0);
    if (outerEnd < 0 || outerEnd == n - 1) {
        return;
    }
    rings.front().Count = outerEnd + 1;
    for (qsizetype at = outerEnd + 1; at < n;) {
        const qsizetype end = RingEnd(points, n, at);
        if (end < 0 || end + 1 >= n || !SamePoint(points, end + 1, 0)) {
            rings.assign(1, {0, n});  // not rings and steps between them: one outline
            return;
        }
        rings.push_back({at, end - at + 1});
        at = end + 2;
    }
}
