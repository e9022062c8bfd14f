/*
 * Builds a map file in memory as one byte array: a header block first, then records in the order
 * they are added. The shorter Figure and Label overloads work out a box and pass it on to the
 * longest one, which fills the fixed fields and appends the payload. SetFileInfo also picks the
 * text encoding, so it has to come before the labels it should affect.
 */
#include "MapWriter.h"

#include <QSaveFile>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/Cp1251.h"

namespace {
// DejaVu Sans, the program's label face: average advance and cell height per em;
// a label's em in map units is 1.1 × size × 96 / 72.
constexpr double EmPerSize = 1.1 * 96 / 72;
// At size 30 an em is 44 map units, so ten characters measure 272.8 wide and 51.48 high.
constexpr double AdvancePerEm = 0.62;
constexpr double CellPerEm = 1.17;

// Copies the value as it lies in memory, so struct layout and the machine's byte order go straight
// into the file.
void Append(QByteArray& data, const void* bytes, size_t size) {
    data.append(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
}
}  // namespace

// Relies on UnscrambleLabel being its own inverse.
QByteArray ScrambleLabel(QByteArray text) { return UnscrambleLabel(std::move(text)); }

MapWriter::Box MapWriter::Enclosing(const QList<QPointF>& points) {
    // Y grows upwards, so Y1 ends as the largest y: (0, 0) and (10, 20) give Y1 20 and Y2 0. An
    // empty list gives a box of zeros, as value(0) falls back to a default point.
    Box box{float(points.value(0).x()), float(points.value(0).y()), float(points.value(0).x()),
            float(points.value(0).y())};
    for (const QPointF& p : points) {
        box.X1 = std::min(box.X1, float(p.x()));
        box.X2 = std::max(box.X2, float(p.x()));
        box.Y1 = std::max(box.Y1, float(p.y()));
        box.Y2 = std::min(box.Y2, float(p.y()));
    }
    return box;
}

TKartHeader MapWriter::Header(uint8_t kind, int32_t length, uint16_t style, Box box) {
    TKartHeader header{};
    header.Kind = kind;
    header.Length = length;
    header.Style = style;
    header.X1 = box.X1;
    header.Y1 = box.Y1;
    header.X2 = box.X2;
    header.Y2 = box.Y2;
    return header;
}

void MapWriter::Figure(uint16_t style, const QList<QPointF>& points, TKartKind kind) {
    Figure(style, points, kind, Enclosing(points));
}

void MapWriter::Figure(uint16_t style, const QList<QPointF>& points, TKartKind kind, Box box) {
    Figure(style, points, kind, box, {});
}

void MapWriter::Figure(uint16_t style, const QList<QPointF>& points, TKartKind kind, Box box,
                       Look look) {
    const qsizetype offset = kind == kkLine ? KindTwoPointsOffset : KindOnePointsOffset;
    // The length covers the whole record, header included, at 8 bytes a point.
    const auto length = static_cast<int32_t>(offset + points.size() * 8);
    TKartHeader header = Header(kind, length, style, box);
    header.PenWidth = look.PenWidth;
    header.MinScale = look.MinScale;
    Append(Data, &header, sizeof(header));
    // Zeros fill the gap up to the offset where this kind's points start.
    Data.append(QByteArray(offset - qsizetype(sizeof(header)), '\0'));
    for (const QPointF& p : points) {
        const float xy[2] = {float(p.x()), float(p.y())};
        Append(Data, xy, sizeof(xy));
    }
    ++FigureCount;
}

void MapWriter::Area(uint16_t style, const QList<QPointF>& outer,
                     const QList<QList<QPointF>>& holes) {
    // Five outer points and one hole of five make 11 points. The outer ring must not be empty if
    // there are holes.
    QList<QPointF> points = outer;
    for (const QList<QPointF>& hole : holes) {
        points += hole;
        points.append(outer.front());
    }
    // The box comes from the outer ring alone, so holes have to lie within it.
    Figure(style, points, kkArea, Enclosing(outer));
}

QSizeF MapWriter::TextExtent(float size, qsizetype characters) {
    const double em = EmPerSize * size;
    return {em * AdvancePerEm * double(characters), em * CellPerEm};
}

void MapWriter::Label(QPointF start, double angle, float size, const QString& text) {
    const double radians = angle * std::numbers::pi / 180;
    const QPointF along(std::cos(radians), std::sin(radians));
    const QPointF up(-along.y(), along.x());
    const QSizeF extent = TextExtent(size, text.size());
    const float height = float(extent.height() / 2);
    // The four corners of the text's cell, from its top left.
    const QPointF topLeft = start + up * height;
    const QList<QPointF> corners = {topLeft, topLeft + along * extent.width(),
                                    topLeft - up * extent.height(),
                                    topLeft + along * extent.width() - up * extent.height()};
    Label(start, angle, size, height, Utf8Labels ? text.toUtf8() : Cp1251::Encode(text),
          Enclosing(corners));
}

void MapWriter::Label(QPointF anchor, double angle, float size, float height,
                      const QByteArray& text, Box box) {
    const double radians = angle * std::numbers::pi / 180;
    TKartLabel label{};
    // The length is taken before scrambling, which therefore has to keep the number of bytes.
    label.Header = Header(kkLabel, int32_t(sizeof(TKartLabel) + text.size()), 0, box);
    label.AnchorX = float(anchor.x());
    label.AnchorY = float(anchor.y());
    label.Height = height;
    label.Size = size;
    label.Cos = float(std::cos(radians));
    label.UpX = float(-std::sin(radians));
    label.Sin = float(std::sin(radians));
    label.UpY = float(std::cos(radians));
    Append(Data, &label, sizeof(label));
    Data.append(ScrambleLabel(text));
    ++LabelCount;
}

void MapWriter::SetFileInfo(const TKartFileInfo& info) {
    // Replaces the block in place; bytes of another size would shift the records already added.
    Data.replace(0, KartFileHeaderSize, KartFileInfoBytes(info));
    Utf8Labels = info.Reference && info.Utf8Labels;
}

void MapWriter::Record(uint8_t kind, const QByteArray& body, int32_t length) {
    const TKartHeader header = Header(kind, length, 0, {0, 0, 0, 0});
    Append(Data, &header, sizeof(header));
    Data.append(body);
}

void MapWriter::Raw(const QByteArray& bytes) { Data.append(bytes); }

bool MapWriter::Save(const QString& path) const {
    QSaveFile file(path);
    // QSaveFile replaces the target only in commit, which a failed open or a short write skips.
    return file.open(QIODevice::WriteOnly) && file.write(Data) == Data.size() && file.commit();
}
