#include "map/KartRender.h"

#include <QApplication>
#include <QSet>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "gui/Screen.h"
#include "map/KartFormat.h"
#include "map/KartRings.h"
#include "platform/Cp1251.h"
#include "platform/Round.h"

namespace {

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr int MaxLabelPoints = 18;
constexpr qreal MaxCoverPixels = 1 << 22;

QPen KartPen(QColor colour, int width) {
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setCosmetic(width == 0);
    return pen;
}

QFont LabelFont(int points, bool bold) {
    QFont font = QApplication::font();
    font.setPixelSize(PointsToPixels(points));
    font.setBold(bold);
    return font;
}

}  // namespace

// A face's metrics and the advance of every Windows-1251 byte, measured once in the
// process and shared by every thread: a label's band test adds the advances up, and
// measuring is far dearer than that. Each thread keeps its own QFont, whose engine
// data one thread at a time may use.
struct TFaceMeasures {
    qreal Ascent = 0, Height = 0;
    std::array<qreal, 256> Advances{};
};

namespace {

const TFaceMeasures& MeasuresOf(const QFont& font) {
    static std::mutex lock;
    static std::map<QString, std::unique_ptr<const TFaceMeasures>> faces;
    const std::lock_guard guard(lock);
    std::unique_ptr<const TFaceMeasures>& face = faces[font.key()];
    if (!face) {
        auto measured = std::make_unique<TFaceMeasures>();
        const QFontMetricsF metrics(font);
        measured->Ascent = metrics.ascent();
        measured->Height = metrics.height();
        for (int byte = 0; byte < 256; ++byte) {
            const char c = static_cast<char>(byte);
            measured->Advances[static_cast<size_t>(byte)] =
                metrics.horizontalAdvance(Cp1251::Decode(QByteArrayView(&c, 1)));
        }
        face = std::move(measured);
    }
    return *face;
}

// The advances of the characters met in a face, each measured once per thread and
// kept, up to MaxKeptCharacters a face; for texts that are not Windows-1251 bytes.
constexpr size_t MaxKeptCharacters = 4096;
std::unordered_map<char16_t, qreal>& CharacterAdvances(const QFont& font) {
    thread_local std::map<QString, std::unordered_map<char16_t, qreal>> faces;
    return faces[font.key()];
}

qreal TextAdvance(const QFont& font, const TFaceMeasures& measures,
                  std::unordered_map<char16_t, qreal>& characters, bool utf8,
                  const QByteArray& plain) {
    qreal advance = 0;
    if (utf8) {
        const QFontMetricsF metrics(font);
        for (const QChar character : QString::fromUtf8(plain)) {
            const auto known = characters.find(character.unicode());
            if (known != characters.end()) {
                advance += known->second;
                continue;
            }
            const qreal measured = metrics.horizontalAdvance(character);
            if (characters.size() < MaxKeptCharacters) {
                characters.emplace(character.unicode(), measured);
            }
            advance += measured;
        }
    } else {
        for (const char byte : plain) {
            advance += measures.Advances[static_cast<uint8_t>(byte)];
        }
    }
    return advance;
}

QString LabelText(const QByteArray& plain, bool utf8) {
    return utf8 ? QString::fromUtf8(plain) : Cp1251::Decode(plain);
}

// Where and how a label is drawn: the turn of its text in tenths of a degree, its
// reference pixel, and its face; no points when too small to be read.
struct LabelPlace {
    int Orientation;
    QPoint Reference;
    int Points;
    bool Bold;
};

LabelPlace PlaceOf(const TKartLabel& label, const TKartProjection& view) {
    // A cosine outside -1…1 (a damaged record) is taken at the nearest end.
    const double alpha =
        std::acos(std::clamp(static_cast<double>(label.Cos), -1.0, 1.0)) * DegreesPerRadian;
    int orientation = Round(alpha * 10);
    if (label.Sin < 0) {
        orientation = -orientation;
    }
    const float refX = label.AnchorX + label.Height * label.UpX;
    const float refY = label.AnchorY + label.Height * label.UpY;
    const int points = Round(1.1L * label.Size * view.Scale);
    return {orientation, view.ToPixel(refX, refY), std::min(points, MaxLabelPoints),
            points > MaxLabelPoints};
}

QByteArray LabelTextOf(const char* record, qsizetype length) {
    return UnscrambleLabel(QByteArray(record + sizeof(TKartLabel),
                                      length - static_cast<qsizetype>(sizeof(TKartLabel))));
}

QByteArray CoverKey(const QByteArray& faceKey, bool utf8, int orientation, const QByteArray& text) {
    QByteArray key = faceKey;
    key += utf8 ? 'u' : 'w';
    key += char(orientation & 0xFF);
    key += char((orientation >> 8) & 0xFF);
    key += text;
    return key;
}

QByteArray FaceKey(const QFont& font) { return font.key().toUtf8() + '\n'; }

size_t CoverBytes(const TLabelMask& mask, const QByteArray& key) {
    return mask.Cover->Bytes() + size_t(key.size()) + 128;
}

// The text's cell turned about its start, with an em to spare for overhangs,
// smoothing and kerning, which the sum of the advances leaves out.
QRectF TextCell(const QTransform& turn, qreal advance, qreal height, int pixelSize) {
    const qreal spare = pixelSize + advance / 10;
    return turn.mapRect(QRectF(-spare, -spare, advance + 2 * spare, height + 2 * spare));
}

// A cover of bounded size: a longer text (a damaged record's) is drawn as it is.
bool CoverFits(const QRectF& cell) {
    return cell.width() * cell.height() <= MaxCoverPixels &&
           std::max(cell.width(), cell.height()) < MaxSpriteSide;
}

// Calls `each(ordinal, record, length, place)` for every label record between `from` and
// `to` that is visible on the picture at a size that is drawn; `ordinal` counts every
// record from `from` on.
template <typename Each>
void ForEachVisibleLabel(const TByteBuffer& layer, const TKartProjection& view, QSize picSize,
                         qsizetype from, qsizetype to, Each&& each) {
    const char* data = layer.Bytes().constData();
    const qsizetype size = layer.Size();
    for (qsizetype start = from, ordinal = 0; start < to; ++ordinal) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        const qsizetype length = std::min<qsizetype>(header.Length, size - start);
        if (length > static_cast<qsizetype>(sizeof(TKartLabel)) &&
            LabelVisible(view.ToPixel(header.X1, header.Y1), view.ToPixel(header.X2, header.Y2),
                         picSize)) {
            const LabelPlace place = PlaceOf(ReadRecord<TKartLabel>(data + start, length), view);
            if (place.Points > 0) {
                each(size_t(ordinal), data + start, length, place);
            }
        }
        if (header.Length <= 0) {
            break;
        }
        start += header.Length;
    }
}

}  // namespace

