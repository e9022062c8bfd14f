#include "map/KartRender.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

#include "map/KartFormat.h"
#include "platform/Cp1251.h"
#include "platform/Round.h"

namespace {

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr int MaxLabelPoints = 18;

// Points to pixels at 96 dots per inch, rounded as the platform's MulDiv.
int PointsToPixels(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

QPen KartPen(QColor colour, int width) {
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(width == 0);
    return pen;
}

}  // namespace

TKartStyle KartStyle(int code, float scale) {
    using Fill = TKartStyle::Fill;
    const auto scaled = [scale](int units) {
        return Round(static_cast<long double>(units) * scale);
    };
    if (code >= 1 && code <= 6)
        return {Fill::Colour, QColor(166, 202, 240), QColor(0, 0, 128), 1};
    if (code >= 7 && code <= 25)
        return {Fill::Colour, QColor(192, 220, 192), QColor(0, 0, 0), 1};
    if (code == 26 || code == 27)
        return {Fill::Kept, {}, QColor(192, 192, 192), scaled(8)};
    if (code == 28 || code == 29)
        return {Fill::None, {}, QColor(0, 0, 0), 1};
    if (code >= 30 && code <= 34)
        return {Fill::Kept, {}, QColor(0, 0, 0), scaled(2)};
    if (code == 35)
        return {Fill::Colour, QColor(0, 0, 255), QColor(0, 0, 128), 2};
    if (code >= 36 && code <= 40)
        return {Fill::Colour, QColor(34, 162, 34), QColor(0, 0, 0), 1};
    if (code >= 41 && code <= 56)
        return {Fill::Colour, QColor(0, 0, 255), QColor(0, 0, 255), 6};
    if (code >= 57 && code <= 60)
        return {Fill::Colour, QColor(255, 0, 0), QColor(255, 0, 0), 4};
    return {Fill::Colour, QColor(255, 255, 255), QColor(0, 0, 0), 1};
}

TKartRenderer::TKartRenderer(QPainter& canvas, const TKartProjection& view, QSize picSize)
    : Canvas(canvas), View(view), PicSize(picSize) {
    Canvas.setRenderHint(QPainter::Antialiasing, false);
}

void TKartRenderer::ClearKart() {
    BrushColour = Qt::white;
    Canvas.setBrush(BrushColour);
    Canvas.fillRect(QRect(QPoint(0, 0), PicSize), BrushColour);
}

void TKartRenderer::DrawLargeLayer(const TByteBuffer& layer) {
    DrawFigures(layer.Bytes(), Pass::LargeAreas);
}

void TKartRenderer::DrawSmallLayer(const TByteBuffer& layer) {
    DrawFigures(layer.Bytes(), Pass::SmallObjects);
}

bool TKartRenderer::Visible(Pass pass, QPoint p1, QPoint p2) const {
    if (p2.x() - p1.x() <= 4) {
        return false;
    }
    const bool left = p1.x() > 0, top = p1.y() > 0, right = p2.x() < PicSize.width(),
               bottom = p2.y() < PicSize.height();
    return pass == Pass::LargeAreas ? (left || top || right || bottom)
                                    : (left && top && right && bottom);
}

void TKartRenderer::DrawFigures(const QByteArray& layer, Pass pass) {
    CurrentStyle = -1;
    const char* data = layer.constData();
    const qsizetype size = layer.size();
    for (qsizetype start = 0; start < size;) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        const qsizetype end = std::min<qsizetype>(start + header.Length, size);
        if (Visible(pass, View.ToPixel(header.X1, header.Y1), View.ToPixel(header.X2, header.Y2))) {
            const qsizetype offset = header.Kind == kkArea   ? KindOnePointsOffset
                                     : header.Kind == kkLine ? KindTwoPointsOffset
                                                             : 0;
            if (offset != 0) {
                if (header.Style != CurrentStyle) {
                    SetKartStyle(header.Style);
                }
                DrawFigure(data + start + offset, std::max<qsizetype>(end - start - offset, 0));
            }
        }
        if (header.Length <= 0) {
            break;  // the loader refuses such records; never loop on one
        }
        start += header.Length;
    }
}

