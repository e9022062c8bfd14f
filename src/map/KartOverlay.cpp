// What the full redraw draws over the map: vehicles, route and go-to marker; and the
// vehicles under the mouse.

#include "map/KartOverlay.h"

#include <QApplication>
#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "fleet/uAvtoList.h"
#include "gui/Resources.h"
#include "gui/Screen.h"
#include "map/ArrowStamps.h"
#include "map/KartRouteLabels.h"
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

// Names and markers, made once and kept across redraws; the names shown by a picture
// and its neighbours' fit, up to a bound.
constexpr size_t MaxSpriteBytes = 48 << 20;  // 10 000 names take about 25 MB
constexpr size_t SpriteCapBytes = size_t(512) << 20;
TLruCache<std::shared_ptr<const TKartSprite>>& Sprites() {
    static TLruCache<std::shared_ptr<const TKartSprite>> sprites(MaxSpriteBytes);
    return sprites;
}

// The key may lie in memory of the caller's (QByteArray::fromRawData): the cache keeps
// a copy of its own.
template <class Make>
std::shared_ptr<const TKartSprite> KeptSprite(const QByteArray& key, Make make) {
    if (std::optional<std::shared_ptr<const TKartSprite>> kept = Sprites().Find(key)) {
        return *kept;
    }
    auto sprite = std::make_shared<const TKartSprite>(make());
    Sprites().Insert(QByteArray(key.constData(), key.size()), sprite, sprite->Bytes());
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
constexpr int Halo = 1, Spare = 2;  // the spare for glyphs beyond their advance

// Vehicles' names in one face: each name's picture made once and kept, and the most
// its picture can take on the picture, known without its text being laid out. The
// pictures are made on one scratch picture by one painter: a painter set up for each
// name would cost more than the name.
class TNameFace {
public:
    TNameFace()
        : Font(NameFont()),
          Key(Font.key().toUtf8() + '\n'),
          Metrics(Font),
          Widest(Metrics.maxWidth() + 1),
          Height(Metrics.height()) {}

    // The box that holds the picture of a name of `length` bytes centred on x, its top at y.
    QRect Reach(int x, int y, qsizetype length) const {
        const int width = int(length) * Widest + 2 * (Halo + Spare) + 2;
        return {x - width / 2 - 1, y, width + 2, Height + 2 * Halo};
    }
    std::shared_ptr<const TKartSprite> Picture(const ShortString<16>& id) {
        // The key made where it is looked up, without a string of its own for it.
        QVarLengthArray<char, 256> key(Key.begin(), Key.end());
        key.append(id.View().data(), id.View().size());
        return KeptSprite(QByteArray::fromRawData(key.data(), key.size()),
                          [&] { return NamePicture(id.Text()); });
    }

private:
    QImage NamePicture(const QString& text);

    QFont Font;
    QByteArray Key;
    QFontMetrics Metrics;
    int Widest;
    int Height;
    QImage Scratch;
    std::unique_ptr<QPainter> Canvas;
};

// The text drawn once, in black, and its halo the pixels next to it: what drawing it
// in white at each of the eight neighbouring places and then in black gives, since
// nothing of the face is smoothed.
QImage TNameFace::NamePicture(const QString& text) {
    const int width = Metrics.horizontalAdvance(text) + 2 * (Halo + Spare);
    const int height = Metrics.height() + 2 * Halo;
    // The text with a halo's width around the picture: a pixel of the text just beyond
    // it still has its halo on it.
    const QSize drawn(width + 2 * Halo, height + 2 * Halo);
    if (Scratch.width() < drawn.width() || Scratch.height() < drawn.height()) {
        Canvas.reset();
        Scratch = QImage(drawn.expandedTo(Scratch.size()).expandedTo(QSize(256, 32)),
                         QImage::Format_ARGB32_Premultiplied);
        Canvas = std::make_unique<QPainter>(&Scratch);
        Canvas->setFont(Font);
        Canvas->setPen(Qt::black);
    }
    for (int y = 0; y < drawn.height(); ++y) {
        std::fill_n(reinterpret_cast<QRgb*>(Scratch.scanLine(y)), drawn.width(), QRgb(0));
    }
    Canvas->drawText(QPoint(2 * Halo + Spare, 2 * Halo + Metrics.ascent()), text);
    const auto inked = [&](int x, int y) {  // in the picture's coordinates
        return qAlpha(reinterpret_cast<const QRgb*>(Scratch.constScanLine(y + Halo))[x + Halo]) !=
               0;
    };
    QImage picture(width, height, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (inked(x, y)) {
                row[x] = qRgb(0, 0, 0);
                continue;
            }
            for (int dy = -Halo; dy <= Halo && row[x] == 0; ++dy) {
                for (int dx = -Halo; dx <= Halo; ++dx) {
                    if (inked(x + dx, y + dy)) {
                        row[x] = qRgb(255, 255, 255);
                        break;
                    }
                }
            }
        }
    }
    return picture;
}