// Black text turned about its reference point, on a cover that holds its cell: filled
// from the glyphs' outlines where `glyphs` has them and the text is turned off the
// picture's sides, else drawn as the renderer draws it. The covers are made one after another on
// one scratch picture, each in its top left corner cleared for it: a painter set up for every cover
// would cost more than most covers' text.
TLabelMask TLabelCoverMaker::Make(const QFont& font, qreal ascent, const QRectF& cell,
                                  int orientation, const QString& text, const TGlyphFace* glyphs) {
    const QPoint origin(int(std::floor(cell.left())), int(std::floor(cell.top())));
    const QSize size(int(std::ceil(cell.right())) - origin.x() + 1,
                     int(std::ceil(cell.bottom())) - origin.y() + 1);
    if (Scratch.width() < size.width() || Scratch.height() < size.height()) {
        Canvas.reset();
        Scratch = QImage(size.expandedTo(Scratch.size()).expandedTo(QSize(256, 64)),
                         QImage::Format_Alpha8);
    }
    QTransform turn;
    turn.translate(-origin.x(), -origin.y());
    turn.rotate(-orientation / 10.0);
    // Text along a side of the picture is drawn: its glyphs come from the thread's font
    // caches, which keep them for every later cover at the same turn.
    if (glyphs != nullptr && orientation % 900 != 0 && glyphs->Draws(text)) {
        glyphs->Fill(text, ascent, turn, Scratch, size, Area);
    } else {
        if (!Canvas) {
            Canvas = std::make_unique<QPainter>(&Scratch);
            Canvas->setRenderHint(QPainter::Antialiasing, false);
            Canvas->setPen(Qt::black);
        }
        uchar* bits = Scratch.bits();
        for (int y = 0; y < size.height(); ++y) {
            std::memset(bits + qsizetype(y) * Scratch.bytesPerLine(), 0, size_t(size.width()));
        }
        Canvas->resetTransform();  // the clip is taken in the coordinates in force
        Canvas->setClipRect(QRect(QPoint(0, 0), size));
        Canvas->setTransform(turn);
        Canvas->setFont(font);
        Canvas->drawText(QPointF(0, ascent), text);
    }
    const QImage cover(Scratch.constBits(), size.width(), size.height(), Scratch.bytesPerLine(),
                       QImage::Format_Alpha8);
    return {std::make_shared<const TKartCover>(cover), origin};
}