void TKartRenderer::SetKartStyle(int code) {
    const TKartStyle style = KartStyle(code, View.Scale);
    Canvas.setPen(KartPen(style.PenColour, style.PenWidth));
    if (style.Brush == TKartStyle::Fill::None) {
        Canvas.setBrush(Qt::NoBrush);
    } else {
        if (style.Brush == TKartStyle::Fill::Colour) {
            BrushColour = style.BrushColour;
        }
        Canvas.setBrush(BrushColour);
    }
    CurrentStyle = code;
}

void TKartRenderer::DrawFigure(const char* points, qsizetype bytes) {
    const qsizetype n = bytes / 8;
    if (n == 0) {
        return;
    }
    Pixels.resize(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        float xy[2];
        std::memcpy(xy, points + i * 8, sizeof(xy));
        Pixels[static_cast<size_t>(i)] = View.ToPixel(xy[0], xy[1]);
    }
    // Compared on pixels: a line whose ends meet at this scale is filled like an area.
    if (Pixels.front() == Pixels.back()) {
        Canvas.drawPolygon(Pixels.data(), static_cast<int>(n), Qt::OddEvenFill);
    } else {
        Canvas.drawPolyline(Pixels.data(), static_cast<int>(n));
    }
}

void TKartRenderer::DrawLabelLayer(const TByteBuffer& layer) {
    const char* data = layer.Bytes().constData();
    const qsizetype size = layer.Size();
    for (qsizetype start = 0; start < size;) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        const QPoint p1 = View.ToPixel(header.X1, header.Y1);
        const QPoint p2 = View.ToPixel(header.X2, header.Y2);
        if (p2.x() - p1.x() > 8 && p1.x() > 0 && p1.y() > 0 && p2.y() < PicSize.height() &&
            p2.x() < PicSize.width()) {
            DrawLabel(data + start, std::min<qsizetype>(header.Length, size - start));
        }
        if (header.Length <= 0) {
            break;
        }
        start += header.Length;
    }
}

void TKartRenderer::DrawLabel(const char* record, qsizetype length) {
    if (length <= static_cast<qsizetype>(sizeof(TKartLabel))) {
        return;
    }
    const auto label = ReadRecord<TKartLabel>(record, length);
    const QByteArray stored(record + sizeof(TKartLabel),
                            length - static_cast<qsizetype>(sizeof(TKartLabel)));

    // A cosine outside -1…1 (a damaged record) is taken at the nearest end.
    const double alpha =
        std::acos(std::clamp(static_cast<double>(label.Cos), -1.0, 1.0)) * DegreesPerRadian;
    int orientation = Round(alpha * 10);
    if (label.Sin < 0) {
        orientation = -orientation;
    }
    const float refX = label.AnchorX + label.Height * label.UpX;
    const float refY = label.AnchorY + label.Height * label.UpY;
    const QPoint reference = View.ToPixel(refX, refY);

    int points = Round(1.1L * label.Size * View.Scale);
    if (points <= 0) {
        return;  // too small to be read: no text at all
    }
    const bool bold = points > MaxLabelPoints;
    points = std::min(points, MaxLabelPoints);

    const LabelFace& face = Face(points, bold);
    Canvas.save();
    Canvas.translate(reference);
    Canvas.rotate(-orientation / 10.0);
    Canvas.setFont(face.Font);
    Canvas.setPen(FontColour);
    // The reference point is the top left of the first character cell.
    Canvas.drawText(QPointF(0, face.Ascent), Cp1251::Decode(UnscrambleLabel(stored)));
    Canvas.restore();
}

const TKartRenderer::LabelFace& TKartRenderer::Face(int points, bool bold) {
    for (const LabelFace& face : Faces) {
        if (face.Points == points && face.Bold == bold) {
            return face;
        }
    }
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(points));
    font.setBold(bold);
    return Faces.emplace_back(LabelFace{points, bold, font, QFontMetricsF(font).ascent()});
}