// A marker: an arrowhead pointing along the course (degrees clockwise from north, the
// picture's up), in a violet that no road, water or route colour is, with a white
// edge that parts it from the lines under it, in a square of MarkerBox pixels.
constexpr int MarkerBox = 15;
const QColor MarkerColour(170, 0, 200);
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
    canvas.setPen(Qt::white);
    canvas.setBrush(MarkerColour);
    canvas.drawPolygon(arrow.data(), int(arrow.size()));
    return picture;
}

// The ring under the chosen vehicle: orange, which the map does not use, around the
// car picture or the marker.
const QColor ChosenRingColour(255, 140, 0);
constexpr int ChosenRingWidth = 3;
int ChosenRingRadius(bool marker) { return marker ? MarkerBox / 2 + 4 : 44; }

// Whether any two car pictures at these pixels would overlap on the picture: the
// pixels kept in cells of a picture's size, each compared with its neighbours'.
bool PicturesOverlap(const std::vector<QPoint>& at, QSize picture, QRect area) {
    std::unordered_map<quint64, std::vector<QPoint>> cells;
    const auto key = [](int x, int y) { return quint64(quint32(x)) << 32 | quint32(y); };
    for (const QPoint& p : at) {
        if (!area.adjusted(-picture.width(), -picture.height(), picture.width(), picture.height())
                 .contains(p)) {
            continue;
        }
        const int cx = int(std::floor(double(p.x()) / picture.width()));
        const int cy = int(std::floor(double(p.y()) / picture.height()));
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                const auto found = cells.find(key(cx + dx, cy + dy));
                if (found == cells.end()) {
                    continue;
                }
                for (const QPoint& q : found->second) {
                    if (std::abs(q.x() - p.x()) < picture.width() &&
                        std::abs(q.y() - p.y()) < picture.height()) {
                        return true;
                    }
                }
            }
        }
        cells[key(cx, cy)].push_back(p);
    }
    return false;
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
    // Room for a picture of odd size too: a pixel beyond it is never drawn, so that
    // what reaches it counts as shown.
    const QRect picture(QPoint(0, 0), 2 * view.PicCenter + QPoint(1, 1));
    bool markers = look.Overview || (look.SmallMarkers && view.Scale < SmallMarkerScale);
    if (!markers && look.SmallMarkers) {
        std::vector<QPoint> at;
        for (int i = 0; i < avtos.Count; ++i) {
            const TAvtoRec& rec = avtos.Avto(i);
            if (rec.HasPosition) {
                at.push_back(view.ToPixel(rec.MapX, rec.MapY));
            }
        }
        markers = PicturesOverlap(at, car.Size, picture.adjusted(0, 0, -1, -1));
    }
    std::vector<TPlacedAvto> placed;
    placed.reserve(size_t(std::max(avtos.Count, 0)));
    for (int i = 0; i < avtos.Count; ++i) {
        const TAvtoRec& rec = avtos.Avto(i);
        if (!rec.HasPosition) {
            continue;
        }
        const QPoint p = view.ToPixel(rec.MapX, rec.MapY);
        TPlacedAvto& avto = placed.emplace_back();
        avto.Entry = i;
        avto.Chosen = i == look.Chosen;
        avto.At = p;
        if (markers) {
            const int course = ((rec.Course % 360) + 360) % 360;
            avto.Body = KeptSprite("course " + QByteArray::number(course),
                                   [course] { return MarkerPicture(course); });
            avto.BodyAt = p - QPoint(MarkerBox / 2, MarkerBox / 2);
            avto.Hit = {avto.BodyAt.x(), avto.BodyAt.y(), avto.BodyAt.x() + MarkerBox,
                        avto.BodyAt.y() + MarkerBox};
        } else {
            const int halfWidth = car.Size.width() / 2, halfHeight = car.Size.height() / 2;
            avto.Body = car.Shown;
            avto.BodyAt = QPoint(p.x() - halfWidth, p.y() - halfHeight) + car.ShownAt;
            // 80 × 60 around the vehicle, although the picture is 61 high.
            avto.Hit = {p.x() - halfWidth, p.y() - halfHeight, p.x() + halfWidth,
                        p.y() + halfHeight};
        }
    }
    // Topmost first, as they are drawn: a name or a picture of which no pixel is left
    // to be seen is neither made nor drawn.
    TDrawnMask drawn(picture);
    TNameFace face;
    size_t nameBytes = 0;
    for (auto avto = placed.rbegin(); avto != placed.rend(); ++avto) {
        const TAvtoRec& rec = avtos.Avto(avto->Entry);
        const QRect body(avto->BodyAt, avto->Body->Size());
        const bool named = look.Names && !rec.AvtoID.IsEmpty();
        const int bottom =
            markers ? avto->Hit.Bottom : avto->At.y() + car.Size.height() - car.Size.height() / 2;
        const QRect reach =
            named ? face.Reach(avto->At.x(), bottom, rec.AvtoID.View().size()) : QRect();
        // Once the picture fills up, one look at the box around both tells of most
        // vehicles that nothing of them shows.
        const QRect around = named ? QRect(QPoint(std::min(body.left(), reach.left()),
                                                  std::min(body.top(), reach.top())),
                                           QPoint(std::max(body.right(), reach.right()),
                                                  std::max(body.bottom(), reach.bottom())))
                                   : body;
        if (avto->Body->Copied() && drawn.Hides(around)) {
            avto->Hidden = true;
            continue;
        }
        if (named && !drawn.Hides(reach)) {
            avto->Name = face.Picture(rec.AvtoID);
            avto->NameAt = QPoint(avto->At.x() - avto->Name->Size().width() / 2, bottom);
            nameBytes += avto->Name->Bytes();
            if (avto->Name->Copied()) {
                drawn.Lay(*avto->Name, avto->NameAt);
            }
        }
        // Most of a dense fleet lies under the box it takes, which is cheaper to look at
        // than its picture.
        avto->Hidden =
            avto->Body->Copied() && (drawn.Hides(body) || !drawn.Lay(*avto->Body, avto->BodyAt));
    }
    // Room for the names of this picture and as many again: the neighbouring views.
    Sprites().SetMaxBytes(std::clamp(2 * nameBytes, MaxSpriteBytes, SpriteCapBytes));
    return placed;
}

