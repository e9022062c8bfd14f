// What the full redraw draws over the map: vehicles, route and go-to marker; and the
// vehicles under the mouse.

#include "map/KartOverlay.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

#include "fleet/uAvtoList.h"
#include "map/LruCache.h"
#include "platform/RegionalFormat.h"
#include "platform/Resources.h"
#include "platform/Round.h"
#include "platform/Screen.h"
#include "trace/uKlientBase.h"

namespace {

const QColor Navy(0, 0, 128), Green(0, 255, 0), Red(255, 0, 0), Yellow(255, 255, 0);
constexpr int TracePenWidth = 2;
constexpr int MarkerRadius = 6;
constexpr int ArrowSize = 5;
constexpr int LabelRise = 5;              // pixels between a route point and its label
constexpr qreal LabelOrientation = 30.0;  // degrees counter-clockwise
constexpr double DegreesPerRadian = 57.29577951308232;

QPen TracePen(QColor colour) {
    return QPen(colour, TracePenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The car picture with its white pixels left out, and where in the picture the
// pixels that are left lie: only that part needs drawing. Decoded once.
struct TVehiclePicture {
    QSize Size;
    std::shared_ptr<const TKartSprite> Shown;
    QPoint ShownAt;
};

const TVehiclePicture& VehiclePicture() {
    static const TVehiclePicture car = [] {
        QImage picture = LoadResourcePicture(QStringLiteral("bip"))
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QRect shown;
        for (int y = 0; y < picture.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                if (row[x] == QRgb(0xFFFFFFFF)) {
                    row[x] = 0;
                } else {
                    shown |= QRect(x, y, 1, 1);
                }
            }
        }
        return TVehiclePicture{picture.size(),
                               std::make_shared<const TKartSprite>(picture.copy(shown)),
                               shown.topLeft()};
    }();
    return car;
}

// Names and markers, made once and kept across redraws.
constexpr size_t MaxSpriteBytes = 48 << 20;  // 10 000 names take about 25 MB
TLruCache<std::shared_ptr<const TKartSprite>>& Sprites() {
    static TLruCache<std::shared_ptr<const TKartSprite>> sprites(MaxSpriteBytes);
    return sprites;
}

template <class Make>
std::shared_ptr<const TKartSprite> KeptSprite(const QByteArray& key, Make make) {
    if (std::optional<std::shared_ptr<const TKartSprite>> kept = Sprites().Find(key)) {
        return *kept;
    }
    auto sprite = std::make_shared<const TKartSprite>(make());
    Sprites().Insert(key, sprite, sprite->Bytes());
    return sprite;
}

// A name's face: small, without smoothing, so that its pixels are covered or not and
// it is copied as the car is; black on a white halo a pixel wide.
constexpr int NamePixels = 11;
QFont NameFont() {
    QFont font = QApplication::font();
    font.setPixelSize(NamePixels);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QImage NamePicture(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    constexpr int Halo = 1, Spare = 2;  // the spare for glyphs beyond their advance
    QImage picture(metrics.horizontalAdvance(text) + 2 * (Halo + Spare),
                   metrics.height() + 2 * Halo, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter canvas(&picture);
    canvas.setFont(font);
    const QPoint origin(Halo + Spare, Halo + metrics.ascent());
    canvas.setPen(Qt::white);
    for (int dy = -Halo; dy <= Halo; ++dy) {
        for (int dx = -Halo; dx <= Halo; ++dx) {
            canvas.drawText(origin + QPoint(dx, dy), text);
        }
    }
    canvas.setPen(Qt::black);
    canvas.drawText(origin, text);
    return picture;
}

// A marker: an arrowhead pointing along the course (degrees clockwise from north, the
// picture's up), filled red with a navy edge, in a square of MarkerBox pixels.
constexpr int MarkerBox = 15;
QImage MarkerPicture(int course) {
    QImage picture(MarkerBox, MarkerBox, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter canvas(&picture);
    canvas.setRenderHint(QPainter::Antialiasing, false);
    const double centre = MarkerBox / 2, turn = course / DegreesPerRadian;
    const auto at = [&](double angle, double radius) {
        return QPoint(Round(centre + radius * std::sin(turn + angle)),
                      Round(centre - radius * std::cos(turn + angle)));
    };
    const std::array<QPoint, 4> arrow{at(0, 7), at(2.4, 6), at(M_PI, 2), at(-2.4, 6)};
    canvas.setPen(Navy);
    canvas.setBrush(Red);
    canvas.drawPolygon(arrow.data(), int(arrow.size()));
    return picture;
}

}  // namespace

TKartOverlay::TKartOverlay(QPainter& canvas, const TKartProjection& view)
    : Canvas(canvas), View(view) {
    Canvas.setRenderHint(QPainter::Antialiasing, false);
}

std::vector<TPlacedAvto> PlaceAvtos(TAvtoList& avtos, const TKartProjection& view, TAvtoLook look) {
    const TVehiclePicture& car = VehiclePicture();
    const bool markers = look.SmallMarkers && view.Scale < SmallMarkerScale;
    const QFont font = NameFont();
    const QByteArray face = font.key().toUtf8() + '\n';
    std::vector<TPlacedAvto> placed;
    placed.reserve(size_t(std::max(avtos.Count, 0)));
    for (int i = 0; i < avtos.Count; ++i) {
        TAvtoRec rec = avtos.GetAvto(i);
        const QPoint p = view.ToPixel(rec.MapX, rec.MapY);
        TPlacedAvto& avto = placed.emplace_back();
        int bottom;
        if (markers) {
            const int course = ((rec.Course % 360) + 360) % 360;
            avto.Body = KeptSprite("course " + QByteArray::number(course),
                                   [course] { return MarkerPicture(course); });
            avto.BodyAt = p - QPoint(MarkerBox / 2, MarkerBox / 2);
            rec.PictureRect = {avto.BodyAt.x(), avto.BodyAt.y(), avto.BodyAt.x() + MarkerBox,
                               avto.BodyAt.y() + MarkerBox};
            bottom = rec.PictureRect.Bottom;
        } else {
            const int halfWidth = car.Size.width() / 2, halfHeight = car.Size.height() / 2;
            avto.Body = car.Shown;
            avto.BodyAt = QPoint(p.x() - halfWidth, p.y() - halfHeight) + car.ShownAt;
            // 80 × 60 around the vehicle, although the picture is 61 high.
            rec.PictureRect = {p.x() - halfWidth, p.y() - halfHeight, p.x() + halfWidth,
                               p.y() + halfHeight};
            bottom = p.y() + car.Size.height() - halfHeight;
        }
        if (look.Names && !rec.AvtoID.IsEmpty()) {
            avto.Name = KeptSprite(face + rec.AvtoID.Bytes(),
                                   [&] { return NamePicture(rec.AvtoID.Text(), font); });
            avto.NameAt = QPoint(p.x() - avto.Name->Size().width() / 2, bottom);
        }
        rec.PixelX = p.x();
        rec.PixelY = p.y();
        avtos.SetAvto(i, rec);
    }
    return placed;
}

void DrawPlacedAvtos(QPainter& canvas, const std::vector<TPlacedAvto>& avtos) {
    TSpriteCanvas sprites(canvas);
    const bool copied = std::all_of(avtos.begin(), avtos.end(), [](const TPlacedAvto& avto) {
        return avto.Body->Copied() && (!avto.Name || avto.Name->Copied());
    });
    if (sprites.Direct() && copied) {
        // Topmost first, each pixel once: a large fleet covers the picture many times.
        for (auto avto = avtos.rbegin(); avto != avtos.rend(); ++avto) {
            if (avto->Name) {
                sprites.DrawUnder(*avto->Name, avto->NameAt);
            }
            sprites.DrawUnder(*avto->Body, avto->BodyAt);
        }
        return;
    }
    for (const TPlacedAvto& avto : avtos) {
        sprites.Draw(*avto.Body, avto.BodyAt);
        if (avto.Name) {
            sprites.Draw(*avto.Name, avto.NameAt);
        }
    }
}

void TKartOverlay::DrawAvtos(TAvtoList& avtos, TAvtoLook look) {
    DrawPlacedAvtos(Canvas, PlaceAvtos(avtos, View, look));
}

void TKartOverlay::DrawTrace(TByteBuffer& points, int32_t count, const TAvtoList& reference,
                             int hoursOffset) {
    const qsizetype start = points.Position();
    const qsizetype stored = (points.Size() - start) / qsizetype(sizeof(TTracePoint));
    const auto n = static_cast<size_t>(std::clamp<qsizetype>(count, 0, stored));
    if (n <= 1) {
        return;
    }
    Pixels.resize(n);
    const auto next = [&] {
        TTracePoint point;
        points.Read(&point, sizeof(point));
        double x = point.Lat, y = point.Lon;
        reference.GeoToMap(x, y);
        return View.ToPixel(x, y);
    };
    Pixels[0] = next();
    DrawTraceMarker(Pixels[0], Navy, Green);
    Canvas.setPen(TracePen(Red));
    Canvas.setBrush(Yellow);
    for (size_t i = 1; i < n; ++i) {
        Pixels[i] = next();
        DrawArrow(Canvas, Pixels[i - 1].x(), Pixels[i - 1].y(), Pixels[i].x(), Pixels[i].y(),
                  ArrowSize);
    }
    DrawTraceMarker(Pixels[n - 1], Red, Red);
    DrawTraceLabels(points, start, hoursOffset);
}

void TKartOverlay::DrawTraceMarker(QPoint at, QColor pen, QColor brush) {
    Canvas.setPen(TracePen(pen));
    Canvas.setBrush(brush);
    Canvas.drawEllipse(
        QRectF(at.x() - MarkerRadius, at.y() - MarkerRadius, 2 * MarkerRadius, 2 * MarkerRadius));
}

void TKartOverlay::DrawTraceLabels(TByteBuffer& points, qsizetype start, int hoursOffset) {
    const int size = TraceLabelPoints(View.Scale);
    if (size <= 0) {
        return;
    }
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(size));
    font.setBold(true);
    const qreal ascent = QFontMetricsF(font).ascent();
    Canvas.setFont(font);
    Canvas.setPen(Navy);
    points.SetPosition(start);
    TRegionalDateTimeWriter times;
    for (const QPoint& at : Pixels) {
        TTracePoint point;
        points.Read(&point, sizeof(point));
        // The text's cell starts at its top left, turned about that corner.
        Canvas.save();
        Canvas.translate(at.x(), at.y() - LabelRise);
        Canvas.rotate(-LabelOrientation);
        Canvas.drawText(QPointF(0, ascent), TraceLabelText(point, hoursOffset, times));
        Canvas.restore();
    }
}

void TKartOverlay::DrawArrow(QPainter& canvas, int x1, int y1, int x2, int y2, int size) {
    const double length = std::hypot(double(x2) - x1, double(y2) - y1);
    if (size > length || length == 0) {  // a segment of no length has no direction either
        return;
    }
    const std::array<QPoint, 6> polygon = ArrowPolygon(x1, y1, x2, y2, size);
    canvas.drawPolygon(polygon.data(), int(polygon.size()), Qt::OddEvenFill);
}

std::array<QPoint, 6> ArrowPolygon(int x1, int y1, int x2, int y2, int size) {
    const double dx = double(x2) - x1, dy = double(y2) - y1;
    const double k = size / (2 * std::hypot(dx, dy));
    const int u = Round(dy * k), v = Round(dx * k);
    const QPoint base(x2 - 4 * v, y2 - 4 * u);
    return {base,           QPoint(base.x() - 2 * u, base.y() + 2 * v),
            QPoint(x2, y2), QPoint(base.x() + 2 * u, base.y() - 2 * v),
            base,           QPoint(x1, y1)};
}

void TKartOverlay::DrawMarker(TMarkPoint mark) {
    if (mark.X == 0 || mark.Y == 0) {
        return;
    }
    const QPoint p = View.ToPixel(mark.X, mark.Y);
    Canvas.setBrush(Yellow);
    Canvas.setPen(TracePen(Red));
    Canvas.drawEllipse(
        QRectF(p.x() - MarkerRadius, p.y() - MarkerRadius, 2 * MarkerRadius, 2 * MarkerRadius));
}

int TraceLabelPoints(float scale) { return 6 * Round(static_cast<long double>(scale) / 1.3L); }

QString TraceLabelText(const TTracePoint& point, int hoursOffset, TRegionalDateTimeWriter& times) {
    return times.Text(DateTime::IncHours(point.FixTime, hoursOffset)) + QStringLiteral(" (") +
           QString::number(point.Speed) + QStringLiteral(" км/ч)");
}

std::vector<int> AvtosAt(const TAvtoList& avtos, int X, int Y) {
    std::vector<int> hits;
    for (int i = 0; i < avtos.Count; ++i) {
        const auto r = avtos.GetAvto(i).PictureRect;
        if (r.Left <= X && X < r.Right && r.Top <= Y && Y < r.Bottom) {
            hits.push_back(i);
        }
    }
    return hits;
}