TLabelCoverMaker::TLabelCoverMaker() = default;
TLabelCoverMaker::~TLabelCoverMaker() = default;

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

// The box's larger side on screen: a north–south street is as visible as an east–west one.
int LargerSide(QPoint p1, QPoint p2) { return std::max(p2.x() - p1.x(), p2.y() - p1.y()); }

bool FigureVisible(TKartPass pass, QPoint p1, QPoint p2, QSize picSize) {
    if (LargerSide(p1, p2) <= 4) {
        return false;
    }
    const bool left = p1.x() > 0, top = p1.y() > 0, right = p2.x() < picSize.width(),
               bottom = p2.y() < picSize.height();
    return pass == TKartPass::LargeAreas ? (left || top || right || bottom)
                                         : (left && top && right && bottom);
}

bool LabelVisible(QPoint p1, QPoint p2, QSize picSize) {
    return LargerSide(p1, p2) > 8 && p1.x() > 0 && p1.y() > 0 && p2.y() < picSize.height() &&
           p2.x() < picSize.width();
}

TKartRenderer::TKartRenderer(QPainter& canvas, const TKartProjection& view, QSize picSize,
                             QRect band, TKartLabelCache* labels)
    : Canvas(canvas),
      View(view),
      PicSize(picSize),
      Band(band.isNull() ? QRect(QPoint(0, 0), picSize) : band),
      Banded(!band.isNull()),
      Labels(labels) {
    Canvas.setRenderHint(QPainter::Antialiasing, false);
    if (Banded) {
        Canvas.setClipRect(Band);
    }
}

void TKartRenderer::ClearKart() {
    BrushColour = Qt::white;
    Canvas.setBrush(BrushColour);
    Canvas.fillRect(QRect(QPoint(0, 0), PicSize), BrushColour);
}

void TKartRenderer::DrawLargeLayer(const TByteBuffer& layer, const std::vector<TRecordRows>* rows) {
    DrawFigures(layer.Bytes(), TKartPass::LargeAreas, rows);
}

void TKartRenderer::DrawSmallLayer(const TByteBuffer& layer, const std::vector<TRecordRows>* rows) {
    DrawFigures(layer.Bytes(), TKartPass::SmallObjects, rows);
}

