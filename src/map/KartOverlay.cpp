// What the full redraw draws over the map: vehicles, route and go-to marker; and the
// vehicles under the mouse.

#include "map/KartOverlay.h"

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <optional>

#include "fleet/uAvtoList.h"
#include "gui/Resources.h"
#include "gui/Screen.h"
#include "map/ArrowStamps.h"
#include "map/LruCache.h"
#include "platform/RegionalFormat.h"
#include "platform/Round.h"
#include "trace/uKlientBase.h"

namespace {

const QColor Navy(0, 0, 128), Green(0, 255, 0), Red(255, 0, 0), Yellow(255, 255, 0);
constexpr int TracePenWidth = 2;
constexpr int MarkerRadius = 6;
constexpr int ArrowSize = 5;
constexpr int LabelRise = 5;              // pixels between a route point and its label
constexpr qreal LabelOrientation = 30.0;  // degrees counter-clockwise
constexpr double DegreesPerRadian = 57.29577951308232;
// How far an arrow's head (12 pixels back from its tip) and pen reach beyond the box
// of its two points.
constexpr int ArrowReach = 2 * ArrowSize + 2 * TracePenWidth;
constexpr int GapPenWidth = 1;
constexpr int StopSignSize = 16;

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

// A picture of the resources with its white pixels left out.
QImage PictureWithoutWhite(const QString& name) {
    QImage picture = LoadResourcePicture(name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        std::replace(row, row + picture.width(), QRgb(0xFFFFFFFF), QRgb(0));
    }
    return picture;
}

const TVehiclePicture& VehiclePicture() {
    static const TVehiclePicture car = [] {
        const QImage picture = PictureWithoutWhite(QStringLiteral("bip"));
        QRect shown;
        for (int y = 0; y < picture.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                if (row[x] != 0) {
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

// The stop picture with white left out, at the size of a mark on the map. Made once.
const QImage& StopSign() {
    static const QImage sign =
        PictureWithoutWhite(QStringLiteral("stop"))
            .scaled(StopSignSize, StopSignSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return sign;
}

}  // namespace

TKartOverlay::TKartOverlay(QPainter& canvas, const TKartProjection& view)
    : Canvas(canvas),
      View(view),
      Area(QPoint(0, 0), QSize(canvas.device()->width(), canvas.device()->height())) {
    Canvas.setRenderHint(QPainter::Antialiasing, false);
}

TKartOverlay::~TKartOverlay() = default;

std::vector<TPlacedAvto> PlaceAvtos(const TAvtoList& avtos, const TKartProjection& view,
                                    TAvtoLook look) {
    const TVehiclePicture& car = VehiclePicture();
    const bool markers = look.SmallMarkers && view.Scale < SmallMarkerScale;
    const QFont font = NameFont();
    const QByteArray face = font.key().toUtf8() + '\n';
    std::vector<TPlacedAvto> placed;
    placed.reserve(size_t(std::max(avtos.Count, 0)));
    for (int i = 0; i < avtos.Count; ++i) {
        const TAvtoRec rec = avtos.GetAvto(i);
        if (!rec.HasPosition) {
            continue;
        }
        const QPoint p = view.ToPixel(rec.MapX, rec.MapY);
        TPlacedAvto& avto = placed.emplace_back();
        avto.Entry = i;
        avto.At = p;
        int bottom;
        if (markers) {
            const int course = ((rec.Course % 360) + 360) % 360;
            avto.Body = KeptSprite("course " + QByteArray::number(course),
                                   [course] { return MarkerPicture(course); });
            avto.BodyAt = p - QPoint(MarkerBox / 2, MarkerBox / 2);
            avto.Hit = {avto.BodyAt.x(), avto.BodyAt.y(), avto.BodyAt.x() + MarkerBox,
                        avto.BodyAt.y() + MarkerBox};
            bottom = avto.Hit.Bottom;
        } else {
            const int halfWidth = car.Size.width() / 2, halfHeight = car.Size.height() / 2;
            avto.Body = car.Shown;
            avto.BodyAt = QPoint(p.x() - halfWidth, p.y() - halfHeight) + car.ShownAt;
            // 80 × 60 around the vehicle, although the picture is 61 high.
            avto.Hit = {p.x() - halfWidth, p.y() - halfHeight, p.x() + halfWidth,
                        p.y() + halfHeight};
            bottom = p.y() + car.Size.height() - halfHeight;
        }
        if (look.Names && !rec.AvtoID.IsEmpty()) {
            avto.Name = KeptSprite(face + rec.AvtoID.Bytes(),
                                   [&] { return NamePicture(rec.AvtoID.Text(), font); });
            avto.NameAt = QPoint(p.x() - avto.Name->Size().width() / 2, bottom);
        }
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

void TKartOverlay::DrawTrace(TByteBuffer& points, int32_t count, const TAvtoList& reference,
                             int hoursOffset) {
    const qsizetype stored = (points.Size() - points.Position()) / qsizetype(sizeof(TTracePoint));
    const auto n = static_cast<size_t>(std::clamp<qsizetype>(count, 0, stored));
    if (n <= 1) {
        return;
    }
    ReadTrace(points, n, reference);
    DrawTraceMarker(Pixels[0], Navy, Green);
    DrawTraceSegments();
    const std::vector<TTraceStop> stops = TraceStops(Points);
    DrawStopSigns(stops);
    DrawTraceMarker(Pixels[n - 1], Red, Red);
    DrawTraceLabels(stops, hoursOffset);
}

void TKartOverlay::ReadTrace(TByteBuffer& points, size_t count, const TAvtoList& reference) {
    Points.resize(count);
    points.Read(Points.data(), qsizetype(count * sizeof(TTracePoint)));
    Pixels.resize(count);
    for (size_t i = 0; i < count; ++i) {
        double x = Points[i].Lat, y = Points[i].Lon;
        reference.GeoToMap(x, y);
        Pixels[i] = View.ToPixel(x, y);
    }
}

void TKartOverlay::DrawTraceMarker(QPoint at, QColor pen, QColor brush) {
    Canvas.setPen(TracePen(pen));
    Canvas.setBrush(brush);
    Canvas.drawEllipse(
        QRectF(at.x() - MarkerRadius, at.y() - MarkerRadius, 2 * MarkerRadius, 2 * MarkerRadius));
}

bool TKartOverlay::Shown(QPoint a, QPoint b, int margin) const {
    return QRect(a, b).normalized().adjusted(-margin, -margin, margin, margin).intersects(Area);
}

namespace {

// The route's arrows as stamps, kept from one redraw to the next on the GUI thread.
TArrowStamps& ArrowStamps() {
    thread_local TArrowStamps stamps([](QPainter& canvas, QPoint tail, QPoint tip) {
        canvas.setPen(TracePen(Red));
        canvas.setBrush(Yellow);
        TKartOverlay::DrawArrow(canvas, tail.x(), tail.y(), tip.x(), tip.y(), ArrowSize);
    });
    return stamps;
}

}  // namespace

void TKartOverlay::ForgetArrowStamps() { ArrowStamps().Forget(); }

// Each segment starts at the last point drawn, so that points closer together than
// an arrow still add up to the course.
void TKartOverlay::DrawTraceSegments() {
    Canvas.setPen(TracePen(Red));
    Canvas.setBrush(Yellow);
    QImage* stamped =
        TArrowStamps::Usable(Canvas) ? static_cast<QImage*>(Canvas.device()) : nullptr;
    QPoint last = Pixels[0];
    for (size_t i = 1; i < Pixels.size(); ++i) {
        const QPoint at = Pixels[i];
        if (TraceGap(Points[i - 1], Points[i])) {
            DrawGap(last, at);
            last = at;
        } else if (std::hypot(double(at.x()) - last.x(), double(at.y()) - last.y()) >= ArrowSize) {
            if (Shown(last, at, ArrowReach) &&
                !(stamped && ArrowStamps().Lay(*stamped, last, at))) {
                DrawArrow(Canvas, last.x(), last.y(), at.x(), at.y(), ArrowSize);
            }
            last = at;
        }
    }
}

void TKartOverlay::DrawGap(QPoint from, QPoint to) {
    if (from == to || !Shown(from, to, GapPenWidth)) {
        return;
    }
    Canvas.setPen(QPen(Red, GapPenWidth, Qt::DashLine));
    Canvas.drawLine(from, to);
    Canvas.setPen(TracePen(Red));
}

void TKartOverlay::DrawStopSigns(const std::vector<TTraceStop>& stops) {
    for (const TTraceStop& stop : stops) {
        const QPoint at = Pixels[stop.First];
        if (Shown(at, at, StopSignSize / 2)) {
            Canvas.drawImage(at - QPoint(StopSignSize / 2, StopSignSize / 2), StopSign());
        }
    }
}

void TKartOverlay::DrawTraceLabels(const std::vector<TTraceStop>& stops, int hoursOffset) {
    const int size = TraceLabelPoints(View.Scale);
    if (size <= 0) {
        return;
    }
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(size));
    font.setBold(true);
    const QFontMetricsF metrics(font);
    Canvas.setFont(font);
    Canvas.setPen(Navy);
    TRegionalDateTimeWriter times;
    const auto text = [&](const TTracePoint& point) {
        return TraceLabelText(point, hoursOffset, times);
    };
    // A label of the route's day with a time and a speed of many digits, for the reach.
    TTracePoint widest = Points[0];
    widest.FixTime = std::floor(widest.FixTime) + (22 * 3600 + 58 * 60 + 58) / 86400.0;
    widest.Speed = -888;
    TTraceLabelBoxes boxes(Area, metrics, LabelOrientation,
                           metrics.horizontalAdvance(text(widest)));
    using Box = TTraceLabelBoxes::Box;
    // The text's cell starts at its top left, turned about that corner.
    const auto anchor = [&](size_t j) { return QPointF(Pixels[j].x(), Pixels[j].y() - LabelRise); };
    const auto boxOf = [&](size_t j, const QString& label) {
        return boxes.Make(anchor(j), metrics.horizontalAdvance(label));
    };
    const auto draw = [&](const Box& box, const QString& label) {
        Canvas.setTransform(boxes.Placement(box));
        Canvas.drawText(QPointF(0, metrics.ascent()), label);
    };

    // The first and the last point are labelled whenever their labels reach the
    // picture; the others when their labels overlap none of those drawn, the last
    // point's included.
    // Every label ends in " (speed км/ч)" and is no narrower: one that overlaps at
    // that width is left out before its text is made (a tenth off for kerning).
    const qreal narrowest = 0.9 * metrics.horizontalAdvance(QStringLiteral(" (0 км/ч)"));
    const size_t last = Points.size() - 1;
    std::optional<Box> lastBox;
    QString lastLabel;
    if (boxes.Near(anchor(last))) {
        lastLabel = text(Points[last]);
        if (const Box box = boxOf(last, lastLabel); boxes.OnPicture(box)) {
            lastBox = box;
            boxes.Add(box);
        }
    }
    for (size_t j = 0; j < last; ++j) {
        const QPointF at = anchor(j);
        if (!boxes.Near(at) || (j > 0 && boxes.OverlapsAdded(boxes.Make(at, narrowest)))) {
            continue;
        }
        const QString label = text(Points[j]);
        const Box box = boxOf(j, label);
        if (!boxes.OnPicture(box) || (j > 0 && boxes.OverlapsAdded(box))) {
            continue;
        }
        draw(box, label);
        boxes.Add(box);
    }
    if (lastBox) {
        draw(*lastBox, lastLabel);
    }
    Canvas.resetTransform();
    DrawStopLabels(stops, hoursOffset, metrics, times);
}

// Level, under the stop sign; one that would overlap the one before is left out. A
// day has few stops: their texts are made whether shown or not.
void TKartOverlay::DrawStopLabels(const std::vector<TTraceStop>& stops, int hoursOffset,
                                  const QFontMetricsF& metrics, TRegionalDateTimeWriter& times) {
    std::optional<QRectF> previous;
    for (const TTraceStop& stop : stops) {
        const QPoint at = Pixels[stop.First];
        const QPointF topLeft(at.x() - StopSignSize / 2, at.y() + StopSignSize / 2 + 1);
        const QString label =
            TraceStopText(Points[stop.First].FixTime, stop.Seconds, hoursOffset, times);
        const QRectF box(topLeft, QSizeF(metrics.horizontalAdvance(label), metrics.height()));
        if (!box.intersects(Area) || (previous && box.intersects(*previous))) {
            continue;
        }
        Canvas.drawText(topLeft + QPointF(0, metrics.ascent()), label);
        previous = box;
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

std::vector<int> AvtosAt(const std::vector<TPlacedAvto>& placed, int X, int Y) {
    std::vector<int> hits;
    for (const TPlacedAvto& avto : placed) {
        if (avto.Hit.Holds(X, Y)) {
            hits.push_back(avto.Entry);
        }
    }
    return hits;
}