void DrawPlacedAvtos(QPainter& canvas, const std::vector<TPlacedAvto>& avtos) {
    for (const TPlacedAvto& avto : avtos) {
        if (avto.Chosen) {
            const int radius = ChosenRingRadius(avto.Hit.Right - avto.Hit.Left == MarkerBox);
            canvas.setPen(QPen(ChosenRingColour, ChosenRingWidth));
            canvas.setBrush(Qt::NoBrush);
            canvas.drawEllipse(avto.At, radius, radius);
        }
    }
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
            if (!avto->Hidden) {
                sprites.DrawUnder(*avto->Body, avto->BodyAt);
            }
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
    TRouteFacts& facts = RouteFacts(Points);
    DrawTraceMarker(Pixels[0], Navy, Green);
    DrawTraceSegments(facts);
    DrawStopSigns(facts.Stops);
    DrawTraceMarker(Pixels[n - 1], Red, Red);
    DrawTraceLabels(facts, hoursOffset);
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

void TKartOverlay::ForgetRouteStamps() {
    ArrowStamps().Forget();
    TRouteLabelPainter::Forget();
}

// Each segment starts at the last point drawn, so that points closer together than
// an arrow still add up to the course. Arrows are laid in runs between gaps, in order.
void TKartOverlay::DrawTraceSegments(const TRouteFacts& facts) {
    Canvas.setPen(TracePen(Red));
    Canvas.setBrush(Yellow);
    QImage* stamped =
        TArrowStamps::Usable(Canvas) ? static_cast<QImage*>(Canvas.device()) : nullptr;
    std::vector<TArrowStamps::Arrow> arrows;
    const auto drawArrow = [&](QPoint tail, QPoint tip) {
        DrawArrow(Canvas, tail.x(), tail.y(), tip.x(), tip.y(), ArrowSize);
    };
    const auto lay = [&] {
        if (stamped) {
            ArrowStamps().LayAll(*stamped, arrows, drawArrow);
        } else {
            for (const TArrowStamps::Arrow& arrow : arrows) {
                drawArrow(arrow.Tail, arrow.Tip);
            }
        }
        arrows.clear();
    };
    QPoint last = Pixels[0];
    for (size_t i = 1; i < Pixels.size(); ++i) {
        const QPoint at = Pixels[i];
        if (facts.GapBefore[i]) {
            lay();
            DrawGap(last, at);
            last = at;
        } else if (const double dx = double(at.x()) - last.x(), dy = double(at.y()) - last.y();
                   dx * dx + dy * dy >= ArrowSize * ArrowSize) {  // exact for whole pixels
            if (Shown(last, at, ArrowReach)) {
                arrows.push_back({last, at});
            }
            last = at;
        }
    }
    lay();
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

void TKartOverlay::DrawTraceLabels(TRouteFacts& facts, int hoursOffset) {
    const int size = TraceLabelPoints(View.Scale);
    if (size <= 0) {
        return;
    }
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(size));
    font.setBold(true);
    TRouteLabelFace face(font, hoursOffset, facts);
    const QFontMetricsF& metrics = face.Measures();
    TRouteLabelPainter painter(Canvas, font, Navy, LabelOrientation);
    TRegionalDateTimeWriter times;
    // A label of the route's day with a time and a speed of many digits, for the reach.
    TTracePoint widest = Points[0];
    widest.FixTime = std::floor(widest.FixTime) + (22 * 3600 + 58 * 60 + 58) / 86400.0;
    widest.Speed = -888;
    TTraceLabelBoxes boxes(Area, metrics, LabelOrientation,
                           metrics.horizontalAdvance(TraceLabelText(widest, hoursOffset, times)));
    using Box = TTraceLabelBoxes::Box;
    // The text's cell starts at its top left, turned about that corner.
    const auto anchor = [&](size_t j) { return QPointF(Pixels[j].x(), Pixels[j].y() - LabelRise); };
    const auto draw = [&](const Box& box, const TRouteLabel& label) {
        painter.Draw(box.Anchor, boxes.Placement(box), label.Text, label.Advance);
    };

    // The first and the last point are labelled whenever their labels reach the
    // picture, the last a line lower where it would overlap the first (a round trip);
    // then the stops, each unless it overlaps a label drawn; then the other points,
    // each where it overlaps none of those drawn.
    const size_t last = Points.size() - 1;
    for (const size_t j : {size_t(0), last}) {
        if (!boxes.Near(anchor(j))) {
            continue;
        }
        const TRouteLabel label = face.Label(Points[j]);
        Box box = boxes.Make(anchor(j), label.Advance);
        for (int lower = 0; lower < 3 && j == last && boxes.OverlapsAdded(box); ++lower) {
            box = boxes.LineBelow(box);
        }
        if (boxes.OnPicture(box)) {
            draw(box, label);
            boxes.Add(box);
        }
    }
    DrawStopLabels(facts.Stops, hoursOffset, metrics, times, boxes);
    // Every label ends in " (speed км/ч)" and is no narrower: one that overlaps at
    // that width is left out before its text is made (a tenth off for kerning).
    const qreal narrowest = 0.9 * metrics.horizontalAdvance(QStringLiteral(" (0 км/ч)"));
    // Labels are only ever added, so an anchor found overlapping at a width stays so
    // at that width and any wider: a route that comes by the same pixel again is
    // looked at there only with a narrower label.
    std::unordered_map<quint64, qreal> overlapping;
    for (size_t j = 1; j < last; ++j) {
        const QPointF at = anchor(j);
        if (!boxes.Near(at)) {
            continue;
        }
        const quint64 pixel = quint64(quint32(Pixels[j].x())) << 32 | quint32(Pixels[j].y());
        const auto found = overlapping.find(pixel);
        const qreal overlaps = found == overlapping.end() ? qInf() : found->second;
        if (overlaps <= narrowest) {
            continue;
        }
        if (boxes.OverlapsAdded(boxes.Make(at, narrowest))) {
            overlapping[pixel] = narrowest;
            continue;
        }
        const qreal advance = face.Advance(j, Points[j]);
        if (advance >= overlaps) {
            continue;
        }
        const Box box = boxes.Make(at, advance);
        if (!boxes.OnPicture(box)) {
            continue;
        }
        if (boxes.OverlapsAdded(box)) {
            overlapping[pixel] = advance;
            continue;
        }
        draw(box, face.Label(Points[j]));
        boxes.Add(box);
    }
}

// Level, under the stop sign; one that would overlap a label drawn is left out. A day
// has few stops: their texts are made whether shown or not.
void TKartOverlay::DrawStopLabels(const std::vector<TTraceStop>& stops, int hoursOffset,
                                  const QFontMetricsF& metrics, TRegionalDateTimeWriter& times,
                                  TTraceLabelBoxes& boxes) {
    for (const TTraceStop& stop : stops) {
        const QPoint at = Pixels[stop.First];
        const QPointF topLeft(at.x() - StopSignSize / 2, at.y() + StopSignSize / 2 + 1);
        const QString label =
            TraceStopText(Points[stop.First].FixTime, stop.Seconds, hoursOffset, times);
        const QRectF box(topLeft, QSizeF(metrics.horizontalAdvance(label), metrics.height()));
        if (!box.intersects(Area) || boxes.OverlapsAdded(box)) {
            continue;
        }
        Canvas.drawText(topLeft + QPointF(0, metrics.ascent()), label);
        boxes.AddLevel(box);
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