namespace {

// Calls visit(index, header, points, bytes) for each record of a layer from byte
// `from` (the `first`-th record) to byte `to` that the view draws as a figure, with
// its points; records drawn as nothing are passed over.
template <class Visit>
void ForEachFigure(const QByteArray& layer, TKartPass pass, const TKartProjection& view,
                   QSize picSize, bool figureLooks, qsizetype from, qsizetype to, size_t first,
                   Visit visit) {
    const char* data = layer.constData();
    const qsizetype size = layer.size();
    size_t index = first;
    for (qsizetype start = from; start < to; ++index) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        const qsizetype end = std::min<qsizetype>(start + header.Length, size);
        // A figure meant only for larger scales is not drawn at this one.
        const bool scaled = !figureLooks || !(header.MinScale > view.Scale);
        if (scaled && FigureVisible(pass, view.ToPixel(header.X1, header.Y1),
                                    view.ToPixel(header.X2, header.Y2), picSize)) {
            const qsizetype offset = header.Kind == kkArea   ? KindOnePointsOffset
                                     : header.Kind == kkLine ? KindTwoPointsOffset
                                                             : 0;
            if (offset != 0) {
                visit(index, header, data + start + offset,
                      std::max<qsizetype>(end - start - offset, 0));
            }
        }
        if (header.Length <= 0) {
            break;  // the loader refuses such records; never loop on one
        }
        start += header.Length;
    }
}

// The top and bottom rows of n points.
std::pair<int, int> PointRows(const TKartProjection& view, const char* points, qsizetype n) {
    int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    for (qsizetype i = 0; i < n; ++i) {
        float xy[2];
        std::memcpy(xy, points + i * 8, sizeof(xy));
        const int y = view.ToPixel(xy[0], xy[1]).y();
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    return {top, bottom};
}

}  // namespace

void FindFigureRows(const TByteBuffer& layer, TKartPass pass, const TKartProjection& view,
                    QSize picSize, bool figureLooks, qsizetype from, qsizetype to, size_t first,
                    std::vector<TRecordRows>& rows) {
    ForEachFigure(layer.Bytes(), pass, view, picSize, figureLooks, from, to, first,
                  [&](size_t index, const TKartHeader&, const char* points, qsizetype bytes) {
                      const auto [top, bottom] = PointRows(view, points, bytes / 8);
                      rows[index] = {true, qreal(top), qreal(bottom)};
                  });
}

bool TKartRenderer::InBand(qreal top, qreal bottom) const {
    return !Banded || (bottom >= Band.top() && top <= Band.bottom() + 1);
}

void TKartRenderer::DrawFigures(const QByteArray& layer, TKartPass pass,
                                const std::vector<TRecordRows>* rows) {
    CurrentStyle = -1;
    const auto draw = [&](size_t index, const TKartHeader& header, const char* points,
                          qsizetype bytes) {
        const int penWidth = FigureLooks ? header.PenWidth : 0;
        if (header.Style != CurrentStyle || penWidth != CurrentPenWidth) {
            SetKartStyle(header.Style, penWidth);
        }
        DrawFigure(points, bytes, rows != nullptr ? &(*rows)[index] : nullptr);
    };
    if (rows == nullptr) {
        ForEachFigure(layer, pass, View, PicSize, FigureLooks, 0, layer.size(), 0, draw);
        return;
    }
    // The records the view draws are known: only their headers are read here.
    const char* data = layer.constData();
    const qsizetype size = layer.size();
    size_t index = 0;
    for (qsizetype start = 0; start < size; ++index) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        if ((*rows)[index].Drawn) {
            const qsizetype end = std::min<qsizetype>(start + header.Length, size);
            const qsizetype offset =
                header.Kind == kkArea ? KindOnePointsOffset : KindTwoPointsOffset;
            draw(index, header, data + start + offset,
                 std::max<qsizetype>(end - start - offset, 0));
        }
        if (header.Length <= 0) {
            break;
        }
        start += header.Length;
    }
}

void TKartRenderer::SetKartStyle(int code, int penWidth) {
    Style = KartStyle(code, View.Scale);
    if (penWidth > 0) {
        Style.PenWidth = penWidth;
    }
    CurrentPenWidth = penWidth;
    if (Style.Brush == TKartStyle::Fill::Colour) {
        BrushColour = Style.BrushColour;
    }
    StyleChanged = true;
    CurrentStyle = code;
}

