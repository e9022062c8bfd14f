#include "map/KartSprite.h"

#include <QPaintDevice>
#include <QRegion>

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// x's four bytes times a / 255, each rounded to the nearest.
uint ByteMul(uint x, uint a) {
    quint64 t = ((quint64(x) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
    t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
    t &= 0x00ff00ff00ff00ffULL;
    return uint(t) | uint(t >> 24);
}

}  // namespace

TKartSprite::TKartSprite(const QImage& picture)
    : Extent(picture.size()), Image(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)) {
    Binary = std::max(Image.width(), Image.height()) <= MaxSpriteSide;
    for (int y = 0; y < Image.height() && Binary; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
        for (int x = 0; x < Image.width();) {
            const int alpha = qAlpha(row[x]);
            if (alpha != 255) {
                Binary = Binary && alpha == 0;
                ++x;
                continue;
            }
            const int start = x;
            while (x < Image.width() && qAlpha(row[x]) == 255) {
                ++x;
            }
            Runs.push_back(
                {int16_t(y), int16_t(start), int16_t(x - start), uint32_t(Pixels.size())});
            Pixels.insert(Pixels.end(), row + start, row + x);
        }
    }
    if (Binary) {
        Image = QImage();
        RowWords = (Extent.width() + 63) / 64;
        Covered.assign(size_t(RowWords) * size_t(Extent.height()), 0);
        for (const TSpriteRun& run : Runs) {
            uint64_t* row = &Covered[size_t(run.Y) * size_t(RowWords)];
            for (int x = run.X; x < run.X + run.Length; ++x) {
                row[x / 64] |= uint64_t(1) << (x % 64);
            }
        }
        WordFirst.resize(Covered.size());
        uint32_t first = 0;  // the pixels are kept row by row, left to right
        for (size_t word = 0; word < Covered.size(); ++word) {
            WordFirst[word] = first;
            first += uint32_t(std::popcount(Covered[word]));
        }
    } else {
        Runs.clear();
        Pixels.clear();
    }
    Runs.shrink_to_fit();
    Pixels.shrink_to_fit();
}

size_t TKartSprite::Bytes() const {
    return sizeof(*this) + size_t(Image.sizeInBytes()) + Runs.size() * sizeof(TSpriteRun) +
           Pixels.size() * sizeof(QRgb) + Covered.size() * sizeof(uint64_t) +
           WordFirst.size() * sizeof(uint32_t);
}

TKartCover::TKartCover(const QImage& cover) : Extent(cover.size()) {
    // A gap shorter than this stays in its run: its bytes cost less than a run's header.
    constexpr int KeptGap = int(sizeof(TSpriteRun));
    const int width = cover.width();
    for (int y = 0; y < cover.height(); ++y) {
        const uchar* row = cover.constScanLine(y);
        for (int x = 0; x < width;) {
            // Most of a turned text's cover is empty: passed eight bytes at a time.
            uint64_t eight = 0;
            if (x + 8 <= width && (std::memcpy(&eight, row + x, 8), eight == 0)) {
                x += 8;
                continue;
            }
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const int start = x;
            int end = x;  // past the last covered pixel so far
            for (; x < width && x - end < KeptGap; ++x) {
                if (row[x] != 0) {
                    end = x + 1;
                }
            }
            x = end;
            Runs.push_back(
                {int16_t(y), int16_t(start), int16_t(end - start), uint32_t(Covers.size())});
            Covers.insert(Covers.end(), row + start, row + end);
        }
    }
    Runs.shrink_to_fit();
    Covers.shrink_to_fit();
}

size_t TKartCover::Bytes() const {
    return sizeof(*this) + Runs.size() * sizeof(TSpriteRun) + Covers.size();
}

namespace {

// Bits from `bit` on, `count` of them (1 to 64 in all, within the word).
uint64_t BitsFrom(int bit, int count) {
    return (count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1) << bit;
}

}  // namespace

TDrawnMask::TDrawnMask(QRect area)
    : Extent(area),
      WordsPerRow((area.width() + 63) / 64),
      Drawn(size_t(WordsPerRow) * size_t(std::max(area.height(), 0)), 0),
      FlagWordsPerGroup((WordsPerRow + 63) / 64),
      Full(size_t(FlagWordsPerGroup) *
               size_t((std::max(area.height(), 0) + RowsPerFull - 1) / RowsPerFull),
           0) {}

