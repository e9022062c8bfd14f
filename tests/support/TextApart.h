#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>

// How far two drawings of the same picture lie apart where they differ: text filled
// from glyph outlines against text drawn by the painter differs at most edge pixels by
// a little, while a glyph moved, lost or made of other shapes differs by a lot.
struct TTextApart {
    long Differing = 0;       // pixels
    long FarApart = 0;        // of which a colour is more than half its range apart
    long InkA = 0, InkB = 0;  // the darkness of each over the differing pixels
    // Fewer than 1 in `fraction` of the differing pixels far apart, and the ink of
    // each within `percent` of the other's.
    bool Alike(int fraction, double percent) const {
        return FarApart * fraction <= Differing &&
               std::abs(InkA - InkB) * 100.0 <= percent * double(std::max(InkA, InkB));
    }
};

inline TTextApart TextApart(const QImage& a, const QImage& b) {
    TTextApart apart;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (p[x] == q[x]) {
                continue;
            }
            ++apart.Differing;
            const int most =
                std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x]))});
            apart.FarApart += most > 128;
            apart.InkA += 255 - qGray(p[x]);
            apart.InkB += 255 - qGray(q[x]);
        }
    }
    return apart;
}