void TKartRenderer::ApplyStyle() {
    Canvas.setPen(KartPen(Style.PenColour, Style.PenWidth));
    if (Style.Brush == TKartStyle::Fill::None) {
        Canvas.setBrush(Qt::NoBrush);
    } else {
        Canvas.setBrush(BrushColour);
    }
    StyleChanged = false;
}

void TKartRenderer::DrawFigure(const char* points, qsizetype bytes, const TRecordRows* rows) {
    const qsizetype n = bytes / 8;
    if (n == 0) {
        return;
    }
    // The pen reaches half its width beyond the points, its round caps too.
    const int reach = std::max(Style.PenWidth, 1) / 2 + 2;
    if (rows != nullptr && !InBand(rows->Top - reach, rows->Bottom + reach)) {
        return;
    }
    Pixels.resize(static_cast<size_t>(n));
    int top = std::numeric_limits<int>::max(), bottom = std::numeric_limits<int>::min();
    for (qsizetype i = 0; i < n; ++i) {
        float xy[2];
        std::memcpy(xy, points + i * 8, sizeof(xy));
        const QPoint pixel = View.ToPixel(xy[0], xy[1]);
        Pixels[static_cast<size_t>(i)] = pixel;
        top = std::min(top, pixel.y());
        bottom = std::max(bottom, pixel.y());
    }
    if (!InBand(top - reach, bottom + reach)) {
        return;
    }
    if (StyleChanged) {
        ApplyStyle();
    }
    // Compared on pixels: a line whose ends meet at this scale is filled like an area.
    if (Pixels.front() != Pixels.back()) {
        Canvas.drawPolyline(Pixels.data(), static_cast<int>(n));
        return;
    }
    FigureRings(points, n, Rings);
    if (Rings.size() == 1) {
        Canvas.drawPolygon(Pixels.data(), static_cast<int>(n), Qt::OddEvenFill);
        return;
    }
    // Filled whole, its holes left open by the even-odd rule, and outlined ring by ring.
    if (Style.Brush != TKartStyle::Fill::None) {
        Canvas.setPen(Qt::NoPen);
        Canvas.drawPolygon(Pixels.data(), static_cast<int>(n), Qt::OddEvenFill);
        Canvas.setPen(KartPen(Style.PenColour, Style.PenWidth));
    }
    for (const TKartRing& ring : Rings) {
        Canvas.drawPolyline(Pixels.data() + ring.First, static_cast<int>(ring.Count));
    }
}

void TKartRenderer::DrawLabelLayer(const TByteBuffer& layer, const std::vector<TRecordRows>* rows) {
    TSpriteCanvas covers(Canvas);
    const char* data = layer.Bytes().constData();
    const qsizetype size = layer.Size();
    size_t index = 0;
    for (qsizetype start = 0; start < size; ++index) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        const bool drawn =
            rows != nullptr
                ? (*rows)[index].Drawn && InBand((*rows)[index].Top, (*rows)[index].Bottom)
                : LabelVisible(View.ToPixel(header.X1, header.Y1),
                               View.ToPixel(header.X2, header.Y2), PicSize);
        if (drawn) {
            DrawLabel(data + start, std::min<qsizetype>(header.Length, size - start), covers);
        }
        if (header.Length <= 0) {
            break;
        }
        start += header.Length;
    }
}

