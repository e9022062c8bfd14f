// Covers blended straight into the picture's memory: the pixels of blending them one
// at a time by source-over, whatever the run's length and where it starts.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <random>

#include "map/KartSprite.h"

namespace {

// Source-over of an opaque premultiplied colour times a cover, one channel at a time,
// rounded as the painter rounds text.
uint Mul(uint x, uint a) {
    const uint product = x * a;
    return (product + (product >> 8) + 0x80) >> 8;
}
QRgb SourceOver(QRgb colour, uint cover, QRgb target) {
    uint pixel = 0;
    for (const int shift : {0, 8, 16, 24}) {
        const uint c = (colour >> shift) & 0xFF, t = (target >> shift) & 0xFF;
        pixel |= (Mul(c, cover) + Mul(t, 255 - cover)) << shift;
    }
    return pixel;
}

}  // namespace

TEST(KartSprite, ACoverIsBlendedAsSourceOverOfItsColourOnePixelAtATime) {
    // Every cover value, in rows of every length from 1 to 40 that start at every
    // column modulo 4, with gaps, over pictures of random colours.
    std::mt19937 random(7);
    QImage cover(64, 160, QImage::Format_Alpha8);
    cover.fill(0);
    for (int y = 0; y < cover.height(); ++y) {
        const int length = 1 + y % 40, start = (y / 40) % 4;
        for (int x = start; x < start + length; ++x) {
            cover.scanLine(y)[x] = uchar((y * 37 + x * 11) % 256);
        }
        cover.scanLine(y)[start + length + 20] = uchar(random() % 256);  // a second run
    }
    for (int value = 0; value < 256; ++value) {
        cover.scanLine(value % 160)[45 + value / 160] = uchar(value);
    }
    const TKartCover kept(cover);
    for (const QRgb colour : {qRgb(0, 0, 128), qRgb(0, 0, 0), qRgb(255, 255, 255)}) {
        QImage picture(100, 200, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                picture.setPixel(
                    x, y, qRgb(int(random() % 256), int(random() % 256), int(random() % 256)));
            }
        }
        QImage expected = picture.copy();
        const QPoint at(3, 5);
        for (int y = 0; y < cover.height(); ++y) {
            for (int x = 0; x < cover.width(); ++x) {
                if (const uint value = cover.constScanLine(y)[x]; value != 0) {
                    const QPoint p = at + QPoint(x, y);
                    expected.setPixel(p, SourceOver(colour, value, expected.pixel(p)));
                }
            }
        }
        {
            QPainter canvas(&picture);
            TSpriteCanvas covers(canvas);
            ASSERT_TRUE(covers.Direct());
            covers.Blend(kept, at, colour);
        }
        EXPECT_EQ(picture, expected) << std::hex << colour;
    }
}