bool TDrawnMask::FoundFull(int firstGroup, int lastGroup, int firstWord, int lastWord) const {
    if (firstWord / 64 == lastWord / 64) {  // the flags of one word a group: the usual box
        const uint64_t wanted = BitsFrom(firstWord % 64, lastWord - firstWord + 1);
        const uint64_t* flags = &Full[size_t(firstWord / 64)];
        for (int group = firstGroup; group <= lastGroup; ++group) {
            if ((flags[size_t(group) * size_t(FlagWordsPerGroup)] & wanted) != wanted) {
                return false;
            }
        }
        return true;
    }
    for (int group = firstGroup; group <= lastGroup; ++group) {
        const uint64_t* flags = &Full[size_t(group) * size_t(FlagWordsPerGroup)];
        for (int word = firstWord; word <= lastWord;) {
            const int bit = word % 64, count = std::min(64 - bit, lastWord + 1 - word);
            const uint64_t wanted = BitsFrom(bit, count);
            if ((flags[word / 64] & wanted) != wanted) {
                return false;
            }
            word += count;
        }
    }
    return true;
}

bool TDrawnMask::Hides(QRect box) const {
    // Within the area, in its own rows and columns: the bounds of each row's and each
    // column's range, the last one past it.
    const int top = std::max(box.top(), Extent.top()) - Extent.top();
    const int bottom = std::min(box.bottom(), Extent.bottom()) + 1 - Extent.top();
    const int left = std::max(box.left(), Extent.left()) - Extent.left();
    const int right = std::min(box.right(), Extent.right()) + 1 - Extent.left();
    if (box.isEmpty() || top >= bottom || left >= right) {
        return true;
    }
    // Once the area fills up, most boxes lie on blocks found full before.
    if (FoundFull(top / RowsPerFull, (bottom - 1) / RowsPerFull, left / 64, (right - 1) / 64)) {
        return true;
    }
    const int rows = Extent.height();
    for (int column = left; column < right;) {
        const int word = column / 64, bit = column % 64, count = std::min(64 - bit, right - column);
        const uint64_t wanted = BitsFrom(bit, count);
        const uint64_t flag = uint64_t(1) << (word % 64);
        for (int group = top / RowsPerFull; group * RowsPerFull < bottom; ++group) {
            uint64_t& flags = Full[size_t(group) * size_t(FlagWordsPerGroup) + size_t(word / 64)];
            if (flags & flag) {
                continue;
            }
            const int first = group * RowsPerFull, last = std::min(first + RowsPerFull, rows);
            bool whole = first >= top && last <= bottom && last - first == RowsPerFull;
            for (int y = std::max(first, top), to = std::min(last, bottom); y < to; ++y) {
                const uint64_t bits = Drawn[size_t(y) * size_t(WordsPerRow) + size_t(word)];
                if ((bits & wanted) != wanted) {
                    return false;
                }
                whole = whole && bits == ~uint64_t(0);
            }
            if (whole) {
                flags |= flag;
            }
        }
        column += count;
    }
    return true;
}

TSpriteCanvas::TSpriteCanvas(QPainter& canvas) : Canvas(canvas) {
    QPaintDevice* device = canvas.device();
    if (device == nullptr || device->devType() != QInternal::Image ||
        canvas.deviceTransform().type() != QTransform::TxNone || canvas.opacity() != 1.0 ||
        canvas.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return;
    }
    auto* picture = static_cast<QImage*>(device);
    if (picture->format() != QImage::Format_RGB32 &&
        picture->format() != QImage::Format_ARGB32_Premultiplied) {
        return;
    }
    Clip = picture->rect();
    if (canvas.hasClipping()) {
        const QRegion region = canvas.clipRegion();
        if (region.rectCount() > 1) {
            return;
        }
        Clip &= region.boundingRect();
    }
    // The painter has already made the picture its own, so this does not detach it.
    Bits = picture->bits();
    Stride = picture->bytesPerLine();
}

void TSpriteCanvas::Draw(const TKartSprite& sprite, QPoint at) {
    if (!sprite.Binary) {
        Canvas.drawImage(at, sprite.Image);
        return;
    }
    if (Bits == nullptr) {  // each run through the painter, as the picture would go
        for (const TSpriteRun& run : sprite.Runs) {
            const QImage pixels(reinterpret_cast<const uchar*>(&sprite.Pixels[run.First]),
                                run.Length, 1, QImage::Format_ARGB32_Premultiplied);
            Canvas.drawImage(at + QPoint(run.X, run.Y), pixels);
        }
        return;
    }
    ForEachRun(sprite.Runs, at, sprite.Size(),
               [&](QRgb* target, int from, int to, const TSpriteRun& run) {
                   std::memcpy(target + from, &sprite.Pixels[run.First + uint32_t(from - run.X)],
                               size_t(to - from) * sizeof(QRgb));
               });
}