void FindLabelRows(const TByteBuffer& layer, const TKartProjection& view, QSize picSize, bool utf8,
                   qsizetype from, qsizetype to, size_t first, std::vector<TRecordRows>& rows) {
    struct Face {
        QFont Font;
        const TFaceMeasures* Measures;
        std::unordered_map<char16_t, qreal>* Characters;
    };
    std::map<std::pair<int, bool>, Face> faces;
    // The cell of each label's text as TKartRenderer::DrawLabel finds it.
    ForEachVisibleLabel(
        layer, view, picSize, from, to,
        [&](size_t ordinal, const char* record, qsizetype length, const LabelPlace& place) {
            auto found = faces.find({place.Points, place.Bold});
            if (found == faces.end()) {
                const QFont font = LabelFont(place.Points, place.Bold);
                found = faces
                            .emplace(std::pair(place.Points, place.Bold),
                                     Face{font, &MeasuresOf(font), &CharacterAdvances(font)})
                            .first;
            }
            const Face& face = found->second;
            QTransform around;
            around.rotate(-place.Orientation / 10.0);
            const QRectF cell = TextCell(around,
                                         TextAdvance(face.Font, *face.Measures, *face.Characters,
                                                     utf8, LabelTextOf(record, length)),
                                         face.Measures->Height, face.Font.pixelSize());
            rows[first + ordinal] = {true, place.Reference.y() + cell.top(),
                                     place.Reference.y() + cell.bottom()};
        });
}

void TKartRenderer::DrawLabel(const char* record, qsizetype length, TSpriteCanvas& covers) {
    if (length <= static_cast<qsizetype>(sizeof(TKartLabel))) {
        return;
    }
    const LabelPlace place = PlaceOf(ReadRecord<TKartLabel>(record, length), View);
    if (place.Points <= 0) {
        return;  // too small to be read: no text at all
    }
    const QPoint reference = place.Reference;
    const LabelFace& face = Face(place.Points, place.Bold);
    const QByteArray text = LabelTextOf(record, length);
    QTransform around;  // the turn about the reference point
    around.rotate(-place.Orientation / 10.0);
    const QTransform turn = around * QTransform::fromTranslate(reference.x(), reference.y());
    bool cached = Labels != nullptr && covers.Direct() && FontColour.alpha() == 255;
    if (!Banded && !cached) {
        DrawText(face, turn, text);
        return;
    }
    const QRectF cell =
        TextCell(around, TextAdvance(face, text), face.Height, face.Font.pixelSize());
    if (!InBand(reference.y() + cell.top(), reference.y() + cell.bottom())) {
        return;
    }
    // A text too long for a cover of bounded size (a damaged record's) is drawn as it is.
    cached = cached && CoverFits(cell);
    if (!cached) {
        DrawText(face, turn, text);
        return;
    }
    const QByteArray key = CoverKey(face.Key, Utf8Labels, place.Orientation, text);
    std::optional<TLabelMask> mask = Labels->Find(key);
    if (!mask) {
        if (!Maker) {
            Maker = std::make_unique<TLabelCoverMaker>();
        }
        const QString shown = LabelText(text, Utf8Labels);
        // Glyphs are learnt only on the thread that asked for the picture; bands find
        // those of every cover their picture lacked already learnt.
        const TGlyphFace* glyphs = Banded ? Labels->Glyphs.Find(face.Key)
                                          : &Labels->Glyphs.Prepare(face.Font, face.Key, shown);
        mask = Maker->Make(face.Font, face.Ascent, cell, place.Orientation, shown, glyphs);
        Labels->Insert(key, *mask, CoverBytes(*mask, key));
    }
    covers.Blend(*mask->Cover, reference + mask->Offset, qPremultiply(FontColour.rgba()));
}

void TKartRenderer::DrawText(const LabelFace& face, const QTransform& turn,
                             const QByteArray& text) {
    Canvas.save();
    Canvas.setTransform(turn, true);
    Canvas.setFont(face.Font);
    Canvas.setPen(FontColour);
    // The reference point is the top left of the first character cell.
    Canvas.drawText(QPointF(0, face.Ascent), LabelText(text, Utf8Labels));
    Canvas.restore();
}

qreal TKartRenderer::TextAdvance(const LabelFace& face, const QByteArray& plain) const {
    return ::TextAdvance(face.Font, *face.Measures, *face.Characters, Utf8Labels, plain);
}

