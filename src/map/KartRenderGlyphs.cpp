#include "map/KartRenderGlyphs.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Past this many bytes of outlines, characters met anew are drawn as text instead.
constexpr size_t MaxGlyphBytes = 64 << 20;

bool SimpleScript(QChar c) {
    switch (c.script()) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Cyrillic:
        case QChar::Script_Greek:
            return !c.isSurrogate() && !c.isMark() && c.direction() != QChar::DirR &&
                   c.direction() != QChar::DirAL;
        default:
            return false;
    }
}

// Adds one straight edge to the signed area of each pixel it passes: the pixel's part
// to the right of the edge within its row, so that summing a row from the left gives
// how much of each pixel lies inside the outline. x and y are within the cover, whose
// rows are `width` pixels and two more for the edges' right ends.
void AddEdge(std::vector<float>& area, std::vector<std::pair<int, int>>& spans, int width,
             QPointF from, QPointF to) {
    const int stride = width + 2;
    if (from.y() == to.y()) {
        return;
    }
    float dir = 1;
    if (from.y() > to.y()) {
        std::swap(from, to);
        dir = -1;
    }
    const double dxdy = (to.x() - from.x()) / (to.y() - from.y());
    double x = from.x();
    const int first = int(std::floor(from.y())), last = int(std::ceil(to.y()));
    for (int y = first; y < last; ++y) {
        float* row = area.data() + qsizetype(y) * stride;
        const double dy = std::min<double>(y + 1, to.y()) - std::max<double>(y, from.y());
        // Rounding must not step outside the row.
        const double xnext = std::clamp(x + dxdy * dy, 0.0, double(width));
        const double d = dy * dir;
        const double x0 = std::min(x, xnext), x1 = std::max(x, xnext);
        const double x0floor = std::floor(x0);
        const int x0i = int(x0floor);
        const double x1ceil = std::ceil(x1);
        const int x1i = int(x1ceil);
        std::pair<int, int>& span = spans[size_t(y)];
        span = {std::min(span.first, x0i), std::max(span.second, std::max(x1i, x0i + 1) + 1)};
        if (x1i <= x0i + 1) {
            const double xmf = 0.5 * (x + xnext) - x0floor;
            row[x0i] += float(d - d * xmf);
            row[x0i + 1] += float(d * xmf);
        } else {
            const double s = 1 / (x1 - x0);
            const double x0f = x0 - x0floor;
            const double a0 = 0.5 * s * (1 - x0f) * (1 - x0f);
            const double x1f = x1 - x1ceil + 1;
            const double am = 0.5 * s * x1f * x1f;
            row[x0i] += float(d * a0);
            if (x1i == x0i + 2) {
                row[x0i + 1] += float(d * (1 - a0 - am));
            } else {
                const double a1 = s * (1.5 - x0f);
                row[x0i + 1] += float(d * (a1 - a0));
                for (int xi = x0i + 2; xi < x1i - 1; ++xi) {
                    row[xi] += float(d * s);
                }
                const double a2 = a1 + (x1i - x0i - 3) * s;
                row[x1i - 1] += float(d * (1 - a2 - am));
            }
            row[x1i] += float(d * am);
        }
        x = xnext;
    }
}

}  // namespace

bool TGlyphFace::Draws(QStringView text) const {
    for (const QChar c : text) {
        const auto glyph = Glyphs.find(c.unicode());
        if (glyph == Glyphs.end() || !glyph->second.Drawable) {
            return false;
        }
    }
    return true;
}

