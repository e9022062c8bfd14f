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

namespace {

// The font file's tables that outlines, character maps and metrics come from; a table
// the font lacks is left out.
constexpr const char* KeptTables[] = {"CFF ", "OS/2", "cmap", "cvt ", "fpgm",
                                      "gasp", "glyf", "head", "hhea", "hmtx",
                                      "loca", "maxp", "name", "post", "prep"};

void PutBigEndian(QByteArray& bytes, quint32 value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        bytes += char((value >> shift) & 0xFF);
    }
}

// A font file of the font's tables, for a font of its own: the painter's font shares
// its face with every other size of the same file, and text drawn from that face can
// leave it turned for the outlines read after it.
QByteArray FontFileOf(const QRawFont& font) {
    std::vector<std::pair<const char*, QByteArray>> tables;
    for (const char* tag : KeptTables) {
        QByteArray table = font.fontTable(tag);
        if (!table.isEmpty()) {
            tables.emplace_back(tag, std::move(table));
        }
    }
    const bool cff = !tables.empty() && std::strcmp(tables.front().first, "CFF ") == 0;
    int power = 1, log = 0;
    while (power * 2 <= int(tables.size())) {
        power *= 2;
        ++log;
    }
    QByteArray file;
    PutBigEndian(file, cff ? 0x4F54544F : 0x00010000, 4);
    PutBigEndian(file, quint32(tables.size()), 2);
    PutBigEndian(file, quint32(power * 16), 2);
    PutBigEndian(file, quint32(log), 2);
    PutBigEndian(file, quint32((int(tables.size()) - power) * 16), 2);
    quint32 offset = quint32(12 + 16 * tables.size());
    for (const auto& [tag, table] : tables) {
        file.append(tag, 4);
        PutBigEndian(file, 0, 4);  // the checksum, which readers do not need
        PutBigEndian(file, offset, 4);
        PutBigEndian(file, quint32(table.size()), 4);
        offset += quint32((table.size() + 3) & ~3);
    }
    for (const auto& [tag, table] : tables) {
        file += table;
        file.append((4 - table.size() % 4) % 4, '\0');
    }
    return file;
}

// Whether the painter thickens the font's glyphs itself, a bold face asked of a font
// file that has none: its outlines would be those of the plain face.
bool Emboldened(const QRawFont& painted, const QFont& font) {
    const QByteArray os2 = painted.fontTable("OS/2");
    const int weight = os2.size() >= 6 ? (uchar(os2[4]) << 8 | uchar(os2[5])) : 400;
    return font.weight() >= QFont::DemiBold && weight < QFont::DemiBold;
}

}  // namespace

QRawFont& TKartGlyphs::Master(const QFont& font) {
    const QString key = font.key();
    const auto found = Masters.find(key);
    if (found != Masters.end()) {
        return found->second;
    }
    const QRawFont painted = QRawFont::fromFont(font);
    QRawFont own;
    if (painted.isValid() && !Emboldened(painted, font)) {
        QByteArray& file = Files[painted.familyName() + u'\n' + painted.styleName()];
        if (file.isEmpty()) {
            file = FontFileOf(painted);
        }
        own.loadFromData(file, font.pixelSize(), font.hintingPreference());
    }
    return Masters.emplace(key, own).first->second;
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