const TKartRenderer::LabelFace& TKartRenderer::Face(int points, bool bold) {
    for (const LabelFace& face : Faces) {
        if (face.Points == points && face.Bold == bold) {
            return face;
        }
    }
    const QFont font = LabelFont(points, bold);
    const TFaceMeasures& measures = MeasuresOf(font);
    return Faces.emplace_back(LabelFace{points, bold, font, measures.Ascent, measures.Height,
                                        &measures, &CharacterAdvances(font),
                                        Labels != nullptr ? FaceKey(font) : QByteArray()});
}

std::vector<TLabelCoverJob> MissingLabelCovers(const TByteBuffer& layer, qsizetype from,
                                               qsizetype to, const TKartProjection& view,
                                               QSize picSize, bool utf8, TKartLabelCache& cache,
                                               size_t& heldBytes) {
    std::vector<TLabelCoverJob> jobs;
    QSet<QByteArray> met;
    std::map<std::pair<int, bool>, QByteArray> faceKeys;
    ForEachVisibleLabel(
        layer, view, picSize, from, to,
        [&](size_t, const char* record, qsizetype length, const LabelPlace& place) {
            QByteArray& faceKey = faceKeys[{place.Points, place.Bold}];
            if (faceKey.isEmpty()) {
                faceKey = FaceKey(LabelFont(place.Points, place.Bold));
            }
            const QByteArray text = LabelTextOf(record, length);
            QByteArray key = CoverKey(faceKey, utf8, place.Orientation, text);
            if (met.contains(key)) {
                return;
            }
            met.insert(key);
            if (const std::optional<TLabelMask> mask = cache.Find(key)) {
                heldBytes += CoverBytes(*mask, key);
            } else {
                jobs.push_back({place.Points, place.Bold, place.Orientation, text, std::move(key)});
            }
        });
    // Jobs of one face together: a thread given a run of them sets that face up once.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const TLabelCoverJob& a, const TLabelCoverJob& b) {
                         return std::pair(a.Points, a.Bold) < std::pair(b.Points, b.Bold);
                     });
    return jobs;
}

const TLabelCoverMaker::Face& TLabelCoverMaker::FaceOf(int points, bool bold,
                                                       const TKartLabelCache& cache) {
    if (Last.Measures == nullptr || Last.Points != points || Last.Bold != bold) {
        const QFont font = LabelFont(points, bold);
        Last = {points,
                bold,
                font,
                &MeasuresOf(font),
                &CharacterAdvances(font),
                cache.Glyphs.Find(FaceKey(font))};
    }
    return Last;
}

size_t MakeLabelCover(const TLabelCoverJob& job, bool utf8, TKartLabelCache& cache,
                      TLabelCoverMaker& maker) {
    const TLabelCoverMaker::Face& face = maker.FaceOf(job.Points, job.Bold, cache);
    QTransform around;
    around.rotate(-job.Orientation / 10.0);
    const QRectF cell =
        TextCell(around, TextAdvance(face.Font, *face.Measures, *face.Characters, utf8, job.Text),
                 face.Measures->Height, face.Font.pixelSize());
    if (!CoverFits(cell)) {
        return 0;
    }
    const TLabelMask mask = maker.Make(face.Font, face.Measures->Ascent, cell, job.Orientation,
                                       LabelText(job.Text, utf8), face.Glyphs);
    const size_t bytes = CoverBytes(mask, job.Key);
    cache.Insert(job.Key, mask, bytes);
    return bytes;
}

void PrepareLabelGlyphs(const std::vector<TLabelCoverJob>& jobs, bool utf8,
                        TKartLabelCache& cache) {
    QFont font;
    QByteArray faceKey;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // The jobs come grouped by face.
        if (i == 0 || jobs[i].Points != jobs[i - 1].Points || jobs[i].Bold != jobs[i - 1].Bold) {
            font = LabelFont(jobs[i].Points, jobs[i].Bold);
            faceKey = FaceKey(font);
        }
        cache.Glyphs.Prepare(font, faceKey, LabelText(jobs[i].Text, utf8));
    }
}

size_t LabelCacheBound(size_t used) {
    return std::clamp(3 * used, MaxLabelCacheBytes, LabelCacheCapBytes);
}