void TGlyphFace::Fill(QStringView text, qreal ascent, const QTransform& place, QImage& cover,
                      QSize size, TGlyphArea& area) const {
    const int stride = size.width() + 2;
    // The area stays cleared between fills: each fill clears what it touched.
    if (area.Cells.size() < size_t(stride) * size_t(size.height())) {
        area.Cells.assign(size_t(stride) * size_t(size.height()), 0.0f);
    }
    area.Spans.assign(size_t(size.height()), {stride, 0});
    // Points are kept inside the cover, whose cell leaves an em to spare around the text.
    const auto inside = [&](QPointF p) {
        return QPointF(std::clamp<qreal>(p.x(), 0, size.width()),
                       std::clamp<qreal>(p.y(), 0, size.height()));
    };
    qreal pen = 0;
    for (const QChar c : text) {
        const TGlyphOutline& glyph = Glyphs.at(c.unicode());
        const QTransform at = QTransform::fromTranslate(pen, ascent) * place;
        int start = 0;
        for (const int end : glyph.ContourEnds) {
            QPointF previous = inside(at.map(glyph.Points[size_t(end) - 1]));
            for (int i = start; i < end; ++i) {
                const QPointF point = inside(at.map(glyph.Points[size_t(i)]));
                AddEdge(area.Cells, area.Spans, size.width(), previous, point);
                previous = point;
            }
            start = end;
        }
        pen += glyph.Advance;
    }
    // Each row summed from the left over the columns its edges touched; past them the
    // outline's windings have come back to nothing.
    for (int y = 0; y < size.height(); ++y) {
        uchar* out = cover.scanLine(y);
        std::memset(out, 0, size_t(size.width()));
        const auto [from, to] = area.Spans[size_t(y)];
        float* row = area.Cells.data() + qsizetype(y) * stride;
        float sum = 0;
        for (int x = from; x < to; ++x) {
            sum += row[x];
            row[x] = 0;
            if (x < size.width()) {
                out[x] = uchar(std::min(std::abs(sum), 1.0f) * 255 + 0.5f);
            }
        }
    }
}

QRawFont& TKartGlyphs::Master(const QFont& font) {
    const QString key = font.key();
    const auto found = Masters.find(key);
    if (found != Masters.end()) {
        return found->second;
    }
    return Masters.emplace(key, QRawFont::fromFont(font)).first->second;
}

void TKartGlyphs::Add(TGlyphFace& face, const QFont& font, char16_t character) {
    TGlyphOutline glyph;
    const QChar c(character);
    glyph.Advance = QFontMetricsF(font).horizontalAdvance(c);
    QRawFont& master = Master(font);
    if (KeptBytes < MaxGlyphBytes && SimpleScript(c) && master.isValid() &&
        master.supportsCharacter(c)) {
        const QList<quint32> indexes = master.glyphIndexesForString(QString(c));
        if (indexes.size() == 1 && indexes.front() != 0) {
            // The font's face keeps the turn of the last glyph drawn from it, which an
            // outline read next would take: a glyph drawn unturned first sets it straight.
            master.alphaMapForGlyph(indexes.front());
            const QPainterPath outline = master.pathForGlyph(indexes.front());
            for (const QPolygonF& contour : outline.toSubpathPolygons()) {
                glyph.Points.insert(glyph.Points.end(), contour.begin(), contour.end());
                glyph.ContourEnds.push_back(int(glyph.Points.size()));
            }
            glyph.Drawable = true;
        }
    }
    KeptBytes += sizeof(glyph) + 32 + glyph.Points.size() * sizeof(QPointF) +
                 glyph.ContourEnds.size() * sizeof(int);
    face.Glyphs.emplace(character, std::move(glyph));
}

const TGlyphFace& TKartGlyphs::Prepare(const QFont& font, const QByteArray& faceKey,
                                       QStringView text) {
    std::unique_ptr<TGlyphFace>& face = Faces[faceKey];
    if (!face) {
        face = std::make_unique<TGlyphFace>();
    }
    for (const QChar c : text) {
        if (!face->Glyphs.contains(c.unicode())) {
            Add(*face, font, c.unicode());
        }
    }
    return *face;
}

const TGlyphFace* TKartGlyphs::Find(const QByteArray& faceKey) const {
    const auto found = Faces.find(faceKey);
    return found == Faces.end() ? nullptr : found->second.get();
}
