#include "map/KartRouteLabels.h"

#include <QLocale>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "map/KartOverlay.h"
#include "map/KartRender.h"
#include "trace/uKlientBase.h"

namespace {

// Texts kept for the points of every face met, up to this many in all: a day at one
// fix a second and some of the neighbouring scales' (about 25 MB).
constexpr size_t MostKeptLabels = 150000;

struct TPointKey {
    uint64_t Time;
    int32_t Speed;
    bool operator==(const TPointKey&) const = default;
};
struct TPointHash {
    size_t operator()(const TPointKey& key) const {
        return std::hash<uint64_t>()(key.Time * 0x9E3779B97F4A7C15ull ^ uint32_t(key.Speed));
    }
};

}  // namespace

struct TRouteLabelFace::Kept {
    std::unordered_map<TPointKey, TRouteLabel, TPointHash> Labels;
};

namespace {

// Each face's texts by face, regional form and hours offset.
std::map<QByteArray, TRouteLabelFace::Kept>& KeptFaces() {
    thread_local std::map<QByteArray, TRouteLabelFace::Kept> faces;
    return faces;
}

size_t KeptLabels() {
    size_t count = 0;
    for (const auto& [key, face] : KeptFaces()) {
        count += face.Labels.size();
    }
    return count;
}

}  // namespace

namespace {

QByteArray LabelFaceKey(const QFont& font, int hoursOffset) {
    return font.key().toUtf8() + '\n' + QLocale::system().name().toUtf8() + '\n' +
           QByteArray::number(hoursOffset);
}

// The route's advances at the face: a route is seldom drawn at more than a few.
std::vector<qreal>& RouteAdvances(TRouteFacts& route, const QByteArray& faceKey) {
    constexpr size_t MostFaces = 8;
    if (route.Advances.size() >= MostFaces && !route.Advances.contains(faceKey)) {
        route.Advances.clear();
    }
    std::vector<qreal>& advances = route.Advances[faceKey];
    advances.resize(route.GapBefore.size(), std::numeric_limits<qreal>::quiet_NaN());
    return advances;
}

}  // namespace

TRouteLabelFace::TRouteLabelFace(const QFont& font, int hoursOffset, TRouteFacts& route)
    : Metrics(font),
      HoursOffset(hoursOffset),
      Labels(KeptFaces()[LabelFaceKey(font, hoursOffset)]),
      Advances(RouteAdvances(route, LabelFaceKey(font, hoursOffset))) {}

// The reference stays good until the next call.
const TRouteLabel& TRouteLabelFace::Label(const TTracePoint& point) {
    const TPointKey key{std::bit_cast<uint64_t>(double(point.FixTime)), point.Speed};
    if (const auto found = Labels.Labels.find(key); found != Labels.Labels.end()) {
        return found->second;
    }
    if (KeptLabels() >= MostKeptLabels) {
        // The other faces' first: the scale drawn now is the one the user looks at.
        for (auto& [faceKey, face] : KeptFaces()) {
            if (&face != &Labels) {
                face.Labels.clear();
            }
        }
        if (Labels.Labels.size() >= MostKeptLabels) {
            Labels.Labels.clear();
        }
    }
    TRouteLabel label;
    label.Text = TraceLabelText(point, HoursOffset, Times);
    label.Advance = Metrics.horizontalAdvance(label.Text);
    return Labels.Labels.emplace(key, std::move(label)).first->second;
}

namespace {

// A longer text than this cover allows (no route label comes near) is drawn as text.
constexpr qreal MostCoverPixels = 1 << 20;

// The covers of the drawing thread, with the glyph outlines they are filled from, and
// the keys of the texts drawn once without a cover: a text gets its cover when it is
// drawn again, so that the first drawing at a new scale costs no more than drawing
// its texts (a cover costs more than the text where its face has no outlines).
struct TRouteCovers {
    TKartLabelCache Kept{MaxLabelCacheBytes};
    TLabelCoverMaker Maker;
    std::unordered_set<QByteArray> Seen;
};
constexpr size_t MostSeen = 100000;
TRouteCovers& RouteCovers() {
    thread_local TRouteCovers covers;
    return covers;
}

}  // namespace

TRouteLabelPainter::TRouteLabelPainter(QPainter& canvas, const QFont& font, QColor colour,
                                       qreal orientation)
    : Canvas(canvas),
      Font(font),
      Metrics(font),
      FaceKey(font.key().toUtf8() + '\n'),
      Orientation(int(std::lround(orientation * 10))),
      Colour(qPremultiply(colour.rgba())),
      Covers(canvas),
      Key(FaceKey + QByteArray::number(Orientation) + '\n'),
      KeyPrefix(Key.size()) {
    Turn.rotate(-Orientation / 10.0);
    Canvas.setFont(font);
    Canvas.setPen(colour);
}

TRouteLabelPainter::~TRouteLabelPainter() {
    // Room for this drawing's covers and its neighbouring scales'.
    if (UsedBytes > 0) {
        RouteCovers().Kept.SetMaxBytes(LabelCacheBound(UsedBytes));
    }
}

void TRouteLabelPainter::Forget() {
    TKartLabelCache& kept = RouteCovers().Kept;
    kept.SetMaxBytes(0);
    kept.SetMaxBytes(MaxLabelCacheBytes);
    RouteCovers().Seen.clear();
}

void TRouteLabelPainter::Draw(QPointF anchor, const QTransform& placement, const QString& text,
                              qreal advance) {
    const QPoint pixel = anchor.toPoint();
    if (!Covers.Direct() || QPointF(pixel) != anchor) {
        DrawText(placement, text);
        return;
    }
    // The text's cell turned about its start, with half an em to spare for overhangs
    // and smoothing, which the advance leaves out: a route label's characters are
    // digits, letters and signs of one face, set without kerning. Most of a turned
    // cell is empty, and looking through it costs more than filling the text.
    const qreal spare = Font.pixelSize() / 2 + 2;
    const QRectF cell =
        Turn.mapRect(QRectF(-spare, -spare, advance + 2 * spare, Metrics.height() + 2 * spare));
    if (cell.width() * cell.height() > MostCoverPixels) {
        DrawText(placement, text);
        return;
    }
    QByteArray& key = Key;
    key.truncate(KeyPrefix);
    key.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    TRouteCovers& covers = RouteCovers();
    std::optional<TLabelMask> mask = covers.Kept.Find(key);
    if (!mask && !covers.Seen.contains(key)) {
        if (covers.Seen.size() >= MostSeen) {
            covers.Seen.clear();
        }
        covers.Seen.insert(key);
        DrawText(placement, text);
        return;
    }
    if (!mask) {
        covers.Seen.erase(key);
        const TGlyphFace& glyphs = covers.Kept.Glyphs.Prepare(Font, FaceKey, text);
        mask = covers.Maker.Make(Font, Metrics.ascent(), cell, Orientation, text, &glyphs);
        covers.Kept.Insert(key, *mask, mask->Cover->Bytes() + size_t(key.size()) + 128);
    }
    UsedBytes += mask->Cover->Bytes() + size_t(key.size()) + 128;
    Covers.Blend(*mask->Cover, pixel + mask->Offset, Colour);
}

void TRouteLabelPainter::DrawText(const QTransform& placement, const QString& text) {
    Canvas.setTransform(placement);
    Canvas.drawText(QPointF(0, Metrics.ascent()), text);
    Canvas.resetTransform();
}
