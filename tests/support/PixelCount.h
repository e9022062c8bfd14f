#pragma once

#include <QColor>
#include <QImage>

// How many pixels of a picture have a colour.
inline int Count(const QImage& picture, QColor colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            n += picture.pixelColor(x, y) == colour;
        }
    }
    return n;
}