void TSpriteCanvas::DrawUnder(const TKartSprite& sprite, QPoint at) {
    if (!Drawn) {
        Drawn.emplace(Clip);
    }
    Drawn->Lay(sprite, at, [&](int y, int column, uint64_t open) {
        auto* target = reinterpret_cast<QRgb*>(Bits + (at.y() + y) * Stride) + at.x();
        // The open pixels come in a few stretches of covered columns, whose pixels are
        // kept one after another.
        for (uint64_t left = open; left != 0;) {
            const int start = std::countr_zero(left), length = std::countr_one(left >> start);
            const int x = column + start;
            std::memcpy(target + x, &sprite.Pixels[sprite.PixelAt(y, x)],
                        size_t(length) * sizeof(QRgb));
            left = start + length == 64 ? 0 : left & (~uint64_t(0) << (start + length));
        }
    });
}

#if defined(__SSE2__)
namespace {

// ByteMul of each 16-bit lane: x times a over 255, rounded as ByteMul rounds.
__m128i LaneMul(__m128i x, __m128i a) {
    const __m128i product = _mm_mullo_epi16(x, a);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(product, _mm_srli_epi16(product, 8)), _mm_set1_epi16(0x80)), 8);
}

// Two pixels blended: the colour times their covers over the targets times the rest.
__m128i BlendTwo(__m128i colour, __m128i targets, __m128i covers) {
    return _mm_add_epi16(LaneMul(colour, covers),
                         LaneMul(targets, _mm_sub_epi16(_mm_set1_epi16(255), covers)));
}

}  // namespace
#endif

void TSpriteCanvas::Blend(const TKartCover& cover, QPoint at, QRgb colour) {
    ForEachRun(
        cover.Runs, at, cover.Size(), [&](QRgb* target, int from, int to, const TSpriteRun& run) {
            const uchar* covers = &cover.Covers[run.First] - run.X;
            int x = from;
#if defined(__SSE2__)
            // Four pixels at a time, each channel in a 16-bit lane: the same sums
            // as one at a time, since colour × cover + target × (255 − cover)
            // never passes 255 × 255 in a channel.
            const __m128i zero = _mm_setzero_si128();
            const __m128i paint = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour)), zero);
            for (; x + 4 <= to; x += 4) {
                uint32_t four;
                std::memcpy(&four, covers + x, 4);
                if (four == 0) {
                    continue;
                }
                // Each pixel's cover in its four channels' lanes.
                const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
                const __m128i pairs = _mm_unpacklo_epi16(bytes, bytes);
                const __m128i low = _mm_unpacklo_epi32(pairs, pairs);
                const __m128i high = _mm_unpackhi_epi32(pairs, pairs);
                auto* pixels = reinterpret_cast<__m128i*>(target + x);
                const __m128i targets = _mm_loadu_si128(pixels);
                const __m128i first = BlendTwo(paint, _mm_unpacklo_epi8(targets, zero), low);
                const __m128i second = BlendTwo(paint, _mm_unpackhi_epi8(targets, zero), high);
                _mm_storeu_si128(pixels, _mm_packus_epi16(first, second));
            }
#endif
            for (; x < to; ++x) {
                const uint alpha = covers[x];
                if (alpha == 0) {
                    continue;
                }
                if (alpha == 255) {
                    target[x] = colour;
                } else {
                    const uint s = ByteMul(colour, alpha);
                    target[x] = s + ByteMul(target[x], qAlpha(~s));
                }
            }
        });
}

template <class Visit>
void TSpriteCanvas::ForEachRun(const std::vector<TSpriteRun>& runs, QPoint at, QSize size,
                               Visit draw) {
    const QRect shown = QRect(at, size) & Clip;
    if (shown.isEmpty()) {
        return;
    }
    const int left = shown.left() - at.x(), right = shown.right() + 1 - at.x();
    const int top = shown.top() - at.y(), bottom = shown.bottom() + 1 - at.y();
    // The rows a few runs on are asked of memory early: a sprite's rows lie a picture's
    // width apart, and each is a cache miss of its own.
    constexpr size_t Ahead = 6;
    const qsizetype end = qsizetype(Clip.bottom() + 1) * Stride;
    for (size_t i = 0; i < runs.size(); ++i) {
        const TSpriteRun& run = runs[i];
        if (run.Y >= bottom) {
            break;  // the runs go down the rows
        }
        if (i + Ahead < runs.size()) {
            const TSpriteRun& next = runs[i + Ahead];
            const qsizetype offset =
                qsizetype(at.y() + next.Y) * Stride + 4 * qsizetype(at.x() + next.X);
            if (0 <= offset && offset < end) {
                __builtin_prefetch(Bits + offset, 1);
            }
        }
        if (run.Y < top) {
            continue;
        }
        const int from = std::max<int>(run.X, left), to = std::min(run.X + run.Length, right);
        if (from < to) {
            // Columns counted from the runs' left edge, so the row starts at at.x().
            draw(reinterpret_cast<QRgb*>(Bits + (at.y() + run.Y) * Stride) + at.x(), from, to, run);
        }
    }
}
